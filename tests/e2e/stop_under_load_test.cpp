// Stopping the program while clients keep coming: the shutdown sequence ends in time, every request
// that was reported is logged on a whole line and counted in the saved settings, and nothing
// crashes or races on the way down (this test also runs under ThreadSanitizer).
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/load_support.h"

namespace {


TEST(StopUnderLoad, ShutdownDuringLoadLogsAndCountsWholeRequests) {
    e2e::Site site;
    site.write_file("page.html", "<html>" + std::string(1000, 's') + "</html>\n");
    site.write_file("folder/a.txt", "a");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("NumWSThreads", 16u).set("AllowDirListings", 1u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    std::atomic<bool> stop{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < 16; ++c)
        clients.emplace_back([&, c] {
            const char* request = c % 2 ? "GET /page.html HTTP/1.0\r\n\r\n" : "GET /folder/ HTTP/1.0\r\n\r\n";
            while (!stop)
                if (e2e::exchange(server.port(), request, 5000).status == 200) answered++;
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered < 2000 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GE(answered.load(), 2000) << "the server answered too few requests before the stop";
    int code = server.stop();
    stop = true;
    for (auto& t : clients) t.join();
    ASSERT_EQ(code, 0) << server.stderr_text();

    std::vector<std::string> lines = site.log_lines();
    for (const std::string& line : lines)
        ASSERT_NE(load_support::log_line_status(line), -1) << "torn log line: " << line;
    // Every answered request was reported before its worker took the next one; the shutdown may
    // still have counted a few whose client gave up waiting.
    EXPECT_GE(long(lines.size()), answered.load());
    EXPECT_EQ(site.saved_dword("TotalHits"), (long long)lines.size());
}

}  // namespace
