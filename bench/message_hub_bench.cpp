// The user-interface thread's share of every request: a worker posts WMU_WORKER_BUSY and
// WMU_WORKER_IDLE and sends WMU_REQUEST_DONE, waiting until the main window has handled it. The UI
// thread runs on one core (pinned) so that items/s reads as "reports per second on one core".
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <thread>

#include "ui/console_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

std::atomic<uint64_t> reports{0};

intptr_t counting_proc(Window*, unsigned message, uintptr_t, intptr_t) {
    if (message == WMU_REQUEST_DONE) reports.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

// The UI thread, pinned to core 0; it ends before the backend it waits on is destroyed at exit.
struct UiThread {
    Window* window;
    std::thread thread;
    UiThread() {
        set_ui_backend(console_backend());
        window = create_window(counting_proc, nullptr);
        thread = std::thread([] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(0, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            run_message_loop();
        });
    }
    ~UiThread() {
        quit_message_loop(0);
        thread.join();
    }
};

Window* ui_window() {
    static UiThread ui;
    return ui.window;
}

// A worker's three messages per request, with a handler that only counts: the hub's own cost.
void BM_worker_messages_to_counting_window(benchmark::State& state) {
    Window* window = ui_window();
    for (auto _ : state) {
        post_message(window, WMU_WORKER_BUSY, 0, 0);
        post_message(window, WMU_WORKER_IDLE, 0, 0);
        send_message(window, WMU_REQUEST_DONE, 0, 0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_worker_messages_to_counting_window)->Threads(1)->Threads(10)->Threads(64)->UseRealTime();

}  // namespace
