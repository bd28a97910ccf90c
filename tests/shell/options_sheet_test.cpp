// The options sheet played through the headless backend: every page and editor, their messages,
// normalisations and the way edits reach server_config only through Apply or OK.
#include "shell/options/options_sheet.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "core/password_hash.h"
#include "shell/options/list_pages.h"
#include "shell/options/options_layouts.h"
#include "shell/options/options_state.h"
#include "support/e2e.h"
#include "shell/main_window_state.h"
#include "support/registry_fixture.h"
#include "ui/headless_backend.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

namespace {

enum Page { general, cgi, users, authorization, logging, mime, advanced };

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(PairList list) {
    Entries all;
    for (const PairNode* node = list; node; node = node->next) all.emplace_back(node->key, node->value);
    return all;
}

std::vector<std::string> lines(Window* page, int list_box) {
    std::vector<std::string> all;
    for (int i = 0; i < list_count(page, list_box); ++i) all.push_back(list_text(page, list_box, i));
    return all;
}

int listening_loopback_socket() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 4) != 0) return -1;
    return s;
}

int local_port(int s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

class OptionsSheetTest : public RegistryFileTest {
protected:
    void SetUp() override {
        RegistryFileTest::SetUp();
        use_headless_backend();
        // A main window of an earlier test in this process ran its shutdown: the sheet's saves
        // would wait for none.
        shutting_down = false;
        load_settings(nullptr);
        add(&server_config.MimeTypes, "htm", "text/html");
        add(&server_config.MimeTypes, "txt", "text/plain");
        add(&server_config.Users, "alice", hash("alice-pw"));
        add(&server_config.Users, "bob", hash("bob-pw"));
        publish_config();
    }
    static void add(PairList* list, const std::string& key, const std::string& value) {
        pair_list_add(&config_arena, list, key.c_str(), value.c_str());
    }
    static std::string hash(const char* password) {
        char made[14];
        hash_password(password, made);
        return made;
    }
    // Runs the sheet with the player as the user's hands; the sheet's result.
    static void run_sheet(std::function<void(Window* sheet)> player) {
        bool played = false;
        play_dialog(options_sheet_id, [&](Window* sheet) {
            EXPECT_EQ(window_caption(sheet), "Webserver Options");
            player(sheet);
            played = true;
        });
        open_options_sheet(nullptr);
        EXPECT_TRUE(played);
        EXPECT_EQ(unfinished_dialogs(), std::vector<int>{});
    }
    static Window* show(Window* sheet, Page page) {
        sheet_select_page(sheet, page);
        EXPECT_EQ(sheet_current_page(sheet), page);
        return sheet_page_window(sheet, page);
    }
    // Plays the editor with the player, opened by clicking `button` of the page.
    static void edit_with(Window* page, int button, int editor, std::function<void(Window*)> player) {
        play_dialog(editor, std::move(player));
        click(page, button);
    }
    static std::vector<std::string> box_texts() {
        std::vector<std::string> texts;
        for (const MessageBoxRecord& box : shown_message_boxes()) texts.push_back(box.title + ": " + box.text);
        return texts;
    }
};

TEST_F(OptionsSheetTest, VirtualFolderIsNormalisedAndReachesTheSnapshotOnlyWithOk) {
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, general);
        EXPECT_FALSE(is_sheet_button_enabled(sheet, sheet_button_apply));
        edit_with(page, 1222, 152, [](Window* editor) {
            EXPECT_EQ(window_caption(editor), "Virtual Folder Mapping");
            type_text(editor, control_virtual_folder, "cdrom\\data");
            click(editor, IDOK);  // no real folder yet: refused, the editor stays
            type_text(editor, control_real_folder, "/srv/files");
            click(editor, IDOK);
        });
        EXPECT_EQ(lines(page, 1221), std::vector<std::string>{"/cdrom/data/ --> /srv/files/"});
        EXPECT_EQ(list_selection(page, 1221), 0);
        EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        EXPECT_EQ(entries(server_config.VirtualFolders), Entries{});
        EXPECT_EQ(entries(current_config()->VirtualFolders), Entries{});
        sheet_press(sheet, sheet_button_ok);
        // OK wrote the page: its bit is clear again.
        EXPECT_EQ(options_state(page).filled_flags, 0u);
    });
    EXPECT_EQ(box_texts(),
              std::vector<std::string>{"Virtual Folder Error: You must specify both the virtual folder and the real folder"});
    EXPECT_EQ(shown_message_boxes()[0].style, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(entries(server_config.VirtualFolders), (Entries{{"/cdrom/data/", "/srv/files/"}}));
    EXPECT_EQ(entries(current_config()->VirtualFolders), (Entries{{"/cdrom/data/", "/srv/files/"}}));
}

