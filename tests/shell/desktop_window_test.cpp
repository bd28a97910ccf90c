/*
 * Drives the program's main window on the headless backend and checks what a user would see of it.
 * Each test writes a settings file, creates the window with its real procedure, feeds it messages
 * and commands, and reads back the texts, pictures, menus and message boxes that the backend
 * recorded. A posted message takes effect only once dispatch_pending_messages runs, while a sent
 * one has been handled when the call returns. Launches of the browser or the mail program go to a
 * fake opener named in the environment, whose calls are compared as text. The window and the tests
 * share globals such as server_config, server_running and the first-run flags, so a test changes
 * them after opening the window unless the opening itself must see the change.
 */
#include "shell/desktop_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include <unistd.h>

#include "core/link_state.h"
#include "core/server_config.h"
#include "platform/auto_reset_event.h"
#include "platform/network_addresses.h"
#include "server/server_lifecycle.h"
#include "shell/dialog_layouts.h"
#include "shell/main_window.h"
#include "shell/program_startup.h"
#include "support/e2e.h"
#include "support/fake_programs.h"
#include "support/registry_fixture.h"
#include "ui/headless_backend.h"
#include "ui/messages.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

namespace {

// Stands at namespace scope so that the captureless hook in open_window can count into it. Only
// SetUp and the loop over the shutdown paths set it back to zero; opening another window does not.
int saves = 0;

class DesktopWindowTest : public RegistryFileTest {
protected:
    void SetUp() override {
        RegistryFileTest::SetUp();
        use_headless_backend();
        saves = 0;
        // A window acts on these flags while it opens, so a value left by another test would bring
        // up message boxes that the next one does not expect.
        first_run_browse = first_run_account = false;
        set_linked(false);
        setenv("AMBRELLE_OPENER", programs.make("opener", 0).c_str(), 1);
    }
    void TearDown() override {
        // Still set unless the test closed the window itself; close_window clears the pointer, so
        // a window is not destroyed twice.
        if (window) destroy_dialog(window);
        unsetenv("AMBRELLE_OPENER");
        set_linked(false);
        RegistryFileTest::TearDown();
    }
    // Writes the settings and opens the main window as the program does.
    void open_window(const std::string& extra = "", WindowPlacement* placement = nullptr) {
        // Every opening takes a new port, so after several openings the member holds only the last
        // one.
        port = e2e::free_loopback_port();
        char text[600];
        // Registry dwords are written as eight hex digits: port 8080 becomes 00001f90. The extra
        // text lands under the same key, so it must consist of whole lines that end in a newline.
        // The text is cut at 599 characters, which the folder path and the extra lines have to fit
        // into.
        std::snprintf(text, sizeof text,
                      "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n\"WSPort\"=dword:%08x\n"
                      "\"NumWSThreads\"=dword:00000002\n\"StartServerAtStartup\"=dword:00000000\n\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000005\n"
                      "\"DocRoot\"=\"%s/\"\n\"ServiceHost\"=\"network.ambrelle.example\"\n%s",
                      port, folder.c_str(), extra.c_str());
        write_file(text);
        // Set before the window is created, because the stored position is already applied when
        // create_dialog returns.
        set_main_window_hooks(MainWindowHooks{placement, nullptr, [] { ++saves; }});
        window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
        ASSERT_NE(window, nullptr);
    }
    void close_window() {
        destroy_dialog(window);
        window = nullptr;
    }
    // Gives an empty list when no menu has been shown, so that a comparison fails with a readable
    // message instead of calling back() on an empty vector.
    std::vector<std::string> last_menu() {
        auto menus = shown_menus();
        return menus.empty() ? std::vector<std::string>() : menus.back().texts;
    }

