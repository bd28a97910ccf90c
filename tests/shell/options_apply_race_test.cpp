// Workers serve requests of real clients while the options sheet's Apply rebuilds every list and
// publishes the settings again and again. Under ThreadSanitizer (scripts/test.sh) this also shows
// that no worker reads a list or text while it is rebuilt.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/server_config.h"
#include "core/password_hash.h"
#include "server/server_lifecycle.h"
#include "shell/dialog_layouts.h"
#include "shell/main_window.h"
#include "shell/options/options_layouts.h"
#include "shell/options/options_sheet.h"
#include "support/e2e.h"
#include "support/registry_fixture.h"
#include "ui/headless_backend.h"
#include "ui/toolkit.h"

namespace {

class OptionsApplyRace : public RegistryFileTest {
protected:
    void SetUp() override {
        RegistryFileTest::SetUp();
        use_headless_backend();
    }
    void TearDown() override {
        if (window) destroy_dialog(window);
        RegistryFileTest::TearDown();
    }
    Window* window = nullptr;
};

TEST_F(OptionsApplyRace, RequestsSeeWholeListsWhileApplyRebuildsThem) {
    std::string site = folder + "/site/";
    std::filesystem::create_directories(site + "secret");
    std::ofstream(site + "page.xyz") << "xyz";
    std::ofstream(site + "secret/data.txt") << "secret";
    char hash[14];
    hash_password("alice-pw", hash);
    std::string hash_text;
    for (const char* p = hash; *p; ++p) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%02x,", static_cast<unsigned char>(*p));
        hash_text += hex;
    }
    int port = e2e::free_loopback_port();
    char text[2000];
    std::snprintf(text, sizeof text,
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n\"WSPort\"=dword:%08x\n"
                  "\"NumWSThreads\"=dword:00000004\n\"StartServerAtStartup\"=dword:00000001\n"
                  "\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000005\n\"CheckPassword\"=dword:00000001\n"
                  "\"CheckPasswordPerPage\"=dword:00000001\n\"DocRoot\"=\"%s\"\n\n"
                  "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\MimeTypes]\n\"xyz\"=\"text/x-one\"\n\n"
                  "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\Users]\n\"alice\"=hex(1):%s00\n\n"
                  "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\RestrictedURIs]\n\"%ssecret/\"=\"\\\"alice\\\"\"\n",
                  port, site.c_str(), hash_text.c_str(), site.c_str());
    write_file(text);
    window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(server_running);
    ASSERT_EQ(e2e::get(port, "/page.xyz").header("Content-Type"), "text/x-one");

    std::atomic<bool> done{false};
    std::atomic<int> wrong{0}, served{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 3; ++c)
        clients.emplace_back([&, c] {
            while (!done.load()) {
                bool ok = true;
                if (c == 0) ok = e2e::get(port, "/page.xyz").header("Content-Type") == "text/x-one";
                if (c == 1) ok = e2e::get(port, "/secret/data.txt").status == 401;
                if (c == 2)
                    ok = e2e::get(port, "/secret/data.txt", {"Authorization: Basic YWxpY2U6YWxpY2UtcHc="}).status == 200;
                if (!ok) wrong.fetch_add(1);
                served.fetch_add(1);
            }
        });

    play_dialog(options_sheet_id, [&](Window* sheet) {
        for (int page = 0; page < 7; ++page) sheet_select_page(sheet, page);
        Window* mime = sheet_page_window(sheet, 5);
        Window* general = sheet_page_window(sheet, 0);
        // Until the clients have been served well into the applying, at least 60 rounds.
        for (int round = 0; round < 3000 && (round < 60 || served.load() < 300); ++round) {
            // Every list grows and changes; the entries the clients rely on stay.
            std::string extension = "g" + std::to_string(round);
            play_dialog(116, [&](Window* editor) {
                type_text(editor, control_mime_extension, extension.c_str());
                type_text(editor, control_mime_type, ("type/" + extension).c_str());
                click(editor, IDOK);
            });
            click(mime, 1050);
            click(general, control_allow_listings);
            sheet_press(sheet, sheet_button_apply);
            // The main window counts the finished requests meanwhile.
            dispatch_pending_messages();
        }
        sheet_press(sheet, sheet_button_ok);
    });
    open_options_sheet(window);
    done.store(true);
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_GE(served.load(), 300);
    EXPECT_STREQ(pair_list_find(current_config()->MimeTypes, "g59"), "type/g59");
    EXPECT_STREQ(pair_list_find(current_config()->MimeTypes, "xyz"), "text/x-one");
}

}  // namespace
