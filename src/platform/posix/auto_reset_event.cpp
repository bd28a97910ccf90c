#include "platform/auto_reset_event.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct AutoResetEvent {
    std::string name;
    std::mutex mutex;
    std::condition_variable signalled_changed;
    bool signalled = false;
};

namespace {

std::mutex& names_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Closed events, kept: see close_event. Never destroyed, so they stay reachable to the very end.
std::vector<AutoResetEvent*>& closed_events() {
    static auto* events = new std::vector<AutoResetEvent*>;
    return *events;
}

std::vector<AutoResetEvent*>& named_events() {
    static auto* events = new std::vector<AutoResetEvent*>;
    return *events;
}

AutoResetEvent* find_locked(const char* name) {
    for (AutoResetEvent* event : named_events())
        if (event->name == name) return event;
    return nullptr;
}

}  // namespace

AutoResetEvent* create_event(const char* name) {
    std::lock_guard lock(names_mutex());
    if (AutoResetEvent* existing = find_locked(name ? name : "")) return existing;
    auto* event = new AutoResetEvent;
    event->name = name ? name : "";
    named_events().push_back(event);
    return event;
}

AutoResetEvent* find_event(const char* name) {
    std::lock_guard lock(names_mutex());
    return find_locked(name ? name : "");
}

void close_event(AutoResetEvent* event) {
    if (!event) return;
    {
        std::lock_guard lock(names_mutex());
        std::erase(named_events(), event);
        closed_events().push_back(event);
    }
    // The object itself stays: a thread may still sit in a wait on it (the server control thread
    // waits for its next start until the process ends), and a condition variable must not be
    // destroyed under a waiter. A run creates only a handful of events.
}

void event_set(AutoResetEvent* event) {
    if (!event) return;
    std::lock_guard lock(event->mutex);
    event->signalled = true;
    event->signalled_changed.notify_one();
}

bool event_wait(AutoResetEvent* event, int timeout_ms) {
    if (!event) return false;
    std::unique_lock lock(event->mutex);
    auto is_signalled = [event] { return event->signalled; };
    if (timeout_ms < 0) {
        event->signalled_changed.wait(lock, is_signalled);
    } else if (!event->signalled_changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), is_signalled)) {
        return false;
    }
    event->signalled = false;
    return true;
}

bool event_try_wait(AutoResetEvent* event) {
    if (!event) return false;
    std::lock_guard lock(event->mutex);
    bool was = event->signalled;
    event->signalled = false;
    return was;
}