    Window* window = nullptr;
    int port = 0;
    FakePrograms programs;
};

TEST_F(DesktopWindowTest, NormalStartShowsOnlyTheTrayIcon) {
    open_window();
    const WindowState& state = window_state(window);
    EXPECT_FALSE(is_window_visible(window));
    EXPECT_TRUE(state.has_tray_icon);
    EXPECT_EQ(state.tray_icon, 106);
    EXPECT_EQ(state.tray_tip, "Ambrelle 1.05");
    EXPECT_EQ(state.tray_callback, WMU_TRAY);
    EXPECT_EQ(window_caption(window), "Ambrelle 1.05");
    EXPECT_FALSE(is_control_enabled(window, control_browse));
    EXPECT_EQ(control_text(window, main_network_status),
              "You have not specified your Ambrelle Network\ninfo in the Ambrelle Network setup.\n\n"
              "Press the \"Setup\" button to do it now.");
    // These two compare the whole drawing history, so a second drawing would fail as well. For the
    // server picture only the last drawing counts.
    EXPECT_EQ(drawn_pictures(window, main_link_picture), std::vector<int>{135});
    EXPECT_EQ(drawn_pictures(window, control_hit_picture), std::vector<int>{137});
    EXPECT_EQ(drawn_pictures(window, place_server_picture).back(), 135);

    // The tray icon reports through the callback message checked above, with the mouse message as
    // the last argument.
    post_message(window, WMU_TRAY, 0, WM_LBUTTONDOWN);
    dispatch_pending_messages();
    EXPECT_TRUE(is_window_visible(window));
    press_escape(window);  // hides; the program goes on
    EXPECT_FALSE(is_window_visible(window));
    EXPECT_FALSE(take_loop_quit());
    post_message(window, WMU_TRAY, 0, 512);  // a mouse move is ignored
    dispatch_pending_messages();
    EXPECT_FALSE(is_window_visible(window));
    EXPECT_TRUE(shown_menus().empty());
}

TEST_F(DesktopWindowTest, TrayMenuFollowsTheStatesAndItsChoiceArrivesAsACommand) {
    open_window();
    post_message(window, WMU_TRAY, 0, WM_RBUTTONDOWN);
    dispatch_pending_messages();
    EXPECT_EQ(last_menu(), (std::vector<std::string>{"Link to the Ambrelle Network", "Start webserver", "About...",
                                                      "Uninstall", "", "Show window", "Exit Ambrelle"}));
    // The commands run parallel to the texts: the separator, an empty text, has command 0, and
    // index 5 is the entry that changes between show (1125) and hide (1124).
    EXPECT_EQ(shown_menus().back().commands, (std::vector<int>{6, 4, 1128, 1127, 0, 1125, 1126}));

    set_linked(true);
    // The choices are used up one for each menu shown: 4 for the first and 1125 for the second.
    // The third menu is shown only to read its texts.
    choose_menu_items({4, 1125});
    show_tray_menu(window);  // Start webserver
    dispatch_pending_messages();
    ASSERT_TRUE(server_running) << control_text(window, control_server_status);
    EXPECT_TRUE(is_control_enabled(window, control_browse));
    show_tray_menu(window);  // Show window
    dispatch_pending_messages();
    EXPECT_TRUE(is_window_visible(window));
    show_tray_menu(window);
    EXPECT_EQ(last_menu(), (std::vector<std::string>{"Unlink from the Ambrelle Network", "Stop webserver", "About...",
                                                      "Uninstall", "", "Hide window", "Exit Ambrelle"}));
    EXPECT_EQ(shown_menus().back().commands[5], 1124);
}

TEST_F(DesktopWindowTest, ExitAsksUnlessToldNotToAndShutsDownOnce) {
    open_window("\"AskBeforeClosing\"=dword:00000001\n");
    ASSERT_EQ(server_config.AskBeforeClosing, 1u);
    // The script has to be in place before the command is sent, since the question is answered
    // while that call is still running.
    play_dialog(125, [](Window* question) {
        click(question, control_dont_ask_again);
        click(question, IDNO);
    });
    send_message(window, WM_COMMAND, 40007, 0);
    EXPECT_FALSE(take_loop_quit());
    // The tick is kept although the answer was No: the program goes on, but the next exit will not
    // ask.
    EXPECT_EQ(server_config.AskBeforeClosing, 0u);
    EXPECT_EQ(opened_dialogs().size(), 1u);

    send_message(window, WM_COMMAND, 1126, 0);  // now without the question
    EXPECT_TRUE(take_loop_quit());
    EXPECT_EQ(opened_dialogs().size(), 1u);
    // Leaving the message loop does not save by itself on this path; the settings are saved when
    // the window is destroyed.
    EXPECT_EQ(saves, 0);
    close_window();
    EXPECT_EQ(saves, 1);
}

// Shutdown can begin with the program's own message, with the end of the session or with the
// destruction of the window. In the first two cases the count is 1 before the window closes and
// must stay 1 through the late request and the destruction. In the third it goes from 0 to 1
// inside close_window, which is why that round sends nothing.
TEST_F(DesktopWindowTest, ShutdownRunsOnceOnEveryPath) {
    for (unsigned message : {WMU_SHUTDOWN, WM_ENDSESSION, WM_DESTROY}) {
        open_window();
        if (message == WMU_SHUTDOWN) send_message(window, WMU_SHUTDOWN, 1, 0);
        if (message == WM_ENDSESSION) {
            post_message(window, WM_ENDSESSION, 1, 0);
            dispatch_pending_messages();
        }
        if (message != WM_DESTROY) {
            EXPECT_TRUE(take_loop_quit()) << message;
            EXPECT_EQ(saves, 1) << message;
            EXPECT_FALSE(window_state(window).has_tray_icon) << message;
            send_message(window, WMU_SHUTDOWN, 0, 0);  // a late second request changes nothing
        }
        close_window();
        EXPECT_EQ(saves, 1) << message;
        saves = 0;
    }
}

TEST_F(DesktopWindowTest, BrowseOpensTheLocalOrThePublicAddress) {
    open_window();
    // Changed in memory after the opening, which reads the settings file. The command is sent
    // straight to the window, so it arrives even though the Browse button is disabled while the
    // server is stopped.
    server_config.WSPort = 81;
    send_message(window, WM_COMMAND, control_browse, 0);
    server_config.WSPort = 80;
    send_message(window, WM_COMMAND, control_browse, 0);
    set_linked(true);
    std::snprintf(server_config.Membername, sizeof server_config.Membername, "alice");
    send_message(window, WM_COMMAND, control_browse, 0);
    // The calls come back in order, one to a line, so one comparison covers all three: port 81 is
    // spelled out, port 80 is left out, and a linked member gets the public address.
    EXPECT_EQ(programs.calls("opener"),
              "http://localhost:81/\nhttp://localhost/\n" + std::string("http://network.ambrelle.example/") + "alice\n");
}

// A phone on the same network needs the machine's own address, with the port the server listens on.
TEST_F(DesktopWindowTest, NetworkAddressShowsWhileTheServerRuns) {
    open_window();
    EXPECT_EQ(control_text(window, control_lan_address), "");
    send_message(window, WM_COMMAND, control_start_stop, 0);
    ASSERT_TRUE(server_running) << control_text(window, control_server_status);
    std::vector<std::string> addresses = lan_addresses();
    std::string expected;
    if (!addresses.empty()) {
        const std::string& first = addresses.front();
        // An address with a colon in it is IPv6 and needs brackets in a URL, or its colons could
        // not be told from the one before the port.
        std::string host = first.find(':') == std::string::npos ? first : "[" + first + "]";
        expected = "http://" + host + ":" + std::to_string(port) + "/";
    } else {
        std::printf("this machine has no network address besides loopback: the field stays empty\n");
    }
    EXPECT_EQ(control_text(window, control_lan_address), expected);
    // A port changed in the settings applies from the next start; until then the old one answers.
    server_config.WSPort = static_cast<uint32_t>(port + 1);
    // Without this refresh the field could keep its old text merely because nothing had rewritten
    // it.
    refresh_server_status(window, true);
    EXPECT_EQ(control_text(window, control_lan_address), expected);
    send_message(window, WM_COMMAND, control_start_stop, 0);
    ASSERT_FALSE(server_running);
    EXPECT_EQ(control_text(window, control_lan_address), "");
}

TEST_F(DesktopWindowTest, WorkerCountsStayWithinTheirBoundsAndFirstLinkMessages) {
    open_window();
    auto count = [&] { return control_text(window, control_active_threads); };
    // Three busy messages against two worker threads stop at 2; the three idle ones then go 2, 1,
    // 0, 0 and not below zero.
    for (int i = 0; i < 3; ++i) post_message(window, WMU_WORKER_BUSY, 0, 0);
    dispatch_pending_messages();
    EXPECT_EQ(count(), "2");  // NumWSThreads
    for (int i = 0; i < 3; ++i) post_message(window, WMU_WORKER_IDLE, 0, 0);
    dispatch_pending_messages();
    EXPECT_EQ(count(), "0");
    // Blanked so that a rewritten "0" can be told from one left standing.
    set_control_text(window, control_active_threads, "");
    post_message(window, WMU_WORKER_IDLE, 0, 0);
    dispatch_pending_messages();
    EXPECT_EQ(count(), "0");  // rewritten even when nothing changed

    // With first_run_browse off, both messages must pass without a box or a browser.
    post_message(window, WMU_FIRST_LINK_DONE, 0, 0);
    post_message(window, WMU_FIRST_LINK_FAILED, 0, 0);
    dispatch_pending_messages();
    EXPECT_TRUE(shown_message_boxes().empty());
    EXPECT_EQ(programs.calls("opener", false), "");

    first_run_browse = true;
    std::snprintf(server_config.Membername, sizeof server_config.Membername, "bob");
    post_message(window, WMU_FIRST_LINK_FAILED, 0, 0);
    dispatch_pending_messages();
    // A failed first link keeps the flag, so a later success still opens the member's page; that
    // success then clears it.
    EXPECT_TRUE(first_run_browse);
    ASSERT_EQ(shown_message_boxes().size(), 1u);
    EXPECT_EQ(shown_message_boxes()[0].title, "First Time Link Error");
    EXPECT_EQ(shown_message_boxes()[0].style, MB_OK | MB_ICONWARNING);
    post_message(window, WMU_FIRST_LINK_DONE, 0, 0);
    dispatch_pending_messages();
    EXPECT_FALSE(first_run_browse);
    EXPECT_EQ(programs.calls("opener"), std::string("http://network.ambrelle.example/") + "bob\n");
}

// An auto-reset event holds at most one pending signal, so sets that arrive before the waiter
// takes the last one merge. Of the 50, one can be taken at once and the others collapse into one
// more, which gives one or two flashes. Picture 138 is the flash and 137 the resting state.
TEST_F(DesktopWindowTest, FiftyHitsGiveAtMostTwoFlashes) {
    open_window();
    AutoResetEvent* hit = find_event("hitWS");
    ASSERT_NE(hit, nullptr);
    for (int i = 0; i < 50; ++i) event_set(hit);
    // Long enough for a second flash to end as well, since the last picture drawn must be the
    // resting one.
    std::this_thread::sleep_for(std::chrono::milliseconds(450));
    std::vector<int> drawn = drawn_pictures(window, control_hit_picture);
    long flashes = std::count(drawn.begin(), drawn.end(), 138);
    EXPECT_GE(flashes, 1);
    EXPECT_LE(flashes, 2);
    EXPECT_EQ(drawn.back(), 137);
}

TEST_F(DesktopWindowTest, WithoutTrayTheWindowShowsAndClosingMinimises) {
    // Must come before the opening, because the window is expected to be visible as soon as it
    // exists. Escape then minimises it: with no tray icon, a hidden window could not be brought
    // back from there.
    set_headless_tray_available(false);
    open_window();
    EXPECT_TRUE(is_window_visible(window));
    press_escape(window);
    EXPECT_TRUE(is_window_visible(window));
    EXPECT_TRUE(is_window_minimized(window));
}

TEST_F(DesktopWindowTest, AWindowClosedAtOnceNeverStartsTheServer) {
    // The server's control thread may look for its events only after the window has closed them;
    // it must then end instead of starting a pool that nobody asked for.
    for (int round = 0; round < 50; ++round) {
        open_window();
        close_window();
    }
    // Gives control threads that are still starting the time to do the wrong thing before the port
    // is tried. A refused connection, a negative result, is the outcome wanted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    int s = e2e::connect_loopback(port);
    EXPECT_LT(s, 0) << "something listens on the port of a window that never started its server";
    if (s >= 0) close(s);
}

TEST_F(DesktopWindowTest, MenuCommandsOfTheServiceAndTellAFriend) {
    open_window();
    std::string host = server_config.ServiceHost;
    // One answer for each command that asks: 40014 yes, 40018 yes, 40018 no, help yes. Command
    // 40017 asks nothing, so four boxes give three pages, and the two mails follow without a box.
    answer_message_boxes({IDYES, IDYES, IDNO, IDYES});
    send_message(window, WM_COMMAND, 40014, 0);
    send_message(window, WM_COMMAND, 40018, 0);
    send_message(window, WM_COMMAND, 40018, 0);  // declined
    send_message(window, WM_HELP, 0, 0);
    send_message(window, WM_COMMAND, 40017, 0);
    std::snprintf(server_config.Membername, sizeof server_config.Membername, "carol");
    send_message(window, WM_COMMAND, 40017, 0);
    EXPECT_EQ(programs.calls("opener"),
              "http://" + host + "/manageaccount.html\nhttp://" + host + "/\nhttp://" + host + "/serverhelp/main\n" +
                  "mailto:yourfriend?subject=Check out Ambrelle!&body=I've got a website running on my PC!  You can "
                  "have a website on your PC for free too, just check out http://" + host + "/\n" +
                  "mailto:yourfriend?subject=Check out my website...&body=I've got a website running on my PC! You "
                  "can browse it at http://" + host + "/carol.  You can have a website on your PC for free "
                  "too, just check out http://" + host + "/\n");
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 4u);
    EXPECT_EQ(boxes[0].title, "Manage Your Ambrelle Account");
    EXPECT_EQ(boxes[1].title, "Visit Ambrelle");

