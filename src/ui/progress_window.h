// The progress window (dialog 143): a small window owned by a dialog, with a caption and one
// centred line of text (control 1209), shown while work runs. User-interface thread, except the
// members of ProgressTask, which are the work's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "ui/toolkit.h"

constexpr int progress_dialog_id = 143;
constexpr int control_progress_text = 1209;

// What the work of run_with_progress gets: its window's text, the Cancel button's state, and the
// action that ends its wait when the user cancels.
class ProgressTask {
public:
    // Any thread. The line of the window (the caller waits until it is shown).
    void set_text(const char* text);
    // Any thread. Hides the window, e.g. before the work asks a question of its own.
    void hide();
    bool cancelled() const { return cancelled_; }
    // Any thread. `cancel` runs on the user-interface thread when the user cancels, at once if that
    // happened already; it should end what the work waits for (shut the socket down, so that a
    // blocking connect or receive returns). One action at a time: a later call replaces it, and
    // on_cancel(nullptr) forgets it, waiting for an action that runs right then (call it before
    // the socket is closed). The action must not call on_cancel itself.
    void on_cancel(std::function<void()> cancel);

    Window* window = nullptr;  // the progress window, null when it could not be made

private:
    friend struct ProgressRun;
    std::atomic<bool> cancelled_{false};
    std::mutex mutex_;
    std::function<void()> cancel_;
};

struct ProgressOptions {
    Window* owner = nullptr;
    const char* caption = "";
    const char* text = "";
    // Offers a Cancel button (and Escape): it sets cancelled() and runs the cancel action.
    bool cancellable = false;
};

// Shows the progress window, centred over its owner, runs `work` on a thread of its own and returns
// its result once the work has returned and its thread has ended: nothing is left running. The
// window stays painted meanwhile and messages keep being delivered (the owner takes no input, as
// under a modal dialog). When the window cannot be made the work runs all the same.
intptr_t run_with_progress(const ProgressOptions& options, const std::function<intptr_t(ProgressTask&)>& work);

// The window alone, for work that runs on the user-interface thread itself: shown, centred over the
// owner, with the caption and the text; destroy_dialog takes it down. Null when it cannot be made.
Window* open_progress_window(Window* owner, const char* caption, const char* text);

extern const DialogLayout progress_window_layout;         // without Cancel
extern const DialogLayout progress_window_cancel_layout;  // with Cancel (button IDCANCEL)
