/*
 * Hands work to the user-interface thread, either waiting for it or queueing it as a message to a
 * hidden helper window whose procedure runs it.
 */
#include "network/ui_thread_calls.h"

#include <mutex>

#include "ui/message_hub.h"

constexpr unsigned run_posted_work = 1;

static intptr_t work_window_proc(Window*, unsigned message, uintptr_t wparam, intptr_t) {
    if (message == run_posted_work) {
        // The message owns the heap copy made by post_to_ui_thread, which is deleted here after it
        // has run.
        auto* work = reinterpret_cast<std::function<void()>*>(wparam);
        (*work)();
        delete work;
    }
    return 0;
}

// A window of the hub that only runs work; it lives as long as the program.
static Window* work_window() {
    static std::once_flag made;
    static Window* window = nullptr;
    std::call_once(made, [] { window = create_window(work_window_proc, nullptr); });
    return window;
}

void call_on_ui_thread(const std::function<void()>& work) {
    // Capturing by reference is sound because this call waits for the work.
    run_on_ui_thread([&work]() -> intptr_t {
        work();
        return 0;
    });
}

void post_to_ui_thread(std::function<void()> work) {
    post_message(work_window(), run_posted_work, reinterpret_cast<uintptr_t>(new std::function<void()>(std::move(work))), 0);
}
