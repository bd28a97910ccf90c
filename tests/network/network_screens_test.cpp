// The directory network's windows on a private X display: the main window's network commands with
// the stand-in service, and screenshots of the network setup, the new account, the new version
// and the progress window (saved under the build folder, desktop-screens/).
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/server_config.h"
#include "network/link_exchange.h"
#include "network/network_dialogs.h"
#include "network/network_layouts.h"
#include "network/version_check.h"
#include "platform/registry_store.h"
#include "core/password_hash.h"
#include "server/server_lifecycle.h"
#include "shell/dialog_layouts.h"
#include "shell/main_window.h"
#include "support/e2e.h"
#include "support/fake_directory_service.h"
#include "support/fake_programs.h"
#include "support/test_display.h"
#include "ui/headless_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"
#include "ui/progress_window.h"
#include "ui/toolkit.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

// Runs the real toolkit on a virtual display and catches the addresses the program opens with a
// fake opener program. The settings are process-wide, so each test sets the ones it depends on.
class NetworkScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { screens = test_screens_folder(); }
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs, so it may only
        // undo what is harmless to undo twice.
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the network windows are not shown";
        // Without a tray host the main window shows, as its pictures want it.
        backend = open_test_display(TrayHost::none);
        ASSERT_NE(backend, nullptr) << "the toolkit could not open the test display";
        set_ui_backend(backend);
        become_ui_thread();
        // Addresses to open go to this fake program, which records them, so no browser or mail
        // program starts.
        setenv("AMBRELLE_OPENER", programs.make("opener", 0).c_str(), 1);
    }
    void TearDown() override { unsetenv("AMBRELLE_OPENER"); }
    static std::string shot(const char* name) { return (screens / name).string(); }

    FakePrograms programs;
    FakeDirectoryService service;
    // Static, so the pointer outlasts the single test object.
    static inline UiBackend* backend = nullptr;
    static inline std::filesystem::path screens;
};

// Opens the four windows one after another, takes a picture of each and checks one text in the
// first three. The modal ones are left with Cancel, so nothing is stored or sent.
TEST_F(NetworkScreenTest, TheWindowsOnScreen) {
    // Written straight into server_config, as these windows are opened directly and no settings
    // file is involved.
    std::strcpy(server_config.ServiceHost, "127.0.0.1");
    server_config.ServicePort = static_cast<uint32_t>(service.port());
    std::strcpy(server_config.ServiceDomain, "the Ambrelle Network");
    std::strcpy(server_config.Membername, "bob");
    hash_password("secret", server_config.Password);
    server_config.ViewLevel = 1;
    server_config.CheckinAtStartup = 1;
    server_config.CheckoutAtExit = 1;
    server_config.LinkRenewMinutes = 60;

    bool saved = false;
    std::string caption;
    // The steps must be scheduled before the window opens, because the open call does not return
    // until the window is closed. If they never ran, saved would stay false.
    play_next_modal(400, [&](Window* setup) {
        caption = window_caption(setup);
        saved = save_screenshot(setup, shot("network-setup.png").c_str());
        click(setup, IDCANCEL);
    });
    EXPECT_EQ(open_network_setup(nullptr), 0);
    EXPECT_TRUE(saved);
    EXPECT_EQ(caption, "Ambrelle Network Setup");

    // Reset before each window; the success of the previous picture would otherwise hide a failure
    // of this one.
    saved = false;
    std::string challenge;
    play_next_modal(400, [&](Window* account) {
        type_text(account, control_account_membername, "alice");
        type_text(account, control_account_response, "Lisbon");
        // Reads the selected entry without choosing one, which shows that the list opens with its
        // first question selected.
        challenge = list_text(account, control_account_challenge, list_selection(account, control_account_challenge));
        saved = save_screenshot(account, shot("new-account.png").c_str());
        click(account, IDCANCEL);
    });
    EXPECT_EQ(open_new_account_dialog(nullptr), 0);  // a member name is stored: no firewall test
    EXPECT_TRUE(saved);
    EXPECT_EQ(challenge, "Mother's maiden name");

    saved = false;
    std::string line;
    play_next_modal(400, [&](Window* offer) {
        line = control_text(offer, control_version_line);
        saved = save_screenshot(offer, shot("new-version.png").c_str());
        click(offer, IDCANCEL);
    });
    // The version is taken from the text after "VER"; the line shown sets it against the running
    // 1.05.
    announce_version("VER 1.06", nullptr);
    EXPECT_TRUE(saved);
    EXPECT_EQ(line, "You currently have version 1.05\nThe new version is version 1.06");

    // Unlike the others, this window is not modal: the call returns at once, so events must be
    // pumped for it to be drawn, and the test has to destroy it itself.
    Window* progress = open_progress_window(nullptr, "Checking for current version...",
                                            "Connecting to the Ambrelle Network...");
    ASSERT_NE(progress, nullptr);
    pump_wx_events(300);
    EXPECT_TRUE(save_screenshot(progress, shot("progress-window.png").c_str()));
    destroy_dialog(progress);
    // Checks merely that a picture of some substance was written. What it shows is not compared
    // and is left to the eye.
    for (const char* name : {"network-setup.png", "new-account.png", "new-version.png", "progress-window.png"})
        EXPECT_GT(std::filesystem::file_size(shot(name)), 1000u) << name;
}

