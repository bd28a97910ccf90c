// The one thread of a connection watch that serves every pool of workers: the head collector's and
// the body sender's. The first pool's start starts it, a stop ends it; the owner keeps its own
// state beside these fields, under the same `mutex`.
#pragma once

#include <mutex>

struct ConnectionWatch;
struct ThreadHandle;

struct WatchThread {
    // Held through a whole start or stop: pools of different control threads may overlap, and one
    // pool's stop must not close what the next one's start has made.
    std::mutex lifecycle;
    std::mutex mutex;
    bool running = false;
    ConnectionWatch* watch = nullptr;
    ThreadHandle* thread = nullptr;
    long long next_wake_ms = 0;  // the deadline the thread's wait ends at; 0: none
};

// With `lifecycle` held. Opens the watch and starts body(watch), unless the thread runs already
// (another pool's, still going); false when the watch or the thread cannot be made.
bool start_watch_thread(WatchThread* owner, int (*body)(void* watch));

enum class WatchThreadStop {
    not_running,    // nothing was running
    ended,          // the thread has ended: the owner may close the watch
    still_running,  // the thread did not end in time (a machine stalled for seconds): it may still
                    // wait on the watch, which must then stay open
};

// With `lifecycle` held. Clears `running`, wakes the thread and waits up to 5 s for it to end (it
// ends at its next look at `running`). The watch stays in `owner` for the owner to close.
WatchThreadStop stop_watch_thread(WatchThread* owner);
