// The layer as the program's threads and dialogs use it: calls from other threads, windows that go
// while a thread still reports to them, modal loops ended from elsewhere, notifications, key
// filters, up-down buddies, the sheet's applied hook and the progress window.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_pair.h"
#include "support/temp_folder.h"
#include "ui/console_backend.h"
#include "ui/headless_backend.h"
#include "ui/progress_window.h"
#include "ui/toolkit.h"

namespace {

using K = ControlKind;

const ControlLayout controls[] = {
    {10, K::edit, "", 5, 5, 60, 12, true},
    {11, K::up_down, "", 66, 5, 10, 12, false, false, false, 10},
    {12, K::edit, "", 5, 20, 60, 12},
    {13, K::list_box, "", 5, 35, 60, 40},
    {14, K::static_text, "", 5, 80, 60, 8},
    {1, K::default_button, "OK", 5, 90, 40, 14},
};
const DialogLayout layout = {910, "Layer", 120, 110, controls, std::size(controls)};

constexpr unsigned report_message = 5000;

struct Heard {
    std::vector<std::pair<int, Notification>> commands;
    int reports = 0;
};

intptr_t layer_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    auto* heard = static_cast<Heard*>(window_user_data(dialog));
    if (message == WM_COMMAND) {
        if (heard) heard->commands.emplace_back(command_control(wparam), command_notification(wparam));
        if (command_control(wparam) == 1) end_dialog(dialog, 42);
    }
    if (message == report_message && heard) ++heard->reports;
    return 0;
}

// A worker that reports twenty times and then ends the dialog: the dialog must still be open for
// all of it, whatever the backend.
void report_then_end(Window* dialog) {
    for (int i = 0; i < 20; ++i) send_message(dialog, report_message, 0, 0);
    post_message(dialog, WM_COMMAND, command_wparam(1, Notification::clicked), 0);
}

// The console waits so only for the progress window: nobody is there to answer another dialog.
const DialogLayout progress_like_layout = {progress_dialog_id, "Layer", 120, 110, controls, std::size(controls)};

TEST(ToolkitLayer, ModalDialogRunsUntilAnotherThreadEndsItInEveryPlainBackend) {
    for (bool console : {false, true}) {
        SCOPED_TRACE(console ? "console" : "headless");
        use_headless_backend();
        if (console) set_ui_backend(console_backend());
        Heard heard;
        std::thread worker;
        // The worker starts once the dialog exists: from its initialisation.
        static std::thread* starting;
        starting = &worker;
        auto proc = [](Window* dialog, unsigned message, uintptr_t wparam, intptr_t lparam) -> intptr_t {
            if (message == WM_INITDIALOG) *starting = std::thread(report_then_end, dialog);
            return layer_proc(dialog, message, wparam, lparam);
        };
        EXPECT_EQ(dialog_box(console ? &progress_like_layout : &layout, nullptr, proc, &heard), 42);
        worker.join();
        EXPECT_EQ(heard.reports, 20);
    }
}

TEST(ToolkitLayer, TheConsoleAnswersADialogAsCancel) {
    use_headless_backend();
    set_ui_backend(console_backend());
    Heard heard;
    EXPECT_EQ(dialog_box(&layout, nullptr, layer_proc, &heard), IDCANCEL);
    ASSERT_EQ(heard.commands.size(), 1u);
    EXPECT_EQ(heard.commands[0].first, IDCANCEL);
}

TEST(ToolkitLayer, MessagesForADestroyedWindowAreDropped) {
    use_headless_backend();
    Heard heard;
    Window* dialog = create_dialog(&layout, nullptr, layer_proc, &heard);
    ASSERT_NE(dialog, nullptr);
    destroy_dialog(dialog);
    EXPECT_FALSE(is_window(dialog));
    // A worker that still holds the window: nothing of it may be touched (ASan sees the freed memory).
    std::atomic<intptr_t> answer{-1};
    std::thread worker([&] {
        post_message(dialog, report_message, 0, 0);
        answer = send_message(dialog, report_message, 0, 0);
        set_control_text(dialog, 14, "late");
        enable_control(dialog, 12, false);
        EXPECT_EQ(control_text(dialog, 14), "");
    });
    // The UI thread serves the worker's sent calls until it is done.
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        worker.join();
        done = true;
        notify_waiters();
    });
    EXPECT_TRUE(wait_delivering_sent_messages([](void* d) { return static_cast<std::atomic<bool>*>(d)->load(); }, &done, 10000));
    watcher.join();
    dispatch_pending_messages();
    EXPECT_EQ(answer.load(), 0);
    EXPECT_EQ(heard.reports, 0);
}