TEST_F(OptionsSheetTest, CancelWritesNothingAndOkWritesThePortForTheNextStart) {
    const std::string file_before = read_file();
    uint32_t port = server_config.WSPort;
    std::shared_ptr<const ServerConfig> before = current_config();
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, advanced);
        EXPECT_EQ(control_text(page, control_port), std::to_string(server_config.WSPort));
        type_text(page, control_port, std::to_string(e2e::free_loopback_port()).c_str());
        edit_with(show(sheet, mime), 1050, 116, [](Window* editor) {
            type_text(editor, control_mime_extension, ".css");
            type_text(editor, control_mime_type, "text/css");
            click(editor, IDOK);
        });
        sheet_press(sheet, sheet_button_cancel);
    });
    EXPECT_EQ(server_config.WSPort, port);
    EXPECT_EQ(entries(server_config.MimeTypes).size(), 2u);
    EXPECT_EQ(current_config(), before);  // nothing was published
    EXPECT_EQ(read_file(), file_before);     // nor saved

    int free_port = e2e::free_loopback_port();
    run_sheet([free_port](Window* sheet) {
        type_text(show(sheet, advanced), control_port, std::to_string(free_port).c_str());
        EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(server_config.WSPort, static_cast<uint32_t>(free_port));
    EXPECT_EQ(current_config()->WSPort, static_cast<uint32_t>(free_port));
    EXPECT_EQ(box_texts(), std::vector<std::string>{});  // nothing answered there: no question
    // In the settings file at once, with the lists: a kill before the program's end keeps it.
    char stored[32];
    std::snprintf(stored, sizeof stored, "\"WSPort\"=dword:%08x\n", static_cast<unsigned>(free_port));
    std::string file = read_file();
    EXPECT_NE(file.find(stored), std::string::npos) << file;
    EXPECT_NE(file.find("\"alice\"="), std::string::npos) << file;
    EXPECT_EQ(entries(server_config.Users).size(), 2u);  // the record keeps its lists after the save
}

TEST_F(OptionsSheetTest, MimeDuplicatesAndMalformedTypesKeepTheEditorOpen) {
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, mime);
        EXPECT_EQ(lines(page, 1049), (std::vector<std::string>{"htm --> text/html", "txt --> text/plain"}));
        bool stayed = false;
        edit_with(page, 1050, 116, [&](Window* editor) {
            type_text(editor, control_mime_extension, ".HTM");
            type_text(editor, control_mime_type, "text/html");
            click(editor, IDOK);
            for (const char* bad : {"texthtml", "a/b/c", "a/"}) {
                type_text(editor, control_mime_type, bad);
                click(editor, IDOK);
            }
            stayed = !window_state(editor).ended;
            press_escape(editor);
        });
        EXPECT_TRUE(stayed);
        EXPECT_EQ(lines(page, 1049).size(), 2u);
        sheet_press(sheet, sheet_button_ok);
    });
    const std::string form = "Ambrelle Options Error: Mime type must be in the form:\n\n<type>/<subtype>";
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Add Mapping Error: \"HTM\" is already in the mime type list",
                                                     form, form, form}));
}

