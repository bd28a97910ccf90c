// The real desktop windows on a private X display: they are built, their texts are read back from
// the widgets, and screenshots are saved under the build folder (desktop-screens/).
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "core/link_state.h"
#include "core/server_config.h"
#include "network/link_exchange.h"
#include "platform/registry_store.h"
#include "server/server_lifecycle.h"
#include "shell/small_dialogs.h"
#include "shell/desktop_window.h"
#include "shell/dialog_layouts.h"
#include "shell/dialup_watcher.h"
#include "shell/main_window.h"
#include "support/e2e.h"
#include "support/fake_programs.h"
#include "support/test_display.h"
#include "ui/headless_backend.h"
#include "ui/progress_window.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"
#include "ui/messages.h"
#include "ui/wx/testing/screen_capture.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

// Sent by the worker thread further down and counted in worker_dialog_proc, to show that messages
// from another thread reach the dialog.
constexpr unsigned WM_USER_REPORT = 5000;

// Opens the test display with a running tray host before each test and makes its backend the
// current one, so the same toolkit calls as in the headless tests now act on real widgets. Scripts
// given to play_next_modal must be registered before the call that opens the window, because that
// call does not return until the window is closed.
class DesktopScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { screens = test_screens_folder(); }
    void SetUp() override {
        // Skipping inside SetUp also keeps the test body from running, so no test has to check for
        // the display itself.
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the real desktop windows are not tested";
        // Each test finds the tray host running, whatever the one before did with it.
        backend = open_test_display(TrayHost::running);
        // A fatal failure here returns from SetUp and GoogleTest then leaves out the test body, so
        // a null backend is never installed.
        ASSERT_NE(backend, nullptr) << "the toolkit could not open the test display";
        set_ui_backend(backend);
        // The test body runs on this same thread, where it creates the windows and pumps their
        // events.
        become_ui_thread();
    }
    // Returns a temporary string, so a c_str() taken from it is valid only within the same full
    // expression, as in the calls to save_screenshot.
    static std::string shot(const char* name) { return (screens / name).string(); }

    static inline UiBackend* backend = nullptr;
    static inline std::filesystem::path screens;
};

// Lets the toolkit run until `done` is true or about timeout_ms passed.
bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    // The condition is checked before each slice of 20 ms and once more at the end, so a timeout
    // of 3000 allows at most 150 slices and a change during the last one still counts. The
    // condition can be called again after it was true, so it must not have side effects that
    // matter.
    for (int waited = 0; waited < timeout_ms && !done(); waited += 20) pump_wx_events(20);
    return done();
}

TEST_F(DesktopScreenTest, YesNoBoxesAnswerNoToEscapeAndTheCloseBoxAndCarryTheProgramIcon) {
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "Escape" : "close box");
        bool has_icon = false, acted = false;
        int width = 0, height = 0;
        // Shared and not a plain local, because the delayed callback below can run about three
        // seconds later, when this round of the loop and its variables are gone.
        auto answered = std::make_shared<bool>(false);
        // The window argument goes unnamed because a message box has no Window of its own; the box
        // is reached through the functions for the open message box.
        play_next_modal(300, [&, answered](Window*) {
            has_icon = open_message_box_icon(&width, &height);
            acted = escape ? press_key_on_screen(nullptr, "Escape") : close_open_message_box();
            // A box the key left open is answered OK after a while: the test fails instead of hanging.
            run_later(3000, [answered] {
                // The flag is set as soon as message_box returns. Without this check the late
                // callback could answer a different box, such as the one from the second round.
                if (!*answered) answer_open_message_box(IDOK);
            });
        });
        int answer = message_box(nullptr, "Do you want to read the help?", "Online Help", MB_YESNO | MB_ICONQUESTION);
        *answered = true;
        EXPECT_TRUE(acted);
        // The rescue answer is IDOK, so a box that ignored the key or the close button fails here
        // and cannot pass for a No.
        EXPECT_EQ(answer, IDNO);
        EXPECT_TRUE(has_icon);
        EXPECT_GT(width, 0);
        EXPECT_GT(height, 0);
    }
}