// A second thread sets texts, opens a modal dialog and a message box while the user-interface
// thread runs its loop (the link thread and the dial-up watcher do this).
TEST(ToolkitLayer, AnotherThreadSetsTextsOpensADialogAndAMessageBox) {
    use_headless_backend();
    answer_message_boxes({IDYES});
    Heard heard;
    Window* main = create_dialog(&layout, nullptr, layer_proc, &heard);
    ASSERT_NE(main, nullptr);
    play_dialog(910, [](Window* dialog) { click(dialog, 1); });
    int dialog_result = 0, box_answer = 0;
    std::string text_read;
    bool enabled_read = true;
    std::thread worker([&] {
        set_control_text(main, 14, "Linking...");
        enable_control(main, 12, false);
        text_read = control_text(main, 14);
        enabled_read = is_control_enabled(main, 12);
        dialog_result = dialog_box(&layout, main, layer_proc, nullptr);
        box_answer = message_box(main, "New version?", "Version", MB_YESNO | MB_ICONQUESTION);
        post_message(main, WM_CLOSE, 0, 0);
    });
    // The loop ends once the worker is done.
    std::thread ender([&] {
        worker.join();
        quit_message_loop(0);
    });
    run_message_loop();
    ender.join();
    EXPECT_EQ(text_read, "Linking...");
    EXPECT_FALSE(enabled_read);
    EXPECT_EQ(dialog_result, 42);
    EXPECT_EQ(box_answer, IDYES);
    ASSERT_EQ(shown_message_boxes().size(), 1u);
    EXPECT_EQ(shown_message_boxes()[0].text, "New version?");
    dispatch_pending_messages();
    destroy_dialog(main);
}

TEST(ToolkitLayer, TypingNotifiesThroughKeyFiltersAndTheUpDownKeepsItsBuddy) {
    use_headless_backend();
    Heard heard;
    Window* dialog = create_dialog(&layout, nullptr, layer_proc, &heard);
    ASSERT_NE(dialog, nullptr);
    set_key_filter(dialog, 12, KeyFilter::member_name);
    type_text(dialog, 12, "my site_2!");
    EXPECT_EQ(control_text(dialog, 12), "mysite_2");
    type_text(dialog, 12, "mysite_2");  // no change, no notification
    set_control_text(dialog, 12, "set by the program");  // not the user: no notification
    set_key_filter(dialog, 10, KeyFilter::digits);
    set_up_down_range(dialog, 11, 1, 64);
    set_up_down_position(dialog, 11, 8);
    EXPECT_EQ(control_text(dialog, 10), "8");
    press_up_down(dialog, 11, 1);
    EXPECT_EQ(control_text(dialog, 10), "9");
    press_up_down(dialog, 11, 100);
    EXPECT_EQ(up_down_position(dialog, 11), 64);
    press_up_down(dialog, 11, 1);  // at the end of the range: nothing changes
    type_text(dialog, 10, "3x0");
    EXPECT_EQ(control_text(dialog, 10), "30");
    EXPECT_EQ(up_down_position(dialog, 11), 30);
    type_text(dialog, 10, "999");
    EXPECT_EQ(up_down_position(dialog, 11), 64);
    list_add(dialog, 13, "one", 0);
    list_add(dialog, 13, "two", 0);
    choose_list_item(dialog, 13, 1);
    choose_list_item(dialog, 13, 1);
    double_click_list_item(dialog, 13, 0);
    using N = Notification;
    const std::vector<std::pair<int, N>> expected = {
        {12, N::text_changed}, {10, N::text_changed}, {10, N::text_changed}, {10, N::text_changed},
        {10, N::text_changed}, {13, N::selection_changed}, {13, N::double_click}};
    EXPECT_EQ(heard.commands, expected);
    destroy_dialog(dialog);
}

// The choosers start in the nearest folder of the field's path that exists, so that a field naming
// a folder not made yet still opens somewhere the user can go on from; a file in an existing folder
// is offered as it stands.
TEST(ToolkitLayer, ChoosersStartInTheNearestExistingFolder) {
    use_headless_backend();
    TempFolder temp{"ambrelle-choosers"};
    const std::string& root = temp.path();
    std::filesystem::create_directories(root + "/site/pages");
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "/";
    if (home.back() != '/') home += '/';
    struct Case {
        bool folder;
        std::string field, start;
    };
    const Case cases[] = {
        {true, root + "/site/pages/", root + "/site/pages/"},
        {true, root + "/site/pages", root + "/site/pages/"},
        {true, root + "/site/new/deeper/", root + "/site/"},
        {true, "", home},
        {true, "relative/folder", home},
        {false, root + "/site/index.html", root + "/site/index.html"},
        {false, root + "/site/gone/access.log", root + "/site/"},
        {false, root + "/site/pages", root + "/site/pages/"},
        {false, "", home},
    };
    for (const Case& c : cases) {
        std::string path = c.field;
        if (c.folder) EXPECT_FALSE(choose_folder_dialog(nullptr, "Select Folder", &path));
        else EXPECT_FALSE(choose_file_dialog(nullptr, "Select File", "All Files", "*", &path));
        EXPECT_EQ(path, c.field) << "a cancelled chooser leaves the text as it was";
    }
    std::vector<ChooserRecord> shown = shown_chooser_records();
    ASSERT_EQ(shown.size(), std::size(cases));
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].start, cases[i].start) << cases[i].field;
        EXPECT_EQ(shown[i].title, cases[i].folder ? "Select Folder" : "Select File");
    }
}