TEST_F(OptionsSheetTest, ReplacingOntoAnotherKeyIsRefusedAndCancelLeavesTheLine) {
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, mime);
        list_select(page, 1049, 1);  // txt
        const PairNode* before = reinterpret_cast<const PairNode*>(list_data(page, 1049, 1));
        edit_with(page, 1052, 116, [](Window* editor) {
            EXPECT_EQ(control_text(editor, control_mime_extension), "txt");
            EXPECT_EQ(control_text(editor, control_mime_type), "text/plain");
            type_text(editor, control_mime_extension, "HtM");
            click(editor, IDOK);
            press_escape(editor);
        });
        EXPECT_EQ(lines(page, 1049), (std::vector<std::string>{"htm --> text/html", "txt --> text/plain"}));
        EXPECT_EQ(reinterpret_cast<const PairNode*>(list_data(page, 1049, 1)), before);
        EXPECT_STREQ(before->key, "txt");
        // A double-click edits too; an accepted change replaces the line and selects it.
        play_dialog(116, [](Window* editor) {
            type_text(editor, control_mime_type, "text/x-plain");
            click(editor, IDOK);
        });
        double_click_list_item(page, 1049, 1);
        EXPECT_EQ(lines(page, 1049), (std::vector<std::string>{"htm --> text/html", "txt --> text/x-plain"}));
        EXPECT_EQ(list_selection(page, 1049), 1);
        sheet_press(sheet, sheet_button_cancel);
    });
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Update List Error: \"HtM\" is already in the mime type list"});
    EXPECT_EQ(entries(server_config.MimeTypes), (Entries{{"txt", "text/plain"}, {"htm", "text/html"}}));
}

TEST_F(OptionsSheetTest, DeleteAsksAndSelectsTheLineAtThePlaceOrTheNewLast) {
    answer_message_boxes({IDYES, IDNO, IDYES, IDYES});
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, mime);
        list_select(page, 1049, 1);
        click(page, 1051);  // Yes: the last line goes, the new last is selected
        EXPECT_EQ(lines(page, 1049), std::vector<std::string>{"htm --> text/html"});
        EXPECT_EQ(list_selection(page, 1049), 0);
        click(page, 1051);  // No
        EXPECT_EQ(list_count(page, 1049), 1);
        click(page, 1051);  // Yes: the only line goes, nothing is selected
        EXPECT_EQ(list_count(page, 1049), 0);
        EXPECT_EQ(list_selection(page, 1049), -1);
        click(page, 1051);  // nothing selected: no question
        sheet_press(sheet, sheet_button_ok);
    });
    ASSERT_EQ(shown_message_boxes().size(), 3u);
    EXPECT_EQ(shown_message_boxes()[0].text, "Delete the selected item?");
    EXPECT_EQ(shown_message_boxes()[0].title, "Delete Item");
    EXPECT_EQ(shown_message_boxes()[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(entries(server_config.MimeTypes), Entries{});
}

TEST_F(OptionsSheetTest, CgiPageChecksOnlyWhileAllowedAndNormalisesThePrefix) {
    server_config.AllowCGI = 0;
    server_config.CGIBinSubFolder[0] = '\0';
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, cgi);
        EXPECT_EQ(control_text(page, control_cgi_prefix), "/cgi-bin/");
        EXPECT_STREQ(server_config.CGIBinSubFolder, "/cgi-bin/");
        EXPECT_FALSE(is_control_enabled(page, control_cgi_folder));
        EXPECT_FALSE(is_control_enabled(page, 1035));
        show(sheet, general);  // unchecked: the empty folder passes
        page = show(sheet, cgi);
        click(page, control_allow_cgi);
        EXPECT_TRUE(is_control_enabled(page, control_cgi_folder));
        EXPECT_TRUE(is_control_enabled(page, control_cgi_timeout_spin));
        sheet_select_page(sheet, general);
        EXPECT_EQ(sheet_current_page(sheet), cgi);  // the folder is missing
        type_text(page, control_cgi_folder, "/srv/cgi");
        type_text(page, control_cgi_prefix, "\\scripts\\");
        for (const char* timeout : {"0", "121", "120"}) {
            type_text(page, control_cgi_timeout, timeout);
            sheet_select_page(sheet, general);
        }
        EXPECT_EQ(sheet_current_page(sheet), general);
        page = show(sheet, cgi);
        type_text(page, control_cgi_timeout, "1");
        sheet_press(sheet, sheet_button_ok);
    });
    const std::string range =
        "Ambrelle Options Error: You need to provide the maximum time to wait for scripts.\nThe timeout value must be "
        "between 1 and 120";
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Ambrelle Options Error: You need to provide the folder containing your cgi scripts.",
                               range, range}));
    EXPECT_EQ(server_config.AllowCGI, 1u);
    EXPECT_STREQ(server_config.CGIBin, "/srv/cgi/");
    EXPECT_STREQ(server_config.CGIBinSubFolder, "/scripts/");
    EXPECT_EQ(server_config.CGITimeoutValue, 1u);

    run_sheet([](Window* sheet) {
        type_text(show(sheet, cgi), control_cgi_prefix, "cgi-bin");
        sheet_press(sheet, sheet_button_apply);
        sheet_press(sheet, sheet_button_cancel);
    });
    EXPECT_STREQ(server_config.CGIBinSubFolder, "/cgi-bin/");
}