TEST_F(DesktopScreenTest, AboutBoxShowsItsTextsOnScreen) {
    std::string version, released, widget_kind;
    bool saved = false;
    play_next_modal(300, [&](Window* box) {
        version = control_text(box, control_about_version);
        released = control_text(box, control_about_released);
        // The class name of the widget shows that the text is a real wxWidgets control and not
        // only an entry in the window's stored state.
        widget_kind = wx_widget_class(box, control_about_version);
        // The picture has to be taken before the click, which ends the box.
        saved = save_screenshot(box, shot("about-box.png").c_str());
        click(box, IDCANCEL);
    });
    EXPECT_EQ(show_about_box(nullptr), 0);
    EXPECT_EQ(version, "Ambrelle Webserver (version 1.05)");
    EXPECT_EQ(released, "Released on December 3, 1999");
    EXPECT_EQ(widget_kind, "wxStaticText");
    EXPECT_TRUE(saved);
    // A lower bound only, to catch an empty or nearly empty picture file without depending on
    // fonts or compression.
    EXPECT_GT(std::filesystem::file_size(shot("about-box.png")), 1000u);
}

TEST_F(DesktopScreenTest, ExitQuestionEndsOnlyWithYesOrNo) {
    server_config.AskBeforeClosing = 1;
    bool saved = false, still_open = false;
    std::string caption;
    int focused = 0, default_button = 0;
    play_next_modal(300, [&](Window* question) {
        caption = window_caption(question);
        // The window manager hands the focus over a moment after the window shows, later on a busy
        // machine.
        pump_until([&] { return focused_control(question) == 6; }, 3000);
        focused = focused_control(question);
        default_button = default_control(question);
        press_escape(question);
        still_open = true;
        click(question, control_dont_ask_again);
        saved = save_screenshot(question, shot("exit-question.png").c_str());
        click(question, IDNO);
    });
    EXPECT_EQ(ask_exit_question(nullptr), 0);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(saved);
    EXPECT_EQ(caption, "Exit from Ambrelle?");
    // Answering No keeps the program open, yet the tick is still stored.
    EXPECT_EQ(server_config.AskBeforeClosing, 0u);
    // "Yes" is the default button and has the focus, so Return answers Yes.
    EXPECT_EQ(default_button, 6);
    EXPECT_EQ(focused, 6);
}

// The main window of the program over a fresh site's settings, its server running on `port`.
Window* open_main_window(const e2e::Site& site, int port) {
    site.write_settings(e2e::default_settings(site, port).set("MajorVersion", 1).set("MinorVersion", 5));
    registry_set_file_path(site.registry_path.c_str());
    return create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
}

// "Tell A Friend!" is a command on the menu bar itself: it writes the mail and leaves no menu open
// that would take the next click away from the window.
TEST_F(DesktopScreenTest, TellAFriendLeavesTheNextClickToTheWindow) {
    FakePrograms programs;
    setenv("AMBRELLE_OPENER", programs.make("opener", 0).c_str(), 1);
    e2e::Site site;
    int port = e2e::free_loopback_port();
    Window* window = open_main_window(site, port);
    ASSERT_NE(window, nullptr);
    show_window(window, ShowCommand::normal);
    pump_wx_events(300);
    auto opened = [&](size_t count) {
        return pump_until(
            [&] {
                std::string calls = programs.calls("opener", false);
                return static_cast<size_t>(std::count(calls.begin(), calls.end(), '\n')) >= count;
            },
            5000);
    };
    ASSERT_TRUE(click_menu_bar_item(window, 2));  // File, Account Manager, Tell A Friend!
    ASSERT_TRUE(opened(1));
    EXPECT_EQ(programs.calls("opener").rfind("mailto:yourfriend?", 0), 0u);
    // The very next click is the window's: Browse opens the website.
    ASSERT_TRUE(click_control(window, control_browse, 50, 50));
    EXPECT_TRUE(opened(2));
    EXPECT_NE(programs.calls("opener").find("\nhttp://localhost:" + std::to_string(port) + "/\n"), std::string::npos)
        << programs.calls("opener");
    EXPECT_FALSE(window_menu_open(window));
    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
    unsetenv("AMBRELLE_OPENER");
    pump_wx_events(100);
}