    // The variable is replaced while the window is open, so the next launch already meets the
    // failing program. Its error is the fifth box, after the four questions.
    setenv("AMBRELLE_OPENER", programs.make("failing-opener", 3).c_str(), 1);
    send_message(window, WM_COMMAND, 40017, 0);
    boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[4].text, "Unable to locate your default email application");
    EXPECT_EQ(boxes[4].title, "Tell A Friend Error");
}

// The left edge 300 is written as 0000012c and the top 00000064 is 100. With 5000 the window would
// lie off the screen, and then both values are dropped: the top becomes 0 too, although 100 alone
// would fit.
TEST_F(DesktopWindowTest, StoredPositionIsRestoredAndAnOffScreenOneIsNot) {
    for (int stored_left : {300, 5000}) {
        WindowPlacement placement{};
        set_window_placement_record(&placement);
        char extra[80];
        std::snprintf(extra, sizeof extra, "\"WindowX\"=dword:%08x\n\"WindowY\"=dword:00000064\n", stored_left);
        open_window(extra, &placement);
        // Starts at -1, which neither case expects, so a call that wrote nothing would fail.
        int left = -1, top = -1;
        window_position(window, &left, &top);
        EXPECT_EQ(left, stored_left == 300 ? 300 : 0) << stored_left;
        EXPECT_EQ(top, stored_left == 300 ? 100 : 0) << stored_left;
        close_window();
        // The record points to a local of this round, so it is cleared after the window is gone
        // and before that local ends.
        set_window_placement_record(nullptr);
    }
}

TEST_F(DesktopWindowTest, FirstStartWithoutMemberOffersTheLocalWebsite) {
    // The flag and the answer are both set before the opening, because the question comes up while
    // the window is being created. The settings hold no member name and have StartServerAtStartup
    // off, so it is the first-run path that starts the server and opens the local address.
    first_run_browse = true;
    answer_message_boxes({IDYES});
    open_window();
    EXPECT_TRUE(server_running);
    EXPECT_TRUE(is_window_visible(window));
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Since you haven't created your member account\nyou can't link to the Ambrelle Network.\n\n"
              "Do you want to browse your website locally?");
    EXPECT_EQ(boxes[0].title, "First Time User");
    EXPECT_EQ(programs.calls("opener"), "http://localhost:" + std::to_string(port) + "/\n");
}

}  // namespace