TEST_F(OptionsSheetTest, UserHashStaysWhenUntouchedAndARetypedPasswordGetsANewOne) {
    std::string alice = entries(server_config.Users)[1].second;
    std::string bob = entries(server_config.Users)[0].second;
    run_sheet([&](Window* sheet) {
        Window* page = show(sheet, users);
        EXPECT_EQ(lines(page, 1036), (std::vector<std::string>{"alice", "bob"}));
        list_select(page, 1036, 0);
        edit_with(page, 1039, 118, [&](Window* editor) {
            EXPECT_EQ(window_caption(editor), "Authorized User");
            EXPECT_EQ(control_text(editor, control_user_name), "alice");
            type_text(editor, control_user_name, "alice2");
            click(editor, IDOK);  // password untouched
        });
        list_select(page, 1036, 1);  // bob
        edit_with(page, 1039, 118, [](Window* editor) {
            type_text(editor, control_user_password, "bob-pw");  // the same password, typed again
            click(editor, IDOK);
        });
        edit_with(page, 1053, 118, [](Window* editor) {
            type_text(editor, control_user_name, "car\"ol");
            type_text(editor, control_user_password, "x");
            click(editor, IDOK);
            type_text(editor, control_user_name, "ALICE2");
            click(editor, IDOK);
            type_text(editor, control_user_name, "carol");
            click(editor, IDOK);
        });
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Ambrelle Options Error: Usernames cannot contain quote characters",
                                                     "Add Mapping Error: \"ALICE2\" is already in the user list"}));
    Entries stored = entries(server_config.Users);
    ASSERT_EQ(stored.size(), 3u);
    // Lines are applied first to last, each added in front.
    EXPECT_EQ(stored[2].first, "alice2");
    EXPECT_EQ(stored[2].second, alice);
    EXPECT_EQ(stored[1].first, "bob");
    EXPECT_EQ(verify_password("bob-pw", stored[1].second.c_str()), 1);
    EXPECT_NE(stored[1].second, bob);
    EXPECT_EQ(stored[0].first, "carol");
    EXPECT_EQ(verify_password("x", stored[0].second.c_str()), 1);
}

