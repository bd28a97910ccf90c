// The options sheet's pages and item editors as the desktop shows them, on a private X display:
// each is built from real widgets and saved as a picture (desktop-screens/ under the build folder,
// or AMBRELLE_SCREENSHOT_DIR, which docs/options-sheet.md uses for its pictures).
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "core/password_hash.h"
#include "shell/options/options_layouts.h"
#include "shell/options/options_sheet.h"
#include "support/desktop_settings_test.h"
#include "ui/headless_backend.h"
#include "ui/toolkit.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

class OptionsScreens : public DesktopSettingsTest {
protected:
    static void SetUpTestSuite() {
        const char* chosen = std::getenv("AMBRELLE_SCREENSHOT_DIR");
        screens = chosen ? std::filesystem::path(chosen) : test_screens_folder();
        std::filesystem::create_directories(screens);
    }
    void SetUp() override {
        DesktopSettingsTest::SetUp();
        if (!IsSkipped() && !HasFatalFailure()) fill_example_settings();
    }
    static void add(PairList* list, const char* key, const char* value) { pair_list_add(&config_arena, list, key, value); }
    static void fill_example_settings() {
        std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "/home/pat/website/");
        std::snprintf(server_config.CGIBin, sizeof server_config.CGIBin, "/home/pat/website/cgi-bin/");
        std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "/home/pat/.local/share/ambrelle/access.log");
        std::snprintf(server_config.ServerName, sizeof server_config.ServerName, "Pat's pictures");
        server_config.AllowCGI = server_config.LogRequests = server_config.AddReferer = 1;
        server_config.CheckPassword = server_config.CheckPasswordPerPage = 1;
        server_config.CGITimeoutValue = 30;
        add(&server_config.VirtualFolders, "/cdrom/", "/media/cdrom/");
        add(&server_config.VirtualFolders, "/photos/", "/home/pat/Pictures/");
        add(&server_config.CGIExtensions, "pl", "/usr/bin/perl");
        add(&server_config.CGIExtensions, "py", "/usr/bin/python3");
        char hash[14];
        hash_password("secret", hash);
        for (const char* user : {"alice", "bob", "carol"}) add(&server_config.Users, user, hash);
        add(&server_config.RestrictedURIs, "/home/pat/website/family/", "\"alice\",\"bob\"");
        add(&server_config.RestrictedURIs, "/home/pat/website/notes.html", "\"carol\"");
        for (const auto& [extension, type] : {std::pair{"htm", "text/html"}, {"html", "text/html"}, {"css", "text/css"},
                                              {"png", "image/png"}, {"jpg", "image/jpeg"}, {"txt", "text/plain"}})
            add(&server_config.MimeTypes, extension, type);
    }
    static std::string shot(const std::string& name) { return (screens / name).string(); }

    static inline std::filesystem::path screens;
};

// Opens an editor with `button` of the page, lets `fill` type into it, saves its picture and
// cancels it.
bool picture_editor(Window* page, int button, const std::string& path, std::function<void(Window*)> fill) {
    bool saved = false;
    play_next_modal(300, [&](Window* editor) {
        if (fill) fill(editor);
        saved = save_screenshot(editor, path.c_str());
        press_escape(editor);
    });
    click(page, button);
    return saved;
}

TEST_F(OptionsScreens, EveryPageAndEditorOnScreen) {
    const char* pages[] = {"general", "cgi", "users", "authorization", "logging", "mime", "advanced"};
    std::vector<std::string> saved;
    std::vector<std::string> kinds;
    EXPECT_TRUE(run_options_sheet([&](Window* sheet) {
        for (int i = 0; i < 7; ++i) {
            sheet_select_page(sheet, i);
            std::string path = shot(std::string("options-") + pages[i] + ".png");
            if (save_screenshot(sheet, path.c_str())) saved.push_back(path);
        }
        Window* general = sheet_page_window(sheet, 0);
        kinds.push_back(wx_widget_class(general, 1221));
        list_select(general, 1221, 0);
        if (picture_editor(general, 1224, shot("editor-virtual-folder.png"), nullptr)) saved.push_back("152");
        Window* cgi = sheet_page_window(sheet, 1);
        list_select(cgi, 1055, 0);
        if (picture_editor(cgi, 1037, shot("editor-cgi-mapping.png"), nullptr)) saved.push_back("115");
        Window* users = sheet_page_window(sheet, 2);
        list_select(users, 1036, 0);
        if (picture_editor(users, 1039, shot("editor-user.png"), nullptr)) saved.push_back("118");
        Window* authorization = sheet_page_window(sheet, 3);
        list_select(authorization, 1061, 0);
        if (picture_editor(authorization, 1078, shot("editor-restricted-entry.png"), nullptr)) saved.push_back("117");
        Window* mime = sheet_page_window(sheet, 5);
        if (picture_editor(mime, 1050, shot("editor-mime-mapping.png"), [](Window* editor) {
                type_text(editor, control_mime_extension, ".svg");
                type_text(editor, control_mime_type, "image/svg+xml");
            }))
            saved.push_back("116");
        kinds.push_back(wx_widget_class(sheet_page_window(sheet, 6), control_port_spin));
        sheet_press(sheet, sheet_button_cancel);
    }));
    EXPECT_EQ(saved.size(), 12u);
    EXPECT_EQ(kinds, (std::vector<std::string>{"wxListBox", "wxSpinButton"}));
    for (const char* page : pages) EXPECT_GT(std::filesystem::file_size(shot(std::string("options-") + page + ".png")), 1000u);
}

// A list filled out of order (the first line sorted in last, when the lines above the top of a
// scrolling list had moved it away) still shows its selected first line.
TEST_F(OptionsScreens, ListShowsItsSelectedFirstLine) {
    pair_list_clear(config_arena, &server_config.MimeTypes);
    for (char letter = 'z'; letter >= 'a'; --letter) {
        std::string extension(3, letter);
        add(&server_config.MimeTypes, extension.c_str(), "text/plain");
    }
    int selection = -1, top = -1, count = 0;
    EXPECT_TRUE(run_options_sheet([&](Window* sheet) {
        sheet_select_page(sheet, 5);
        Window* mime = sheet_page_window(sheet, 5);
        pump_wx_events(200);
        selection = list_selection(mime, 1049);
        top = list_top_line(mime, 1049);
        count = list_count(mime, 1049);
        sheet_press(sheet, sheet_button_cancel);
    }));
    EXPECT_EQ(count, 26);
    EXPECT_EQ(selection, 0);
    EXPECT_EQ(top, 0);
}

}  // namespace

#endif
