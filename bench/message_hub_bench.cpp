// The user-interface thread's share of every request: a worker reports the accepted and the closed
// connection (report_worker_activity: gathered, one message on its way at most) and the request
// (report_request: queued, and drained in batches by the handler of WMU_REQUEST_DONE). The UI thread runs on one core (pinned) so that
// items/s reads as "reports per second on one core".
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "core/server_config.h"
#include "server/request_reports.h"

#include "ui/console_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

std::atomic<uint64_t> reports{0};

// The main window's handlers of the reports: counters, display and (when on) the log lines.
intptr_t counting_proc(Window* window, unsigned message, uintptr_t, intptr_t) {
    if (message == WMU_WORKER_BUSY || message == WMU_WORKER_IDLE) take_worker_activity();
    if (message != WMU_REQUEST_DONE) return 0;
    reports.fetch_add(drain_request_reports(window), std::memory_order_relaxed);
    return 0;
}

RequestRecord browser_record() {
    RequestRecord record{};
    record.peer_address = 0x0100007f;
    record.remote_host = "127.0.0.1";
    record.request_line = "GET /index.html HTTP/1.0";
    record.uri = "/index.html";
    record.status = 200;
    record.bytes_sent = 1534;
    record.content_type = "text/html";
    record.user = "";
    record.user_agent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
    record.referer = "http://localhost/";
    return record;
}

// The UI thread, pinned to the first core the process may run on (a run under taskset stays on its
// cores); it ends before the backend it waits on is destroyed at exit.
struct UiThread {
    Window* window;
    std::thread thread;
    UiThread() {
        set_ui_backend(console_backend());
        window = create_window(counting_proc, nullptr);
        thread = std::thread([] {
            cpu_set_t allowed, one;
            CPU_ZERO(&one);
            if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
                for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
                    if (CPU_ISSET(cpu, &allowed)) {
                        CPU_SET(cpu, &one);
                        break;
                    }
                pthread_setaffinity_np(pthread_self(), sizeof one, &one);
            }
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

// A worker's reports per request with logging off: the hub's and the queue's cost.
void BM_worker_messages_to_counting_window(benchmark::State& state) {
    Window* window = ui_window();
    if (state.thread_index() == 0) server_config.LogRequests = 0;
    RequestRecord record = browser_record();
    for (auto _ : state) {
        report_worker_activity(window, true);
        report_worker_activity(window, false);
        report_request(window, record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_worker_messages_to_counting_window)->Threads(1)->Threads(10)->Threads(64)->UseRealTime();

// The same with the real report handler and logging on (referer and user agent included), into a
// log file in the temporary folder: the user-interface thread's whole share of a request.
void BM_request_reports_counted_and_logged(benchmark::State& state) {
    Window* window = ui_window();
    if (state.thread_index() == 0) {
        static std::string log = std::string(getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp") + "/ambrelle-bench-access.log";
        std::remove(log.c_str());
        server_config.LogRequests = 1;
        server_config.AddReferer = 1;
        server_config.AddUserAgent = 1;
        std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "%s", log.c_str());
    }
    RequestRecord record = browser_record();
    for (auto _ : state) {
        report_worker_activity(window, true);
        report_worker_activity(window, false);
        report_request(window, record);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_request_reports_counted_and_logged)->Threads(1)->Threads(10)->Threads(64)->UseRealTime();

}  // namespace