TEST_F(OptionsSheetTest, UsersAddedOrRenamedBeforeApplyAreOfferedByTheRestrictedEntryEditor) {
    run_sheet([](Window* sheet) {
        Window* users_page = show(sheet, users);
        list_select(users_page, 1036, 1);  // bob becomes robert
        edit_with(users_page, 1039, 118, [](Window* editor) {
            type_text(editor, control_user_name, "robert");
            click(editor, IDOK);
        });
        edit_with(users_page, 1053, 118, [](Window* editor) {
            type_text(editor, control_user_name, "carol");
            type_text(editor, control_user_password, "carol-pw");
            click(editor, IDOK);
        });
        Window* page = show(sheet, authorization);
        click(page, control_check_password);
        EXPECT_TRUE(is_control_enabled(page, control_realm));
        EXPECT_FALSE(is_control_enabled(page, 1061));  // "On all requests"
        click(page, control_listed_requests);
        EXPECT_TRUE(is_control_enabled(page, 1076));
        edit_with(page, 1076, 117, [](Window* editor) {
            EXPECT_EQ(lines(editor, control_denied_users), (std::vector<std::string>{"alice", "carol", "robert"}));
            EXPECT_FALSE(is_control_enabled(editor, control_restricted_folder));
            click(editor, control_restrict_folder);
            EXPECT_TRUE(is_control_enabled(editor, control_restricted_folder));
            EXPECT_FALSE(is_control_enabled(editor, control_restricted_file));
            type_text(editor, control_restricted_folder, "/site/private");
            click(editor, IDOK);  // nobody allowed yet
            choose_list_item(editor, control_denied_users, 1);
            click(editor, control_allow_user);  // carol
            EXPECT_EQ(list_selection(editor, control_denied_users), 1);  // robert moved up into the place
            choose_list_item(editor, control_denied_users, 0);
            click(editor, control_allow_user);  // alice
            EXPECT_EQ(lines(editor, control_allowed_users), (std::vector<std::string>{"alice", "carol"}));
            EXPECT_EQ(list_selection(editor, control_allowed_users), 0);
            click(editor, IDOK);
        });
        EXPECT_EQ(lines(page, 1061), std::vector<std::string>{"/site/private/"});
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Ambrelle Options Error: You must specify at least one allowed user"});
    EXPECT_EQ(entries(server_config.RestrictedURIs), (Entries{{"/site/private/", "\"alice\",\"carol\""}}));
    EXPECT_EQ(server_config.CheckPassword, 1u);
    EXPECT_EQ(server_config.CheckPasswordPerPage, 1u);
    Entries users_stored = entries(current_config()->Users);
    ASSERT_EQ(users_stored.size(), 3u);
    EXPECT_EQ(users_stored[0].first, "robert");
    EXPECT_EQ(users_stored[1].first, "carol");

    // Editing the entry later: a user deleted since is dropped, the rest is offered as it was.
    answer_message_boxes({IDYES});
    run_sheet([](Window* sheet) {
        Window* users_page = show(sheet, users);
        list_select(users_page, 1036, 1);  // carol
        click(users_page, 1038);
        Window* page = show(sheet, authorization);
        list_select(page, 1061, 0);
        edit_with(page, 1078, 117, [](Window* editor) {
            EXPECT_TRUE(is_control_checked(editor, control_restrict_folder));
            EXPECT_EQ(control_text(editor, control_restricted_folder), "/site/private/");
            EXPECT_EQ(lines(editor, control_allowed_users), std::vector<std::string>{"alice"});
            EXPECT_EQ(lines(editor, control_denied_users), std::vector<std::string>{"robert"});
            click(editor, IDOK);
        });
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(entries(server_config.RestrictedURIs), (Entries{{"/site/private/", "\"alice\""}}));
}

TEST_F(OptionsSheetTest, AuthorizationControlsFollowTheCheckBoxes) {
    server_config.CheckPassword = 0;
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, authorization);
        for (int control : {control_all_requests, control_listed_requests, control_realm_label, control_realm, 1061, 1076})
            EXPECT_FALSE(is_control_enabled(page, control)) << control;
        EXPECT_TRUE(is_control_checked(page, control_all_requests));
        click(page, control_check_password);
        EXPECT_TRUE(is_control_enabled(page, control_all_requests));
        EXPECT_FALSE(is_control_enabled(page, 1061));
        click(page, control_listed_requests);
        EXPECT_TRUE(is_control_enabled(page, 1078));
        click(page, control_all_requests);
        EXPECT_FALSE(is_control_enabled(page, 1078));
        type_text(page, control_realm, std::string(60, 'r').c_str());
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(std::string(server_config.ServerName), std::string(50, 'r'));
    EXPECT_EQ(server_config.CheckPasswordPerPage, 0u);
}

TEST_F(OptionsSheetTest, LoggingButtonsActAtOnceAndResetSurvivesCancel) {
    std::string log = folder + "/access.log";
    std::ofstream(log) << "line\n";
    std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "%s", log.c_str());
    server_config.LogRequests = 0;
    server_config.TotalHits = 7;
    server_config.PageHits = 5;
    server_config.BytesSent = 900;
    answer_message_boxes({IDNO, IDYES, IDOK});
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, logging);
        EXPECT_FALSE(is_control_enabled(page, control_log_file));
        EXPECT_FALSE(is_control_enabled(page, control_reverse_dns));
        EXPECT_TRUE(is_control_enabled(page, control_log_built_in));
        EXPECT_TRUE(is_control_enabled(page, control_beep));
        click(page, control_reset_hits);
        click(page, control_delete_log);  // No
        click(page, control_delete_log);  // Yes
        click(page, control_delete_log);  // gone now
        EXPECT_FALSE(is_sheet_button_enabled(sheet, sheet_button_apply));
        click(page, control_log_requests);
        EXPECT_TRUE(is_control_enabled(page, control_log_file));
        EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        sheet_press(sheet, sheet_button_cancel);
    });
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Delete Log?: Are you sure you want to delete the log?",
                                                     "Delete Log?: Are you sure you want to delete the log?",
                                                     "Delete Log: Log file was deleted successfully",
                                                     "Delete Log: Log file does not currently exist"}));
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(server_config.TotalHits, 0u);
    EXPECT_EQ(server_config.PageHits, 0u);
    EXPECT_EQ(server_config.BytesSent, 0u);
    EXPECT_EQ(server_config.LogRequests, 0u);
}

