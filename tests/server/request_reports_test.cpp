// The queue between the workers and the user-interface thread: many workers at once, a full queue
// that holds them back, and a drain that counts and logs every report exactly once and in the
// order each worker made them (this test also runs under ThreadSanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/server_config.h"
#include "platform/auto_reset_event.h"
#include "server/access_log.h"
#include "server/request_reports.h"
#include "server/server_lifecycle.h"
#include "support/temp_folder.h"
#include "ui/console_backend.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

std::atomic<int> activity_messages{0};
std::atomic<int> activity{0};

// The main window's handling of the messages (the activity is only summed here).
intptr_t reporting_window(Window* window, unsigned message, uintptr_t wparam, intptr_t) {
    if (message == WMU_REQUEST_DONE) {
        drain_request_reports(window);
        record_request(window, reinterpret_cast<const RequestRecord*>(wparam));
    }
    if ((message == WMU_WORKER_BUSY || message == WMU_WORKER_IDLE) && wparam == 1) {
        ++activity_messages;
        activity += take_worker_activity();
    }
    return 1;
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct Done {
    std::atomic<int> workers{0};
    int expected = 0;
};

bool all_done(void* context) {
    auto* done = static_cast<Done*>(context);
    return done->workers.load() == done->expected;
}

class RequestReports : public ::testing::Test {
protected:
    void SetUp() override {
        set_ui_backend(console_backend());
        become_ui_thread();
        window = create_window(reporting_window, nullptr);
        log_path = folder / "access.log";
        server_config = ServerConfig{};
        server_config.LogRequests = 1;
        server_config.AddUserAgent = 1;
        std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "%s", log_path.c_str());
        create_event("hitWS");
    }
    void TearDown() override {
        drain_request_reports(window);
        server_config.LogFilename[0] = '\0';
        destroy_window(window);
    }
    Window* window = nullptr;
    TempFolder folder{"ambrelle-reports"};
    std::string log_path;
};

// Worker `w`'s request number `n`: its own request line, and user agents of many lengths, so that
// the lines of a batch fill several writes and end anywhere in them.
std::string request_line(int w, int n) { return "GET /w" + std::to_string(w) + "/" + std::to_string(n) + " HTTP/1.0"; }
std::string user_agent(int n) { return std::string(static_cast<size_t>(n * 37 % 500), 'a'); }

RequestRecord record_of(const std::string& line, const std::string& agent, int n) {
    RequestRecord record{};
    record.peer_address = 0x0100007f;
    record.remote_host = "127.0.0.1";
    record.request_line = line.c_str();
    record.uri = "/";
    record.status = 200;
    record.bytes_sent = static_cast<uint64_t>(n);
    record.content_type = n % 2 ? "text/html" : "image/gif";
    record.user = "";
    record.user_agent = agent.c_str();
    record.referer = "";
    return record;
}

TEST_F(RequestReports, FullQueueHoldsWorkersBackAndTheDrainLosesNothing) {
    constexpr int workers = 16, per_worker = 1000;
    static_assert(workers * per_worker > int(request_report_capacity));
    std::atomic<int> returned{0};
    Done done;
    done.expected = workers;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int n = 0; n < per_worker; ++n) {
                std::string line = request_line(w, n), agent = user_agent(n);
                report_request(window, record_of(line, agent, n));
                // The copy is the queue's: the worker's texts may change at once.
                line.assign(line.size(), '#');
                ++returned;
            }
            ++done.workers;
            notify_waiters();
        });

    // Nobody drains: exactly as many reports as the queue holds get through, the rest wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (returned.load() < int(request_report_capacity) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(returned.load(), int(request_report_capacity));
    EXPECT_EQ(server_config.TotalHits, 0u);

    // As during a stop: only sent messages are delivered until the workers are done, then the
    // stop drains what is left.
    ASSERT_TRUE(wait_delivering_sent_messages(all_done, &done, 60000));
    for (std::thread& t : threads) t.join();
    drain_request_reports(window);

    EXPECT_EQ(server_config.TotalHits, uint32_t(workers * per_worker));
    EXPECT_EQ(server_config.PageHits, uint32_t(workers * per_worker / 2));
    EXPECT_EQ(server_config.BytesSent, uint32_t(workers * (per_worker * (per_worker - 1) / 2)));
    EXPECT_EQ(control_text(window, 1094), std::to_string(workers * per_worker));

    std::vector<std::string> lines = read_lines(log_path);
    ASSERT_EQ(lines.size(), size_t(workers * per_worker));
    std::map<int, int> next;  // worker -> its next request number
    for (const std::string& line : lines) {
        int w = -1, n = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "127.0.0.1 - - [%*[^]]] \"GET /w%d/%d HTTP/1.0\"", &w, &n), 2) << line;
        ASSERT_EQ(n, next[w]) << "out of order or twice: " << line;
        ++next[w];
        std::string tail = " 200 " + std::to_string(n) + " \"" + user_agent(n) + "\"";
        ASSERT_TRUE(line.size() > tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            << "torn line: " << line.substr(0, 120);
    }
    for (int w = 0; w < workers; ++w) EXPECT_EQ(next[w], per_worker);
}

