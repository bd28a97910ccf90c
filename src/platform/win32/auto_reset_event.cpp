#include "platform/auto_reset_event.h"

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

// The system's own auto-reset events; their names stay within the process (a name in the
// session's namespace would join a second copy's event of the same name).
struct AutoResetEvent {
    std::string name;
    HANDLE handle;
};

namespace {

std::mutex& names_mutex() {
    static std::mutex mutex;
    return mutex;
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
    HANDLE handle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (!handle) return nullptr;
    auto* event = new AutoResetEvent{name ? name : "", handle};
    named_events().push_back(event);
    return event;
}

AutoResetEvent* find_event(const char* name) {
    std::lock_guard lock(names_mutex());
    return find_locked(name ? name : "");
}

void close_event(AutoResetEvent* event) {
    if (!event) return;
    std::lock_guard lock(names_mutex());
    std::erase(named_events(), event);
    // The handle stays open: a thread may still sit in a wait on it (the server control thread
    // waits for its next start until the process ends). A run creates only a handful of events.
}

void event_set(AutoResetEvent* event) {
    if (event) SetEvent(event->handle);
}

bool event_wait(AutoResetEvent* event, int timeout_ms) {
    if (!event) return false;
    return WaitForSingleObject(event->handle, timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms)) == WAIT_OBJECT_0;
}

bool event_try_wait(AutoResetEvent* event) { return event && WaitForSingleObject(event->handle, 0) == WAIT_OBJECT_0; }