TEST(ToolkitLayer, WindowPlacementFolderChooserAndMaximise) {
    use_headless_backend();
    Window* owner = create_dialog(&layout, nullptr, layer_proc, nullptr);
    Window* dialog = create_dialog(&layout, owner, layer_proc, nullptr);
    centre_window(dialog, owner);
    show_window(owner, ShowCommand::maximize);
    EXPECT_TRUE(is_window_maximized(owner));
    show_window(owner, ShowCommand::normal);
    EXPECT_FALSE(is_window_maximized(owner));
    answer_folder_choosers({"/srv/site", ""});
    std::string folder = "/home";
    EXPECT_TRUE(choose_folder_dialog(owner, "Select Folder", &folder));
    EXPECT_EQ(folder, "/srv/site");
    EXPECT_FALSE(choose_folder_dialog(owner, "Select Folder", &folder));
    EXPECT_EQ(folder, "/srv/site");
    EXPECT_EQ(shown_folder_choosers(), 2);
    destroy_dialog(dialog);
    destroy_dialog(owner);
}

const ControlLayout page_controls[] = {{300, K::check_box, "On", 5, 5, 60, 10}};
const DialogLayout page_a = {811, "A", 150, 80, page_controls, std::size(page_controls)};
const DialogLayout page_b = {812, "B", 150, 80, page_controls, std::size(page_controls)};

std::vector<std::string> sheet_events;
bool refuse_apply = false;

intptr_t sheet_page_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (message != WM_NOTIFY || wparam != page_apply) return 0;
    sheet_events.push_back(std::string(dialog_layout(page)->caption) + " apply");
    return refuse_apply && dialog_layout(page)->id == 811 ? 1 : 0;
}

TEST(ToolkitLayer, SheetHookRunsOnceAfterEveryPageApplied) {
    use_headless_backend();
    sheet_events.clear();
    refuse_apply = false;
    const SheetPage pages[] = {{&page_a, sheet_page_proc, nullptr, "A"}, {&page_b, sheet_page_proc, nullptr, "B"}};
    SheetHooks hooks{[](Window*, void*) { sheet_events.push_back("published"); }, nullptr};
    play_dialog(720, [](Window* sheet) {
        sheet_select_page(sheet, 1);
        sheet_page_changed(sheet_page_window(sheet, 1));
        sheet_press(sheet, sheet_button_apply);
        refuse_apply = true;  // the first page finds a fault: nothing is published, the sheet stays
        sheet_page_changed(sheet_page_window(sheet, 1));
        sheet_press(sheet, sheet_button_ok);
        refuse_apply = false;
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(property_sheet(nullptr, 720, "Options", pages, 2, false, hooks), 1);
    const std::vector<std::string> expected = {"A apply", "B apply", "published", "A apply", "A apply", "B apply", "published"};
    EXPECT_EQ(sheet_events, expected);
}

TEST(ToolkitLayer, ProgressWindowShowsTheWorksTextAndItsResult) {
    use_headless_backend();
    static std::vector<std::string> texts_seen;
    texts_seen.clear();
    ProgressOptions options;
    options.caption = "Checking for current version...";
    options.text = "Connecting";
    intptr_t result = run_with_progress(options, [](ProgressTask& task) -> intptr_t {
        texts_seen.push_back(control_text(task.window, control_progress_text));
        task.set_text("Reading the answer");
        texts_seen.push_back(control_text(task.window, control_progress_text));
        return 7;
    });
    EXPECT_EQ(result, 7);
    EXPECT_EQ(texts_seen, (std::vector<std::string>{"Connecting", "Reading the answer"}));
    EXPECT_EQ(opened_dialogs(), std::vector<int>{progress_dialog_id});
}

// Cancel ends the wait at once: the work blocks in a receive that only the cancel can end.
TEST(ToolkitLayer, ProgressCancelEndsTheWaitAndLeavesNothingRunning) {
    use_headless_backend();
    LoopbackPair pair = connect_loopback_pair();
    static std::atomic<bool> waiting;
    waiting = false;
    play_dialog(progress_dialog_id, [](Window* dialog) {
        // Escape once the work sits in its receive: the work says so through a sent message.
        std::thread([dialog] {
            while (!waiting) std::this_thread::yield();
            post_message(dialog, WM_COMMAND, command_wparam(IDCANCEL, Notification::clicked), 0);
        }).detach();
    });
    ProgressOptions options;
    options.caption = "Testing";
    options.text = "Please wait";
    options.cancellable = true;
    int socket = pair.client;
    intptr_t result = run_with_progress(options, [socket](ProgressTask& task) -> intptr_t {
        task.on_cancel([socket] { shutdown(socket, SHUT_RDWR); });
        waiting = true;
        char byte;
        ssize_t got = recv(socket, &byte, 1, 0);  // nothing is ever sent
        task.on_cancel(nullptr);
        return task.cancelled() && got <= 0 ? -2 : 0;
    });
    EXPECT_EQ(result, -2);
    close(pair.client);
    close(pair.server);
}

}  // namespace
