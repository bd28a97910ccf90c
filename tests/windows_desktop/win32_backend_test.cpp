// The toolkit layer's guarantees on the Win32 backend, with real windows under the test's own
// display: modal loops that answer other threads, windows that went, message boxes, key filters,
// up-down buddies, lists, sheets and wizard pages, F1. The test's worker threads act on the native
// windows as a user would (keys, clicks), the layer's own calls go through the UI thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ui/win32/win32_backend.h"
#include "ui/win32/win32_parts.h"

namespace {

using K = ControlKind;

// Drives real dialogs, message boxes and sheets built from the layouts here, while layer_proc and
// page_proc note down what they are told. A dialog carries a Heard as its user data; the pages of
// a sheet share heard_pages instead. A modal call holds the test's thread in its loop, so another
// thread finds the window by its caption, acts on it and is joined before the results are
// compared. Modeless dialogs are worked directly from the test's thread and destroyed by the test.
const ControlLayout controls[] = {
    {10, K::edit, "", 5, 5, 60, 12, true},
    {11, K::up_down, "", 66, 5, 10, 12, false, false, false, 10},
    {12, K::edit, "", 5, 20, 60, 12},
    {13, K::list_box, "", 5, 35, 60, 40},
    {14, K::static_text, "", 5, 80, 60, 8},
    {20, K::radio_button, "One", 70, 35, 40, 10, true},
    {21, K::radio_button, "Two", 70, 47, 40, 10},
    {1, K::default_button, "OK", 5, 90, 40, 14},
};
const DialogLayout layout = {910, "Win32 layer", 120, 110, controls, std::size(controls)};

// 5000 lies between WM_USER (1024) and 32767, the range Windows leaves to private messages, so no
// system message has this number.
constexpr unsigned report_message = 5000;

// What a dialog's procedure has heard. The test owns it and must keep it alive as long as the
// dialog. work has to be set before the dialog is made, because WM_INITDIALOG starts it, and a
// started worker must be joined before this goes, or the std::thread destructor ends the program.
struct Heard {
    std::vector<std::pair<int, Notification>> commands;
    int reports = 0;
    int helps = 0;
    std::thread worker;
    void (*work)(Window*) = nullptr;
};

// Records what the dialog is told and ends it for two commands. Control 1 gives 42, unlike its own
// id, so a test can tell that the result came from end_dialog; IDCANCEL gives 2.
intptr_t layer_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    auto* heard = static_cast<Heard*>(window_user_data(dialog));
    if (message == WM_INITDIALOG && heard && heard->work) heard->worker = std::thread(heard->work, dialog);
    if (message == WM_COMMAND && heard) {
        heard->commands.emplace_back(command_control(wparam), command_notification(wparam));
        if (command_control(wparam) == 1) end_dialog(dialog, 42);
        if (command_control(wparam) == IDCANCEL) end_dialog(dialog, 2);
    }
    if (message == report_message && heard) ++heard->reports;
    if (message == WM_HELP && heard) ++heard->helps;
    return 0;
}

// The dialog's native window and one of its controls, asked on the UI thread.
HWND dialog_hwnd(Window* dialog) {
    // The handle travels as an intptr_t, the type that run_on_ui_thread hands back. A dialog with
    // no native window left gives null.
    return reinterpret_cast<HWND>(run_on_ui_thread([dialog] {
        auto* n = win32_backend::native(dialog);
        return reinterpret_cast<intptr_t>(n ? n->hwnd : nullptr);
    }));
}