TEST_F(OptionsSheetTest, AdvancedPageProbesOnlyAChangedPortAndChecksThreadsAndQueue) {
    // Something listens on the port the page is changed to.
    int busy = listening_loopback_socket();
    ASSERT_GE(busy, 0);
    int busy_port = local_port(busy);
    answer_message_boxes({IDYES, IDNO});
    run_sheet([busy_port](Window* sheet) {
        Window* page = show(sheet, advanced);
        EXPECT_EQ(control_text(page, control_threads), std::to_string(server_config.NumWSThreads));
        sheet_select_page(sheet, general);  // unchanged port: no probe, no question
        EXPECT_EQ(sheet_current_page(sheet), general);
        page = show(sheet, advanced);
        type_text(page, control_port, std::to_string(busy_port).c_str());
        sheet_select_page(sheet, general);  // Yes: go back and change it
        EXPECT_EQ(sheet_current_page(sheet), advanced);
        type_text(page, control_threads, "0");
        sheet_select_page(sheet, general);  // No: keep the port, but the threads are wrong
        type_text(page, control_threads, "12");
        type_text(page, control_queue, "");
        sheet_press(sheet, sheet_button_ok);
        EXPECT_EQ(sheet_current_page(sheet), advanced);
        type_text(page, control_queue, "31");
        sheet_press(sheet, sheet_button_ok);
        type_text(page, control_queue, "20");
        press_up_down(page, control_queue_spin, 1);
        EXPECT_EQ(control_text(page, control_queue), "21");
        // The home router's choice shows the setting and stores the one picked.
        EXPECT_EQ(list_selection(page, control_map_router_port), 1);
        list_select(page, control_map_router_port, 2);
        sheet_press(sheet, sheet_button_ok);
    });
    close(busy);
    std::vector<std::string> texts = box_texts();
    ASSERT_EQ(texts.size(), 8u);
    std::string question = "Set Webserver Options: You may have another program running that is using port " +
                           std::to_string(busy_port) +
                           ".\n\nDo you want to go back and change the \"Webserver Port\" option?";
    EXPECT_EQ(texts[0], question);
    EXPECT_EQ(texts[1], question);
    EXPECT_EQ(texts[2], "Ambrelle Options Error: The number of threads must be between 1 and 100");
    EXPECT_EQ(texts[3], question);
    EXPECT_EQ(texts[4], "Ambrelle Options Error: You need to provide the queue size.");
    EXPECT_EQ(texts[5], question);
    EXPECT_EQ(texts[6], "Ambrelle Options Error: The queue size must be between 1 and 30");
    EXPECT_EQ(texts[7], question);
    EXPECT_EQ(server_config.WSPort, static_cast<uint32_t>(busy_port));
    EXPECT_EQ(server_config.NumWSThreads, 12u);
    EXPECT_EQ(server_config.WSQueueDepth, 21u);
    EXPECT_EQ(server_config.MapRouterPort, 2u);
}

TEST_F(OptionsSheetTest, HelpIsOfferedForThePageAndTheEditor) {
    run_sheet([](Window* sheet) {
        press_f1(sheet);
        edit_with(show(sheet, mime), 1050, 116, [](Window* editor) {
            press_f1(editor);
            press_escape(editor);
        });
        sheet_press(sheet, sheet_button_cancel);
    });
    ASSERT_EQ(shown_message_boxes().size(), 2u);
    EXPECT_EQ(shown_message_boxes()[0].title, "Help");
    EXPECT_EQ(shown_message_boxes()[1].title, "Help");
}

