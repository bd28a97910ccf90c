#include "ui/progress_window.h"

#include <iterator>
#include <string>
#include <thread>

namespace {

using K = ControlKind;

const ControlLayout progress_controls[] = {
    {control_progress_text, K::centered_text, "", 7, 14, 226, 20},
};
const ControlLayout progress_cancel_controls[] = {
    {control_progress_text, K::centered_text, "", 7, 14, 226, 20},
    {IDCANCEL, K::push_button, "Cancel", 95, 40, 50, 14, true},
};

// Posted by the work's thread as its last word to the window.
constexpr unsigned progress_done_message = 0x7F01;

}  // namespace

const DialogLayout progress_window_layout = {
    progress_dialog_id, "", 240, 44, progress_controls, std::size(progress_controls)};
const DialogLayout progress_window_cancel_layout = {
    progress_dialog_id, "", 240, 62, progress_cancel_controls, std::size(progress_cancel_controls)};

void ProgressTask::set_text(const char* text) { set_control_text(window, control_progress_text, text); }

void ProgressTask::hide() {
    Window* shown = window;
    if (!shown) return;
    run_on_ui_thread([shown] {
        if (is_window(shown)) show_window(shown, ShowCommand::hide);
        return intptr_t{0};
    });
}

void ProgressTask::on_cancel(std::function<void()> cancel) {
    std::unique_lock lock(mutex_);
    cancel_ = std::move(cancel);
    if (!cancelled_ || !cancel_) return;
    // Cancelled already: the action runs now, on the user-interface thread as always.
    std::function<void()> action = cancel_;
    lock.unlock();
    run_on_ui_thread([&action] {
        action();
        return intptr_t{0};
    });
}

struct ProgressRun {
    const ProgressOptions* options;
    const std::function<intptr_t(ProgressTask&)>* work;
    ProgressTask task;
    std::thread thread;
    intptr_t result = 0;
    std::atomic<bool> done{false};
    bool started = false;

    void start(Window* window) {
        started = true;
        task.window = window;
        thread = std::thread([this] {
            result = (*work)(task);
            done = true;
            if (task.window) post_message(task.window, progress_done_message, 0, 0);
            notify_waiters();
        });
    }

    // User-interface thread. The action runs under the task's lock, so that the work's
    // on_cancel(nullptr) returns only once no action uses the socket any more.
    void cancel() {
        std::lock_guard lock(task.mutex_);
        if (task.cancelled_.exchange(true)) return;
        if (task.cancel_) task.cancel_();
    }
};

static intptr_t progress_proc(Window* window, unsigned message, uintptr_t wparam, intptr_t) {
    auto* run = static_cast<ProgressRun*>(window_user_data(window));
    switch (message) {
    case WM_INITDIALOG:
        set_window_caption(window, run->options->caption);
        set_control_text(window, control_progress_text, run->options->text);
        centre_window(window, run->options->owner);
        run->start(window);
        return 1;
    case WM_COMMAND:
        // Escape and the close box too; without a Cancel button the work cannot be cut short.
        if (command_control(wparam) == IDCANCEL && run->options->cancellable) run->cancel();
        return 1;
    case progress_done_message:
        run->thread.join();
        end_dialog(window, 0);
        return 1;
    default:
        return 0;
    }
}

intptr_t run_with_progress(const ProgressOptions& options, const std::function<intptr_t(ProgressTask&)>& work) {
    ProgressRun run;
    run.options = &options;
    run.work = &work;
    const DialogLayout* layout = options.cancellable ? &progress_window_cancel_layout : &progress_window_layout;
    dialog_box(layout, options.owner, progress_proc, &run);
    // No window (or one that went before the work ended, as when the program quits): the work runs
    // to its end all the same, and sent messages keep being delivered meanwhile.
    if (!run.started) run.start(nullptr);
    if (run.thread.joinable()) {
        wait_delivering_sent_messages([](void* context) { return static_cast<ProgressRun*>(context)->done.load(); },
                                      &run, -1);
        run.thread.join();
    }
    return run.result;
}

Window* open_progress_window(Window* owner, const char* caption, const char* text) {
    Window* window = create_dialog(&progress_window_layout, owner, [](Window*, unsigned, uintptr_t, intptr_t) -> intptr_t { return 0; }, nullptr);
    if (!window) return nullptr;
    set_window_caption(window, caption);
    set_control_text(window, control_progress_text, text);
    centre_window(window, owner);
    show_window(window, ShowCommand::normal);
    return window;
}
