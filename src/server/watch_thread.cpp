/*
 * Starts the thread on a new connection watch and takes it down again. The watch and `running` are
 * in the owner before the thread exists, so its body can find both at its first look; a failed
 * start takes them back. A stop clears the flag, wakes the wait and then polls for the end.
 */
#include "server/watch_thread.h"

#include "platform/listener.h"
#include "platform/threads.h"

bool start_watch_thread(WatchThread* owner, int (*body)(void* watch)) {
    {
        std::lock_guard lock(owner->mutex);
        if (owner->running) return true;
    }
    ConnectionWatch* watch = open_connection_watch();
    if (!watch) return false;
    {
        std::lock_guard lock(owner->mutex);
        owner->watch = watch;
        owner->running = true;
        owner->next_wake_ms = 0;
    }
    ThreadHandle* thread = start_thread(body, watch);
    std::lock_guard lock(owner->mutex);
    if (!thread) {
        owner->running = false;
        owner->watch = nullptr;
        close_connection_watch(watch);
        return false;
    }
    owner->thread = thread;
    return true;
}

WatchThreadStop stop_watch_thread(WatchThread* owner) {
    ThreadHandle* thread;
    {
        std::lock_guard lock(owner->mutex);
        if (!owner->running) return WatchThreadStop::not_running;
        owner->running = false;
        thread = owner->thread;
        owner->thread = nullptr;
        wake_connection_watch(owner->watch);
    }
    // The mutex is free during this wait, since the thread may need it to look at `running`.
    for (int check = 0; check < 5000 && thread_is_active(thread); ++check) sleep_ms(1);
    bool ended = !thread_is_active(thread);
    release_thread(thread);
    return ended ? WatchThreadStop::ended : WatchThreadStop::still_running;
}