// Follows a session in the main window from unlinked to linked and back, with the menu commands in
// between. The recorded opener calls add up over the test, so later expectations repeat the
// earlier lines.
TEST_F(NetworkScreenTest, MainWindowNetworkCommands) {
    e2e::Site site;
    int port = e2e::free_loopback_port();
    CryptWork work;
    // The settings file holds a hash and not the password itself; "ab" is its two-character salt.
    std::string hash = des_crypt("secret", reinterpret_cast<const unsigned char*>("ab"), &work);
    e2e::Settings settings = e2e::default_settings(site, port);
    settings.set("MajorVersion", 1u).set("MinorVersion", 5u).set("Membername", "bob").set("Password", hash);
    settings.set("ServiceHost", "127.0.0.1").set("ServicePort", static_cast<uint32_t>(service.port()));
    settings.set("ServiceDomain", "the test network");
    // The file must be written and the store pointed at it before the window is created, since the
    // window works with the settings found there, the service's port among them.
    site.write_settings(settings);
    registry_set_file_path(site.registry_path.c_str());
    service.answer("registerip.html", service_response("OK"));
    service.answer("unregisterip.html", service_response("OK"));
    // The expected addresses start here. Linked as "bob", the site is reached at this address
    // followed by "bob".
    std::string service_address = "http://127.0.0.1:" + std::to_string(service.port()) + "/";

    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    show_window(window, ShowCommand::normal);
    pump_wx_events(300);
    EXPECT_EQ(control_text(window, main_network_status),
              "You are not linked to the Ambrelle Network.\n\nYou must press the \"Link\" button to allow\npeople to "
              "find and browse your website.");

    // Link: the status text, the button and the public address of Browse.
    send_message(window, WM_COMMAND, main_link_button, 0);
    // The exchange ending is not enough: its results reach the window as messages, and the status
    // text changes only once the pump below has delivered them.
    ASSERT_TRUE(wait_for_link_exchange(20000));
    pump_wx_events(200);
    EXPECT_EQ(control_text(window, main_network_status),
              "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n" +
                  service_address + "bob");
    EXPECT_EQ(control_text(window, main_link_button), "Unlink");
    EXPECT_TRUE(is_control_enabled(window, main_link_button));
    EXPECT_TRUE(save_screenshot(window, shot("main-window-linked.png").c_str()));
    // Once linked, Browse opens the public address at the service instead of the local one.
    send_message(window, WM_COMMAND, control_browse, 0);
    EXPECT_EQ(programs.calls("opener"), service_address + "bob\n");

    // Setup opens the network setup.
    std::string caption;
    play_next_modal(300, [&](Window* setup) {
        caption = window_caption(setup);
        click(setup, IDCANCEL);
    });
    send_message(window, WM_COMMAND, control_setup_button, 0);
    EXPECT_EQ(caption, "Ambrelle Network Setup");

    // Account Manager and Visit ask first, then open the service's pages; Tell A Friend writes the mail.
    for (int command : {40014, 40018}) {
        // The question blocks the command, so its Yes must be scheduled before the command is
        // sent, and once for each of the two commands.
        play_next_modal(300, [](Window*) { answer_open_message_box(IDYES); });
        send_message(window, WM_COMMAND, command, 0);
    }
    send_message(window, WM_COMMAND, 40017, 0);
    // Four lines in the order of opening: the site, the account page, the service's front page and
    // the mail. The mail came without a question, and its text names both the site and the
    // service.
    EXPECT_EQ(programs.calls("opener"),
              service_address + "bob\n" + service_address + "manageaccount.html\n" + service_address + "\n" +
                  "mailto:yourfriend?subject=Check out my website...&body=I've got a website running on my PC! You can "
                  "browse it at " + service_address + "bob.  You can have a website on your PC for free too, just check "
                  "out " + service_address + "\n");

    // Unlink.
    send_message(window, WM_COMMAND, main_link_button, 0);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    pump_wx_events(200);
    EXPECT_EQ(control_text(window, main_link_button), "Link");
    // Just the link and the unlink reached the service. The pages went to the fake opener, which
    // does not fetch them.
    EXPECT_EQ(service.requests().size(), 2u);
    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
    pump_wx_events(100);
}

}  // namespace

#endif