TEST_F(OptionsSheetTest, EntriesTooLongToBeReadBackAreRefused) {
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, mime);
        edit_with(page, 1050, 116, [](Window* editor) {
            type_text(editor, control_mime_extension, std::string(100, 'x').c_str());
            type_text(editor, control_mime_type, "text/plain");
            click(editor, IDOK);
            type_text(editor, control_mime_extension, std::string(99, 'x').c_str());
            type_text(editor, control_mime_type, ("text/" + std::string(94, 'p')).c_str());
            click(editor, IDOK);
        });
        sheet_press(sheet, sheet_button_ok);
    });
    ASSERT_EQ(shown_message_boxes().size(), 1u);
    // What was kept comes back whole after a save and a load.
    save_settings(nullptr);
    load_settings(nullptr);
    EXPECT_EQ(pair_list_find(server_config.MimeTypes, std::string(99, 'x').c_str()), "text/" + std::string(94, 'p'));
    EXPECT_EQ(entries(server_config.MimeTypes).size(), 3u);
}

}  // namespace

namespace {

TEST_F(OptionsSheetTest, UpDownsStartFromTheStoredNumberAndShowItExactly) {
    server_config.WSPort = 40000;  // beyond the arrows' range, still a valid port
    server_config.CGITimeoutValue = 30;
    server_config.AllowCGI = 1;
    std::snprintf(server_config.CGIBin, sizeof server_config.CGIBin, "/srv/cgi/");
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, cgi);
        press_up_down(page, control_cgi_timeout_spin, 1);
        EXPECT_EQ(control_text(page, control_cgi_timeout), "31");
        page = show(sheet, advanced);
        EXPECT_EQ(control_text(page, control_port), "40000");
        press_up_down(page, control_threads_spin, -1);
        EXPECT_EQ(control_text(page, control_threads), std::to_string(server_config.NumWSThreads - 1));
        EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(server_config.WSPort, 40000u);
    EXPECT_EQ(server_config.CGITimeoutValue, 31u);
}

}  // namespace

namespace {

TEST_F(OptionsSheetTest, BrowseButtonsPutTheChoiceIntoTheirFields) {
    std::string www = folder + "/www";
    std::filesystem::create_directories(www);
    answer_folder_choosers({www, "", "/srv/files"});
    answer_file_choosers({"/usr/bin/perl", "/var/log/site.log"});
    server_config.AllowCGI = 1;
    std::snprintf(server_config.CGIBin, sizeof server_config.CGIBin, "/srv/cgi/");
    // A website folder that is not there yet: the chooser opens on its nearest parent.
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s/not/made/", folder.c_str());
    run_sheet([&](Window* sheet) {
        Window* page = show(sheet, general);
        click(page, control_website_browse);
        EXPECT_EQ(control_text(page, control_website_folder), www + "/");
        click(page, control_website_browse);  // cancelled: the field stays
        EXPECT_EQ(control_text(page, control_website_folder), www + "/");
        edit_with(page, 1222, 152, [](Window* editor) {
            click(editor, control_real_folder_browse);
            EXPECT_EQ(control_text(editor, control_real_folder), "/srv/files/");
            press_escape(editor);
        });
        edit_with(show(sheet, cgi), 1035, 115, [](Window* editor) {
            click(editor, control_cgi_program_browse);
            EXPECT_EQ(control_text(editor, control_cgi_program), "/usr/bin/perl");
            press_escape(editor);
        });
        Window* logging_page = show(sheet, logging);
        click(logging_page, control_log_requests);
        sheet_press(sheet, sheet_button_apply);
        click(logging_page, control_log_browse);  // acts at once; nothing for Apply to do
        EXPECT_EQ(control_text(logging_page, control_log_file), "/var/log/site.log");
        EXPECT_FALSE(is_sheet_button_enabled(sheet, sheet_button_apply));
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(shown_folder_choosers(), 3);
    EXPECT_EQ(shown_file_choosers(), 2);
    EXPECT_EQ(std::string(server_config.DocRoot), www + "/");
    EXPECT_STREQ(server_config.LogFilename, "/var/log/site.log");
    EXPECT_EQ(opened_dialogs(), (std::vector<int>{options_sheet_id, 152, 115}));
    std::vector<ChooserRecord> shown = shown_chooser_records();
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].start, folder + "/");
    for (size_t i : {0, 1, 2}) EXPECT_EQ(shown[i].title, "Select Folder");
    for (size_t i : {3, 4}) EXPECT_EQ(shown[i].title, "Select File");
}

}  // namespace