// A dial-up connection that went away while linked: the warning in the network status text, the
// not-linked picture, and the Link button still reading "Unlink".
bool screen_connected = false;

TEST_F(DesktopScreenTest, LostDialupConnectionWarningOnScreen) {
    e2e::Site site;
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port())
                            .set("StartServerAtStartup", 0u)
                            .set("CheckinAtConnect", 1u)
                            .set("MajorVersion", 1)
                            .set("MinorVersion", 5));
    registry_set_file_path(site.registry_path.c_str());
    set_linked(true);
    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    show_window(window, ShowCommand::normal);
    set_control_text(window, main_link_button, "Unlink");  // as the link exchange left it
    DialupWatcherCalls calls = dialup_program_calls();
    calls.connected = [] { return screen_connected ? 1 : 0; };
    calls.link_network = [](Window*, int) {};
    calls.is_linked = is_linked;
    calls.forget_network_link = [] { set_linked(false); };
    DialupWatcher watcher{window, calls, false};
    screen_connected = true;
    dialup_watcher_pass(&watcher);
    screen_connected = false;
    dialup_watcher_pass(&watcher);
    pump_wx_events(300);
    EXPECT_FALSE(is_linked());
    EXPECT_EQ(control_text(window, main_network_status),
              "You did not \"unlink\" before disconnecting!\n\nYou should press the \"Unlink\" button so\n"
              "that people know you are offline!");
    EXPECT_EQ(control_text(window, main_link_button), "Unlink");
    EXPECT_TRUE(save_screenshot(window, shot("lost-dialup-connection.png").c_str()));
    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
    pump_wx_events(100);
}

// Both pages of a sheet are built from this one layout, so control 300 exists twice and has to be
// looked up through its page and not through the sheet.
const ControlLayout sheet_page_controls[] = {
    {300, ControlKind::check_box, "Start the webserver at startup", 10, 10, 150, 10, true},
    {301, ControlKind::edit, "", 10, 30, 150, 12},
};
const DialogLayout sheet_page_layout = {990, "General", 220, 120, sheet_page_controls, std::size(sheet_page_controls)};
// Counts the apply notices of both pages together, so a test sets it to 0 before opening its
// sheet.
int sheet_applies = 0;

// Plays the part of a settings page: a command from the check box tells the sheet that something
// changed, and page_apply is counted. The control number is in the low 16 bits of wparam, hence
// the mask.
intptr_t sheet_page_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (message == WM_COMMAND && (wparam & 0xFFFF) == 300) sheet_page_changed(page);
    if (message == WM_NOTIFY && wparam == page_apply) ++sheet_applies;
    return 0;
}