// Long texts (a client may send a user agent of 60 000 bytes) fill the byte budget before the
// count; the one report larger than the budget still goes through on its own.
TEST_F(RequestReports, LongRecordsAreHeldBackByTheByteBudget) {
    const std::string line = "GET /long HTTP/1.0";
    const std::string agent(60000, 'u');
    constexpr int workers = 8, per_worker = 40;
    std::atomic<int> returned{0};
    Done done;
    done.expected = workers;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (int n = 0; n < per_worker; ++n) {
                report_request(window, record_of(line, agent, n));
                ++returned;
            }
            ++done.workers;
            notify_waiters();
        });
    const int fit = int(request_report_byte_budget / agent.size());
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (returned.load() < fit - 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(returned.load(), fit - 2);
    EXPECT_LE(returned.load(), fit);
    ASSERT_TRUE(wait_delivering_sent_messages(all_done, &done, 60000));
    for (std::thread& t : threads) t.join();
    drain_request_reports(window);
    EXPECT_EQ(server_config.TotalHits, uint32_t(workers * per_worker));

    const std::string huge(request_report_byte_budget + 1, 'h');
    std::thread one([&] { report_request(window, record_of(line, huge, 1)); });
    one.join();
    EXPECT_EQ(drain_request_reports(window), 1u);
    std::vector<std::string> lines = read_lines(log_path);
    ASSERT_EQ(lines.size(), size_t(workers * per_worker + 1));
    // Every line holds as much of the agent as the line's limit lets through.
    for (const std::string& text : lines) EXPECT_GT(text.size(), 16000u) << text.substr(0, 80);
}

TEST_F(RequestReports, QueuedBeforeTheShutdownIsCountedAndWithoutAWindowNothingIsQueued) {
    RequestRecord record{};
    record.peer_address = 0x0100007f;
    record.remote_host = "127.0.0.1";
    record.request_line = "GET /a.html HTTP/1.0";
    record.uri = "/a.html";
    record.status = 404;
    record.content_type = "application/octet-stream";
    record.user = record.user_agent = record.referer = "";
    report_request(nullptr, record);
    EXPECT_EQ(drain_request_reports(window), 0u);

    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) report_request(window, record);
    });
    worker.join();
    // The posted wake-up is still waiting; the drain the stop makes takes all three at once.
    EXPECT_EQ(drain_request_reports(window), 3u);
    EXPECT_EQ(server_config.TotalHits, 3u);
    EXPECT_EQ(read_lines(log_path).size(), 3u);
    // The wake-up that comes later finds nothing and changes nothing.
    dispatch_pending_messages();
    EXPECT_EQ(server_config.TotalHits, 3u);
}

// Busy and idle reports are gathered: however many workers report, one message is on its way at
// a time, and it carries every change.
TEST_F(RequestReports, BusyAndIdleReportsAreGatheredIntoOneMessage) {
    take_worker_activity();  // whatever an earlier test left
    activity_messages = 0;
    activity = 0;
    constexpr int workers = 16;
    auto run_workers = [&](int pairs, bool end_busy) {
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                for (int i = 0; i < pairs; ++i) {
                    report_worker_activity(window, true);
                    report_worker_activity(window, false);
                }
                if (end_busy) report_worker_activity(window, true);
            });
        for (std::thread& t : threads) t.join();
    };
    run_workers(1000, false);
    dispatch_pending_messages();
    EXPECT_EQ(activity_messages.load(), 1);
    EXPECT_EQ(activity.load(), 0);

    run_workers(10, true);
    dispatch_pending_messages();
    EXPECT_EQ(activity_messages.load(), 2);
    EXPECT_EQ(activity.load(), workers);
    // Nothing is left over for a later message, and a change after the handler posts anew.
    EXPECT_EQ(take_worker_activity(), 0);
    report_worker_activity(window, false);
    dispatch_pending_messages();
    EXPECT_EQ(activity_messages.load(), 3);
    EXPECT_EQ(activity.load(), workers - 1);
}

}  // namespace