namespace {

TEST_F(OptionsSheetTest, EditsAfterAnApplyEnableApplyAgain) {
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, general);
        click(page, control_allow_listings);
        sheet_press(sheet, sheet_button_apply);
        EXPECT_EQ(server_config.AllowDirListings, 0u);
        EXPECT_FALSE(is_sheet_button_enabled(sheet, sheet_button_apply));
        click(page, control_allow_listings);
        EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        sheet_press(sheet, sheet_button_apply);
        EXPECT_EQ(server_config.AllowDirListings, 1u);
        sheet_press(sheet, sheet_button_cancel);
    });
}

}  // namespace

namespace {

TEST_F(OptionsSheetTest, CgiMappingDropsTheDotAndNeedsBothFields) {
    server_config.AllowCGI = 1;
    std::snprintf(server_config.CGIBin, sizeof server_config.CGIBin, "/srv/cgi/");
    run_sheet([](Window* sheet) {
        Window* page = show(sheet, cgi);
        edit_with(page, 1035, 115, [](Window* editor) {
            EXPECT_EQ(window_caption(editor), "Map CGI Script Extensions");
            type_text(editor, control_cgi_extension, ".");  // nothing left of it without the dot
            type_text(editor, control_cgi_program, "/usr/bin/perl");
            click(editor, IDOK);
            type_text(editor, control_cgi_extension, ".pl");
            click(editor, IDOK);
        });
        EXPECT_EQ(lines(page, 1055), std::vector<std::string>{"pl --> /usr/bin/perl"});
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(box_texts(), std::vector<std::string>{"CGI Mapping Error: You must specify both the extension and application"});
    EXPECT_EQ(entries(server_config.CGIExtensions), (Entries{{"pl", "/usr/bin/perl"}}));
}

}  // namespace

namespace {

// A website folder typed on the General page that does not exist: the sheet offers to make it, and
// keeps the page for another folder when the user says No or the folder cannot be made.
TEST_F(OptionsSheetTest, MissingWebsiteFolderIsOfferedToBeMade) {
    std::ofstream(folder + "/a-file") << "x";
    struct Case {
        const char* name;
        std::string typed;
        std::vector<int> answers;
        bool left;  // the page let the user go on
        std::vector<std::string> boxes;
    };
    std::string question_end = "\" does not exist, so every page of your website would be \"Not Found\".\n\nDo you want to create it?";
    const Case cases[] = {
        {"made", folder + "/new/site", {IDYES}, true, {"Ambrelle Options: The folder \"" + folder + "/new/site/" + question_end}},
        {"declined", folder + "/other", {IDNO}, false, {"Ambrelle Options: The folder \"" + folder + "/other/" + question_end}},
        {"cannot be made", folder + "/a-file/site", {IDYES}, false,
         {"Ambrelle Options: The folder \"" + folder + "/a-file/site/" + question_end,
          "Ambrelle Options Error: The folder \"" + folder + "/a-file/site/\" could not be created."}},
        {"exists", folder, {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        use_headless_backend();
        answer_message_boxes(c.answers);
        int current = -1;
        run_sheet([&](Window* sheet) {
            Window* page = show(sheet, general);
            type_text(page, control_website_folder, c.typed.c_str());
            sheet_select_page(sheet, cgi);
            current = sheet_current_page(sheet);
            sheet_press(sheet, sheet_button_cancel);
        });
        EXPECT_EQ(current, c.left ? cgi : general);
        EXPECT_EQ(box_texts(), c.boxes);
        if (c.answers == std::vector<int>{IDYES} && c.left) {
            EXPECT_TRUE(std::filesystem::is_directory(c.typed));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "/other"));
    // The stored folder, even when it is away, is no question each time the page is left.
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s/away/", folder.c_str());
    use_headless_backend();
    run_sheet([](Window* sheet) {
        show(sheet, general);
        sheet_select_page(sheet, cgi);
        EXPECT_EQ(sheet_current_page(sheet), cgi);
        sheet_press(sheet, sheet_button_cancel);
    });
    EXPECT_EQ(box_texts(), std::vector<std::string>{});
}

}  // namespace