TEST_F(DesktopScreenTest, PropertySheetShowsItsPagesAndButtons) {
    const SheetPage pages[] = {{&sheet_page_layout, sheet_page_proc, nullptr, "General"},
                               {&sheet_page_layout, sheet_page_proc, nullptr, "Logging"}};
    sheet_applies = 0;
    bool saved = false, apply_after_change = false;
    std::string kind;
    play_next_modal(300, [&](Window* sheet) {
        Window* page = sheet_page_window(sheet, 0);
        kind = wx_widget_class(page, 300);
        click(page, 300);
        // The Apply button depends on sheet_page_changed, so this shows that the click travelled
        // from the widget through the page's procedure back to the sheet.
        apply_after_change = is_sheet_button_enabled(sheet, sheet_button_apply);
        saved = save_screenshot(sheet, shot("property-sheet.png").c_str());
        // Opens the second page as well, so that both pages have been shown when OK is pressed.
        sheet_select_page(sheet, 1);
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(property_sheet(nullptr, 990, "Webserver Options", pages, 2, false), 1);
    EXPECT_EQ(kind, "wxCheckBox");
    EXPECT_TRUE(apply_after_change);
    EXPECT_TRUE(saved);
    // OK notifies each page once, 1 + 1 = 2, although only the check box on the first was clicked.
    EXPECT_EQ(sheet_applies, 2);
}

TEST_F(DesktopScreenTest, MainWindowTrayMenuAndPicturesOnScreen) {
    e2e::Site site;
    int port = e2e::free_loopback_port();
    Window* window = open_main_window(site, port);
    ASSERT_NE(window, nullptr);
    pump_wx_events(300);
    EXPECT_FALSE(is_window_visible(window));
    ASSERT_TRUE(server_running) << control_text(window, control_server_status);

    if (has_system_tray()) {
        EXPECT_TRUE(window_state(window).has_tray_icon);
        std::string texts;
        bool saved = false;
        play_next_modal(400, [&](Window*) {
            open_popup_menu_texts(&texts);
            saved = save_screenshot(nullptr, shot("tray-menu.png").c_str());
            close_popup_menu();
        });
        show_tray_menu(window);
        EXPECT_EQ(texts, "Link to the Ambrelle Network\nStop webserver\nAbout...\nUninstall\n\nShow window\nExit Ambrelle");
        EXPECT_TRUE(saved);
    } else {
        std::printf("no tray host on the test display: the tray menu is not shown\n");
    }

    post_message(window, WMU_TRAY, 0, 513);  // a left click on the tray icon
    pump_wx_events(300);
    EXPECT_TRUE(is_window_visible(window));
    EXPECT_TRUE(save_screenshot(window, shot("main-window.png").c_str()));
    struct Expected {
        int control;
        const char* text;
    };
    const Expected texts[] = {{6, "Link"}, {7, "Setup..."}, {1101, "Browse..."}, {5, "Options..."},
                              {1099, "View Log..."}, {4, "Stop"}, {1147, "Running..."}, {1094, "0"}};
    for (const Expected& e : texts) EXPECT_EQ(control_text(window, e.control), e.text) << e.control;
    EXPECT_EQ(wx_widget_class(window, 4), "wxButton");
    EXPECT_TRUE(is_control_enabled(window, control_browse));
    EXPECT_NE(control_text(window, main_network_status).find("Press the \"Setup\" button"), std::string::npos);

    // The server picture sits at its place with a dark frame one pixel outside it (the pen is black;
    // the toolkit's drawing may round it a little).
    int x = 0, y = 0, width = 0, height = 0;
    ASSERT_TRUE(place_screen_rect(window, place_server_picture, &x, &y, &width, &height));
    std::vector<unsigned char> rgb;
    ASSERT_TRUE(capture_screen_rgb(x - 1, y - 1, 52, 52, &rgb));
    auto pixel = [&](int column, int row) {
        size_t at = (static_cast<size_t>(row) * 52 + static_cast<size_t>(column)) * 3;
        return (rgb[at] << 16) | (rgb[at + 1] << 8) | rgb[at + 2];
    };
    auto dark = [](int p) { return ((p >> 16) & 0xFF) < 0x20 && ((p >> 8) & 0xFF) < 0x20 && (p & 0xFF) < 0x20; };
    for (int i = 0; i < 52; ++i) {
        EXPECT_TRUE(dark(pixel(i, 0))) << i;
        EXPECT_TRUE(dark(pixel(0, i))) << i;
        EXPECT_TRUE(dark(pixel(i, 51))) << i;
        EXPECT_TRUE(dark(pixel(51, i))) << i;
    }
    EXPECT_EQ(pixel(1, 1), 0xC0C0C0);  // the picture's own grey corner

    // "Account Manager" is a command on the menu bar itself: clicking it asks its question.
    bool asked = false;
    play_next_modal(300, [&](Window* box) {
        asked = box == nullptr;
        answer_open_message_box(IDNO);
    });
    EXPECT_TRUE(click_in_window(window, 100, -12));
    pump_wx_events(1500);
    EXPECT_TRUE(asked);

    // Escape that closes an open menu of the window closes only the menu.
    EXPECT_TRUE(click_in_window(window, 12, -12));  // "File"
    EXPECT_TRUE(pump_until([&] { return window_menu_open(window); }, 3000));
    EXPECT_TRUE(press_key_on_screen(window, "Escape"));
    EXPECT_TRUE(pump_until([&] { return !window_menu_open(window); }, 3000));
    pump_wx_events(200);
    EXPECT_TRUE(is_window_visible(window));

    // Every status text fits its field.
    struct Status {
        int control;
        const char* text;
    };
    const Status statuses[] = {
        {control_server_status, "Another webserver is running on our port!"},
        {control_server_status, "Port needs administrator rights!"},
        {control_server_status, "Settings damaged: not started"},
        {control_started_at, "12:59:59 PM 12/31/2099"},
        {control_last_request, "12:59:59 PM 12/31/2099"},
        {control_bytes_sent, "18,446,744,073,709,551,615"},
        {control_total_hits, "4,294,967,295"},
        {control_lan_address, "http://255.255.255.255:65535/"},
        {control_lan_address, "http://[dddd:dddd:dddd:dddd:dddd:dddd:dddd:dddd]:65535/"},
        {main_network_status, "You did not \"unlink\" before exiting last time!\n\nYou should press the \"Link\" button to\n"
                                 "insure you are correctly linked to the Network!"},
        {main_network_status, "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n"
                                 "http://members.ambrelle.example/abcdefghijklmnopqrst"},
    };
    for (const Status& status : statuses) {
        set_control_text(window, status.control, status.text);
        int need_width = 0, need_height = 0, width = 0, height = 0;
        EXPECT_TRUE(control_text_fits(window, status.control, &need_width, &need_height, &width, &height))
            << status.text << ": needs " << need_width << "x" << need_height << ", has " << width << "x" << height;
    }
    EXPECT_TRUE(save_screenshot(window, shot("main-window-long-status.png").c_str()));
    refresh_network_status(window);

    // Escape hides it again; the server keeps running.
    press_escape(window);
    pump_wx_events(100);
    EXPECT_FALSE(is_window_visible(window));
    send_message(window, WMU_SHUTDOWN, 1, 0);
    EXPECT_FALSE(server_running);
    EXPECT_FALSE(window_state(window).has_tray_icon);
    destroy_dialog(window);
    pump_wx_events(100);
}

// Sets the buttons each time a page becomes active, so they follow the user forwards and
// backwards. The page at index 1 is recognised by comparing window pointers, which ties this
// procedure to wizards of two pages.
intptr_t wizard_page_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    // The second page is the last: it offers Finish.
    if (message == WM_NOTIFY && wparam == page_set_active)
        set_wizard_buttons(page, sheet_page_window(page_sheet(page), 1) == page ? wizard_back | wizard_finish : wizard_next);
    return 0;
}

TEST_F(DesktopScreenTest, WizardShowsTheTitleOfEachPage) {
    const SheetPage pages[] = {{&sheet_page_layout, wizard_page_proc, nullptr, "Welcome to Ambrelle"},
                               {&sheet_page_layout, wizard_page_proc, nullptr, "Your Website Folder"}};
    std::string first, second;
    bool saved = false;
    play_next_modal(300, [&](Window* wizard) {
        first = wizard_page_title(wizard);
        // Depends on the page procedure having enabled Next when the first page became active. The
        // title is read straight afterwards without pumping, so the page change has to happen
        // within this call.
        sheet_press(wizard, sheet_button_next);
        second = wizard_page_title(wizard);
        saved = save_screenshot(wizard, shot("wizard-page.png").c_str());
        sheet_press(wizard, sheet_button_finish);
    });
    // The last argument asks for the wizard form, and Finish gives the same result 1 as OK does in
    // a plain sheet.
    EXPECT_EQ(property_sheet(nullptr, 992, "Install Ambrelle", pages, 2, true), 1);
    EXPECT_EQ(first, "Welcome to Ambrelle");
    EXPECT_EQ(second, "Your Website Folder");
    EXPECT_TRUE(saved);
}

// A modal dialog of the toolkit runs until another thread ends it, and the progress window stays
// on screen with the text its work sets from its own thread.
const ControlLayout worker_dialog_controls[] = {{1, ControlKind::default_button, "OK", 10, 10, 50, 14, true}};
const DialogLayout worker_dialog_layout = {991, "Working", 120, 40, worker_dialog_controls, std::size(worker_dialog_controls)};
// Points to a thread object owned by the test, which must be set before the dialog opens because
// the dialog's procedure starts the thread through it.
std::thread* worker_thread = nullptr;
int worker_reports = 0;

// Starts the worker only at WM_INITDIALOG, when there is a dialog to send to. The reports are
// counted in a plain int, which relies on messages sent from the worker being handled on the
// dialog's own thread.
intptr_t worker_dialog_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    if (message == WM_INITDIALOG)
        *worker_thread = std::thread([dialog] {
            // The click on OK is posted after the last of the 20 sends has returned, so the dialog
            // cannot end while a report is still to be counted.
            for (int i = 0; i < 20; ++i) send_message(dialog, WM_USER_REPORT, 0, 0);
            post_message(dialog, WM_COMMAND, command_wparam(1, Notification::clicked), 0);
        });
    if (message == WM_USER_REPORT) ++worker_reports;
    if (message == WM_COMMAND && command_control(wparam) == 1) end_dialog(dialog, 5);
    return 0;
}

