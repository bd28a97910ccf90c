#include "ui/message_hub.h"

#include "ui/ui_backend.h"
#include "ui/window_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_set>

struct Window {
    WindowProc proc;
    void* user_data;
    WindowState state;
};

WindowState& window_state(Window* window) { return window->state; }
ControlState& control_state(Window* window, int control) { return window->state.controls[control]; }

namespace {

struct PostedMessage {
    Window* window;
    unsigned message;
    uintptr_t wparam;
    intptr_t lparam;
};

// A call that another thread waits for; it lives on the waiting thread's stack. It has a lock of
// its own: a sender woken on the hub's lock would at once contend for it with the user-interface
// thread and every other sender, which cost that thread a second wake-up per sent message.
struct SentCall {
    std::function<intptr_t()> run;
    intptr_t result = 0;
    bool done = false;
    std::mutex mutex;
    std::condition_variable finished;
};

struct Hub {
    std::mutex mutex;
    std::condition_variable changed;  // waiters on the UI thread
    std::deque<PostedMessage> posted;
    std::deque<SentCall*> sent;
    bool wake_pending = false;
    std::atomic<std::thread::id> ui_thread{};
    UiBackend* backend = nullptr;
    // Windows that exist. A thread may still hold a window that closed meanwhile (a worker
    // reporting to a dialog the user cancelled): its messages are dropped against this set.
    std::unordered_set<Window*> live;
};

Hub& hub() {
    static Hub instance;
    return instance;
}

// Caller holds the lock. Tells the backend once per batch, not once per message.
void wake_ui_locked(Hub& h, std::unique_lock<std::mutex>& lock) {
    h.changed.notify_all();
    if (h.wake_pending || !h.backend) return;
    h.wake_pending = true;
    UiBackend* backend = h.backend;
    lock.unlock();
    backend->wake();
    lock.lock();
}

bool is_live(Window* window) {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    return h.live.count(window) != 0;
}

intptr_t call_on_ui_thread(const std::function<intptr_t()>& run) {
    Hub& h = hub();
    // Before any thread became the user-interface thread the call waits for the first one.
    if (std::this_thread::get_id() == h.ui_thread.load()) return run();
    SentCall call;
    call.run = run;
    {
        std::unique_lock lock(h.mutex);
        h.sent.push_back(&call);
        wake_ui_locked(h, lock);
    }
    std::unique_lock lock(call.mutex);
    call.finished.wait(lock, [&] { return call.done; });
    return call.result;
}

// Runs one waiting sent call, if any; returns whether it did. Caller holds the lock.
bool run_one_sent_locked(Hub& h, std::unique_lock<std::mutex>& lock) {
    if (h.sent.empty()) return false;
    SentCall* call = h.sent.front();
    h.sent.pop_front();
    lock.unlock();
    intptr_t result = call->run();
    {
        std::lock_guard done_lock(call->mutex);
        call->result = result;
        call->done = true;
        // Notified under the call's lock: the sender may return and end the call at once.
        call->finished.notify_one();
    }
    lock.lock();
    return true;
}

}  // namespace

void set_ui_backend(UiBackend* backend) {
    std::lock_guard lock(hub().mutex);
    hub().backend = backend;
}

UiBackend* ui_backend() { return hub().backend; }

Window* create_window(WindowProc proc, void* user_data) {
    Window* window = new Window{proc, user_data, {}};
    std::lock_guard lock(hub().mutex);
    hub().live.insert(window);
    return window;
}

bool is_window(Window* window) { return window && is_live(window); }

intptr_t run_on_ui_thread(const std::function<intptr_t()>& call) { return call_on_ui_thread(call); }


// On the user-interface thread a window is checked when it is used; from another thread the call
// moves to that thread first and is checked there, where windows are destroyed.
void set_control_text(Window* window, int control, const char* text) {
    if (!window) return;
    if (!is_ui_thread()) {
        std::string copy = text ? text : "";
        call_on_ui_thread([&] {
            set_control_text(window, control, copy.c_str());
            return intptr_t{0};
        });
        return;
    }
    if (UiBackend* backend = ui_backend(); backend && is_live(window)) backend->set_control_text(window, control, text);
}

std::string control_text(Window* window, int control) {
    if (!window) return {};
    if (!is_ui_thread()) {
        std::string text;
        call_on_ui_thread([&] {
            text = control_text(window, control);
            return intptr_t{0};
        });
        return text;
    }
    UiBackend* backend = ui_backend();
    return backend && is_live(window) ? backend->control_text(window, control) : std::string();
}