// Waits for a top-level window of the caption (another thread's modal window).
HWND wait_for_window(const wchar_t* caption) {
    // 500 tries 20 ms apart make about ten seconds, after which the caller gets null and has to
    // check for it. The search goes by caption alone, so the tests give their windows different
    // captions. A window that exists but is not yet visible is not accepted.
    for (int i = 0; i < 500; ++i) {
        if (HWND found = FindWindowW(nullptr, caption); found && IsWindowVisible(found)) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

class Win32Layer : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the tests share one started backend.
    static void SetUpTestSuite() { ASSERT_NE(start_desktop_backend(0, nullptr), nullptr); }
};

TEST_F(Win32Layer, ModalLoopAnswersAnotherThreadUntilItEndsTheDialog) {
    Heard heard;
    // Static because work is a plain function pointer, and a lambda can become one only if it
    // captures nothing.
    static std::string read_back;
    heard.work = [](Window* dialog) {
        // Each send waits for its answer, so all 20 reports are counted before the worker goes on.
        for (int i = 0; i < 20; ++i) send_message(dialog, report_message, 0, 0);
        set_control_text(dialog, 14, "from the worker");
        read_back = control_text(dialog, 14);
        // A box from this thread opens on the UI thread, inside the dialog's loop.
        std::thread closer([] {
            if (HWND box = wait_for_window(L"Worker box")) PostMessageW(box, WM_KEYDOWN, VK_RETURN, 0);
        });
        // This call holds the worker until the box is answered, which is why a further thread has
        // to press Return.
        int answer = message_box(dialog, "Asked from a worker", "Worker box", MB_OK);
        closer.join();
        // Only IDOK leads to the click on control 1, for which layer_proc ends the dialog with 42.
        // The result of dialog_box thus shows that the worker got its answer.
        if (answer == IDOK) post_message(dialog, WM_COMMAND, command_wparam(1, Notification::clicked), 0);
    };
    EXPECT_EQ(dialog_box(&layout, nullptr, layer_proc, &heard), 42);
    heard.worker.join();
    EXPECT_EQ(heard.reports, 20);
    EXPECT_EQ(read_back, "from the worker");
}

TEST_F(Win32Layer, AWindowThatWentIsLeftAlone) {
    Heard heard;
    Window* dialog = create_dialog(&layout, nullptr, layer_proc, &heard);
    ASSERT_NE(dialog, nullptr);
    // The handle is fetched while the dialog still exists, to ask Windows about it afterwards.
    HWND hwnd = win32_backend::native(dialog)->hwnd;
    destroy_dialog(dialog);
    EXPECT_FALSE(IsWindow(hwnd));
    // Neither starting value is an expected answer, so the 0 and the empty text checked below must
    // come from the calls themselves.
    intptr_t sent = -1;
    std::string text = "unset";
    std::thread late([&] {
        post_message(dialog, WM_COMMAND, command_wparam(1, Notification::clicked), 0);
        sent = send_message(dialog, report_message, 0, 0);
        text = control_text(dialog, 14);
        draw_picture(dialog, 14, 135);
    });
    // The UI thread serves the thread's sent calls until it is done.
    std::atomic<bool> done{false};
    // Joining late on the test's thread could block for good, since late may be waiting for that
    // thread to answer. The watcher does the joining instead, and sets done before it wakes the
    // waiter, so that the condition is true when looked at again.
    std::thread watcher([&] {
        late.join();
        done = true;
        notify_waiters();
    });
    EXPECT_TRUE(wait_delivering_sent_messages([](void* d) { return static_cast<std::atomic<bool>*>(d)->load(); }, &done, 10000));
    watcher.join();
    // A click wrongly queued for the destroyed dialog would be delivered here, before the commands
    // are checked to be empty.
    dispatch_pending_messages();
    EXPECT_EQ(sent, 0);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(heard.commands.empty());
    EXPECT_EQ(heard.reports, 0);
}

TEST_F(Win32Layer, YesNoBoxAnswersNoToEscapeAndTheCloseBox) {
    struct Case {
        const char* how;
        UINT message;
        WPARAM wparam;
    };
    for (const Case& c : {Case{"Escape", WM_KEYDOWN, VK_ESCAPE}, Case{"close box", WM_CLOSE, 0},
                          Case{"Return", WM_KEYDOWN, VK_RETURN}}) {
        SCOPED_TRACE(c.how);
        std::thread user([c] {
            // Posted rather than sent, so that the key passes through the box's message loop; a
            // sent message would go straight to the window procedure.
            if (HWND box = wait_for_window(L"Question")) PostMessageW(box, c.message, c.wparam, 0);
        });
        int answer = message_box(nullptr, "Go on?", "Question", MB_YESNO | MB_ICONQUESTION);
        // Joined in each round, so no thread is left looking for the same caption when the next
        // box opens.
        user.join();
        // Return presses the first button, Yes.
        EXPECT_EQ(answer, c.wparam == VK_RETURN ? IDYES : IDNO);
    }
}

TEST_F(Win32Layer, TypingGoesThroughKeyFiltersAndTheUpDownKeepsItsBuddy) {
    Heard heard;
    Window* dialog = create_dialog(&layout, nullptr, layer_proc, &heard);
    ASSERT_NE(dialog, nullptr);
    HWND hwnd = win32_backend::native(dialog)->hwnd;
    set_key_filter(dialog, 12, KeyFilter::digits);
    // The filter drops 'a' and the space, which leaves "72" and two change notices for four typed
    // characters.
    for (wchar_t typed : {L'a', L'7', L' ', L'2'}) SendMessageW(GetDlgItem(hwnd, 12), WM_CHAR, typed, 0);
    EXPECT_EQ(control_text(dialog, 12), "72");
    set_up_down_range(dialog, 11, 1, 64);
    // Control 11 names edit 10 as its buddy in the layout, so the position 8 appears there as
    // text.
    set_up_down_position(dialog, 11, 8);
    EXPECT_EQ(control_text(dialog, 10), "8");
    // What the program set told nobody; each accepted key did.
    std::vector<std::pair<int, Notification>> typed = {{12, Notification::text_changed}, {12, Notification::text_changed}};
    EXPECT_EQ(heard.commands, typed);
    heard.commands.clear();
    SendMessageW(GetDlgItem(hwnd, 10), WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(control_text(dialog, 10), "9");
    // The arrows: a click on the lower half steps down.
    HWND arrows = GetDlgItem(hwnd, 11);
    RECT r;
    GetClientRect(arrows, &r);
    // A client rectangle starts at 0,0, so this is the middle of the width, two pixels above the
    // lower edge.
    LPARAM lower = MAKELPARAM((r.right) / 2, r.bottom - 2);
    SendMessageW(arrows, WM_LBUTTONDOWN, MK_LBUTTON, lower);
    SendMessageW(arrows, WM_LBUTTONUP, 0, lower);
    EXPECT_EQ(control_text(dialog, 10), "8");
    EXPECT_EQ(up_down_position(dialog, 11), 8);
    // One notice for the key from 8 to 9 and one for the click back to 8. Both name the edit, not
    // the arrows.
    std::vector<std::pair<int, Notification>> stepped = {{10, Notification::text_changed}, {10, Notification::text_changed}};
    EXPECT_EQ(heard.commands, stepped);
    // At the end of the range nothing moves and nothing is told.
    heard.commands.clear();
    // 64 is the upper end of the range set above, so Up has nowhere to go.
    set_up_down_position(dialog, 11, 64);
    SendMessageW(GetDlgItem(hwnd, 10), WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(control_text(dialog, 10), "64");
    EXPECT_TRUE(heard.commands.empty());
    destroy_dialog(dialog);
}

TEST_F(Win32Layer, RadioButtonsAndListsFollowTheUsersHand) {
    Heard heard;
    Window* dialog = create_dialog(&layout, nullptr, layer_proc, &heard);
    ASSERT_NE(dialog, nullptr);
    HWND hwnd = win32_backend::native(dialog)->hwnd;
    check_control(dialog, 20, true);
    SendMessageW(GetDlgItem(hwnd, 21), BM_CLICK, 0, 0);
    EXPECT_TRUE(is_control_checked(dialog, 21));
    EXPECT_FALSE(is_control_checked(dialog, 20));
    // Both ways of asking must agree that the first button was released when the second was
    // clicked.
    EXPECT_FALSE(control_state(dialog, 20).checked);
    list_add_sorted(dialog, 13, "beta", 2);
    // Added last but sorted first: "Alpha" gets index 0 and "beta" moves to 1, where the Down key
    // then arrives.
    list_add_sorted(dialog, 13, "Alpha", 1);
    list_select(dialog, 13, 0);
    EXPECT_EQ(SendMessageW(GetDlgItem(hwnd, 13), LB_GETCURSEL, 0, 0), 0);
    SendMessageW(GetDlgItem(hwnd, 13), WM_KEYDOWN, VK_DOWN, 0);
    EXPECT_EQ(list_selection(dialog, 13), 1);
    EXPECT_EQ(list_text(dialog, 13, 1), "beta");
    // check_control and list_select leave no entry; only the click and the key do.
    std::vector<std::pair<int, Notification>> expected = {{21, Notification::clicked},
                                                          {13, Notification::selection_changed}};
    EXPECT_EQ(heard.commands, expected);
    list_clear(dialog, 13);
    EXPECT_EQ(SendMessageW(GetDlgItem(hwnd, 13), LB_GETCOUNT, 0, 0), 0);
    destroy_dialog(dialog);
}

TEST_F(Win32Layer, EscapeAndF1ReachTheModalDialog) {
    Heard heard;
    heard.work = [](Window* dialog) {
        HWND edit = GetDlgItem(dialog_hwnd(dialog), 12);
        // Both keys go to one queue and are taken in order. F1 has to come first, because Escape
        // ends the dialog.
        PostMessageW(edit, WM_KEYDOWN, VK_F1, 0);
        PostMessageW(edit, WM_KEYDOWN, VK_ESCAPE, 0);
    };
    EXPECT_EQ(dialog_box(&layout, nullptr, layer_proc, &heard), 2);
    heard.worker.join();
    EXPECT_EQ(heard.helps, 1);
}

// ---- Sheets and wizards --------------------------------------------------------------------------

const ControlLayout first_controls[] = {{100, K::edit, "", 5, 5, 80, 12, true}};
const ControlLayout second_controls[] = {{200, K::edit, "", 5, 5, 80, 12, true}};
const DialogLayout first_layout = {801, "First", 200, 120, first_controls, std::size(first_controls)};
const DialogLayout second_layout = {802, "Second", 210, 100, second_controls, std::size(second_controls)};

// The pages are given no user data, so they write here. Each sheet test clears the list first, or
// it would see the entries of the one before.
std::vector<std::string> heard_pages;

// Serves both pages and tells them apart by their caption. A changed text marks the sheet as
// changed, which turns Apply on. For WM_NOTIFY, wparam says what happened: a page becoming active
// in a wizard chooses its buttons, and an apply is written down.
intptr_t page_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    const std::string name = dialog_layout(page)->caption;
    if (message == WM_COMMAND && command_notification(wparam) == Notification::text_changed) sheet_page_changed(page);
    if (message == WM_HELP) heard_pages.push_back(name + " help");
    if (message != WM_NOTIFY) return 0;
    if (wparam == page_set_active && window_state(page_sheet(page)).wizard)
        set_wizard_buttons(page, name == "First" ? wizard_next : wizard_back | wizard_finish);
    if (wparam == page_apply) heard_pages.push_back(name + " apply");
    return 0;
}

const SheetPage pages[] = {{&first_layout, page_proc, nullptr, "First"}, {&second_layout, page_proc, nullptr, "Second"}};

// The page of the sheet that holds the control (pages are child dialogs, newest on top).
HWND page_with(HWND sheet, int control) {
    // "#32770" is the window class of Windows dialogs. Passing the last page found makes the
    // search go on behind it, and null means that no page holds the control.
    for (HWND page = FindWindowExW(sheet, nullptr, L"#32770", nullptr); page;
         page = FindWindowExW(sheet, page, L"#32770", nullptr))
        if (GetDlgItem(page, control)) return page;
    return nullptr;
}

TEST_F(Win32Layer, SheetTabsApplyAndOk) {
    heard_pages.clear();
    static std::vector<std::string> seen;
    seen.clear();
    std::thread user([] {
        HWND sheet = wait_for_window(L"Sheet test");
        if (!sheet) return;
        HWND apply = GetDlgItem(sheet, sheet_button_apply);
        seen.push_back(IsWindowEnabled(apply) ? "apply on" : "apply off");
        // The send returns only when the character has been handled, so the state of Apply can be
        // read straight after it.
        SendMessageW(GetDlgItem(page_with(sheet, 100), 100), WM_CHAR, L'5', 0);
        seen.push_back(IsWindowEnabled(apply) ? "apply on" : "apply off");
        // The second tab.
        HWND tabs = GetDlgItem(sheet, win32_backend::sheet_tabs_id);
        // TCM_SETCURSEL moves the tab without telling the parent, so the notification that a
        // user's click would cause is sent by hand below.
        SendMessageW(tabs, TCM_SETCURSEL, 1, 0);
        NMHDR change{tabs, static_cast<UINT_PTR>(win32_backend::sheet_tabs_id), TCN_SELCHANGE};
        SendMessageW(sheet, WM_NOTIFY, change.idFrom, reinterpret_cast<LPARAM>(&change));
        HWND second = page_with(sheet, 200);
        seen.push_back(second && IsWindowVisible(second) && !IsWindowVisible(page_with(sheet, 100)) ? "second shown"
                                                                                                   : "second hidden");
        SendMessageW(GetDlgItem(sheet, sheet_button_ok), BM_CLICK, 0, 0);
    });
    static int applied;
    applied = 0;
    // The hook captures nothing, which is why the counter is static.
    SheetHooks hooks{[](Window*, void*) { ++applied; }, nullptr};
    EXPECT_EQ(property_sheet(nullptr, 3, "Sheet test", pages, std::size(pages), false, hooks), 1);
    user.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"apply off", "apply on", "second shown"}));
    // Both pages are told to apply, in their order, though only the first was changed. The hook
    // runs once for the whole sheet, not once for each page.
    EXPECT_EQ(heard_pages, (std::vector<std::string>{"First apply", "Second apply"}));
    EXPECT_EQ(applied, 1);
}