TEST_F(DesktopScreenTest, ModalDialogAndProgressWindowServeAnotherThread) {
    std::thread worker;
    worker_thread = &worker;
    worker_reports = 0;
    EXPECT_EQ(dialog_box(&worker_dialog_layout, nullptr, worker_dialog_proc, nullptr), 5);
    worker.join();
    EXPECT_EQ(worker_reports, 20);

    static std::atomic<bool> shot_taken;
    shot_taken = false;
    std::string text_seen;
    bool saved = false;
    play_next_modal(300, [&](Window* progress) {
        text_seen = control_text(progress, control_progress_text);
        saved = save_screenshot(progress, shot("progress-window-cancel.png").c_str());
        shot_taken = true;
        notify_waiters();
    });
    ProgressOptions options;
    options.caption = "Checking webserver port...";
    options.text = "Please wait a moment.";
    options.cancellable = true;
    intptr_t result = run_with_progress(options, [](ProgressTask& task) -> intptr_t {
        task.set_text("Please wait a moment.  Doing a quick check to see if the webserver port is being used...");
        // The work waits for the picture; the window keeps being painted meanwhile.
        while (!shot_taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return 3;
    });
    EXPECT_EQ(result, 3);
    EXPECT_EQ(text_seen, "Please wait a moment.  Doing a quick check to see if the webserver port is being used...");
    EXPECT_TRUE(saved);
}

// The tray host goes while the program runs and comes back later: the window shows meanwhile, so
// the program stays reachable, and the icon goes into the host that came.
TEST_F(DesktopScreenTest, TrayHostThatComesLaterGetsTheIcon) {
    if (!XvfbDisplay::tray_host_installed()) GTEST_SKIP() << "trayer is not installed";
    test_display()->start_tray_host();
    e2e::Site site;
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()).set("MajorVersion", 1).set("MinorVersion", 5));
    registry_set_file_path(site.registry_path.c_str());
    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    // Stops the test on failure, since losing and regaining the icon means nothing if it was never
    // there.
    ASSERT_TRUE(pump_until([&] { return window_state(window).has_tray_icon; }, 3000));
    EXPECT_FALSE(is_window_visible(window));

    test_display()->stop_tray_host();
    // Both conditions are waited for together, because the icon may be gone a moment before the
    // window is shown.
    EXPECT_TRUE(pump_until([&] { return !window_state(window).has_tray_icon && is_window_visible(window); }, 5000));
    EXPECT_FALSE(window_has_tray(window));

    test_display()->start_tray_host();
    EXPECT_TRUE(pump_until([&] { return window_state(window).has_tray_icon; }, 5000));
    // With the tray back, hiding the window hides it again instead of minimising it.
    press_escape(window);
    // A minimised window would not be enough here: the window has to become invisible, which is
    // right only while an icon can bring it back.
    EXPECT_TRUE(pump_until([&] { return !is_window_visible(window); }, 1000));
    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
    pump_wx_events(100);
}

}  // namespace

#endif