void enable_control(Window* window, int control, bool enabled) {
    if (!window) return;
    if (!is_ui_thread()) {
        call_on_ui_thread([&] {
            enable_control(window, control, enabled);
            return intptr_t{0};
        });
        return;
    }
    if (UiBackend* backend = ui_backend(); backend && is_live(window)) backend->enable_control(window, control, enabled);
}

bool is_control_enabled(Window* window, int control) {
    if (!window) return false;
    if (!is_ui_thread()) return call_on_ui_thread([&] { return intptr_t{is_control_enabled(window, control)}; }) != 0;
    UiBackend* backend = ui_backend();
    return backend && is_live(window) && backend->is_control_enabled(window, control);
}

void destroy_window(Window* window) {
    if (!window) return;
    Hub& h = hub();
    {
        std::lock_guard lock(h.mutex);
        if (!h.live.erase(window)) return;
        std::erase_if(h.posted, [window](const PostedMessage& m) { return m.window == window; });
    }
    delete window;
}

void* window_user_data(Window* window) { return window ? window->user_data : nullptr; }

void post_message(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
    if (!window) return;
    Hub& h = hub();
    std::unique_lock lock(h.mutex);
    if (!h.live.count(window)) return;
    h.posted.push_back({window, message, wparam, lparam});
    wake_ui_locked(h, lock);
}

intptr_t send_message(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
    if (!window) return 0;
    // Checked where the procedure runs: the window may go while the message waits.
    return call_on_ui_thread([=] { return is_live(window) ? window->proc(window, message, wparam, lparam) : 0; });
}

void become_ui_thread() { hub().ui_thread = std::this_thread::get_id(); }

// Before any thread became the user-interface thread every thread counts as it, as the control
// routines were called directly then.
bool is_ui_thread() {
    std::thread::id ui = hub().ui_thread.load();
    return std::this_thread::get_id() == ui || ui == std::thread::id();
}

void deliver_sent_messages() {
    Hub& h = hub();
    std::unique_lock lock(h.mutex);
    while (run_one_sent_locked(h, lock)) {
    }
}

void dispatch_pending_messages() {
    Hub& h = hub();
    std::unique_lock lock(h.mutex);
    h.wake_pending = false;
    for (;;) {
        // Sent messages first, but only those that wait now: workers that send again as soon as
        // they are answered would otherwise starve every posted message, WMU_SHUTDOWN included,
        // for as long as the load lasts.
        for (size_t waiting = h.sent.size(); waiting > 0 && run_one_sent_locked(h, lock); --waiting) {
        }
        if (h.posted.empty()) {
            if (h.sent.empty()) return;
            continue;
        }
        PostedMessage m = h.posted.front();
        h.posted.pop_front();
        // Windows are destroyed on this thread only, so one that is live now stays so until its
        // procedure returns.
        if (!h.live.count(m.window)) continue;
        lock.unlock();
        m.window->proc(m.window, m.message, m.wparam, m.lparam);
        lock.lock();
    }
}

bool wait_delivering_sent_messages(bool (*ready)(void* context), void* context, int timeout_ms) {
    Hub& h = hub();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    std::unique_lock lock(h.mutex);
    for (;;) {
        if (ready(context)) return true;
        if (run_one_sent_locked(h, lock)) continue;
        if (timeout_ms < 0) {
            h.changed.wait(lock);
        } else if (h.changed.wait_until(lock, deadline) == std::cv_status::timeout) {
            return ready(context);
        }
    }
}

void notify_waiters() {
    std::lock_guard lock(hub().mutex);
    hub().changed.notify_all();
}

int run_message_loop() {
    become_ui_thread();
    UiBackend* backend = ui_backend();
    return backend ? backend->run_loop() : 0;
}

void quit_message_loop(int code) {
    if (UiBackend* backend = ui_backend()) backend->quit_loop(code);
}

int message_box(Window* owner, const char* text, const char* title, unsigned style) {
    return static_cast<int>(call_on_ui_thread([=]() -> intptr_t {
        UiBackend* backend = ui_backend();
        if (!backend) return (style & MB_YESNO) ? IDNO : IDOK;
        return backend->message_box(owner, text, title, style);
    }));
}

void beep() {
    if (UiBackend* backend = ui_backend()) backend->beep();
}