TEST_F(Win32Layer, WizardShowsNextThenFinishWithEachPagesTitle) {
    heard_pages.clear();
    static std::vector<std::string> seen;
    seen.clear();
    std::thread user([] {
        HWND wizard = wait_for_window(L"Wizard test");
        if (!wizard) return;
        // Gives one digit each for Back, Next and Finish, "1" if the button is both visible and
        // enabled, then the title. "010 First" means that Next alone can be pressed on the first
        // page; "101 Second" means Back and Finish on the second.
        auto buttons = [wizard] {
            std::string shown;
            for (int id : {sheet_button_back, sheet_button_next, sheet_button_finish}) {
                HWND b = GetDlgItem(wizard, id);
                shown += IsWindowVisible(b) && IsWindowEnabled(b) ? "1" : "0";
            }
            wchar_t title[64] = L"";
            GetDlgItemTextW(wizard, win32_backend::wizard_title_id, title, 64);
            return shown + " " + win32_backend::narrow(title);
        };
        seen.push_back(buttons());
        // Sent, not posted: the second page is in place when the buttons are read again.
        SendMessageW(GetDlgItem(wizard, sheet_button_next), BM_CLICK, 0, 0);
        seen.push_back(buttons());
        PostMessageW(GetDlgItem(page_with(wizard, 200), 200), WM_KEYDOWN, VK_F1, 0);
        // The click waits for the help before it: both go through the wizard's own queue.
        PostMessageW(GetDlgItem(wizard, sheet_button_finish), BM_CLICK, 0, 0);
    });
    EXPECT_EQ(property_sheet(nullptr, 4, "Wizard test", pages, std::size(pages), true), 1);
    user.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"010 First", "101 Second"}));
    // Finish gives no apply entry for either page here, so the help is the only thing heard.
    EXPECT_EQ(heard_pages, std::vector<std::string>{"Second help"});
}

}  // namespace
