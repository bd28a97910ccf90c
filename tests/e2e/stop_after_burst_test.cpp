// A stop that comes right after a burst: the last reports are still on their way to the
// user-interface thread (queued, or in workers that have just closed their connection) when the
// shutdown starts. Each answered request must still be logged once and counted in the saved
// settings, exactly, and no line may be torn.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/load_support.h"

namespace {

// Round 0 stops right after the burst's last answer, round 1 while its last requests are still
// being served. A request the server took is answered in full before its worker ends, so the
// answers the clients saw are exactly what the program must have logged and counted.
TEST(StopAfterBurst, EveryAnsweredRequestIsLoggedAndCountedExactly) {
    e2e::Site site;
    const std::string page = "<html>" + std::string(1500, 'p') + "</html>\n";
    const std::string image = std::string(700, 'g');
    site.write_file("page.html", page);
    site.write_file("image.gif", image);
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("NumWSThreads", 64u);
    site.write_settings(settings);

    long long pages_total = 0, images_total = 0, cut_total = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        e2e::Server server;
        ASSERT_TRUE(server.start(site)) << server.stderr_text();
        constexpr int clients = 64, per_client = 40;
        // Round 1 stops once this many have been answered.
        const long stop_at = round == 0 ? clients * per_client : clients * per_client * 3 / 4;
        std::atomic<long> pages{0}, images{0}, cut{0}, failures{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&, c] {
                for (int n = 0; n < per_client; ++n) {
                    bool is_page = (c + n) % 2 == 0;
                    e2e::Answer answer = e2e::get(server.port(), is_page ? "/page.html" : "/image.gif");
                    if (answer.status == 200 && load_support::complete(answer)) (is_page ? pages : images)++;
                    // A request cut off by the stop while it was still arriving: counted, not logged.
                    else if (answer.status == 400) cut++;
                    // Refused or dropped by the closing listener: never taken, so never reported.
                    else if (answer.status != 0 || round == 0) failures++;
                }
            });
        if (round == 1) {
            while (pages + images < stop_at) std::this_thread::sleep_for(std::chrono::microseconds(200));
            EXPECT_EQ(server.stop(), 0) << server.stderr_text();
        }
        for (std::thread& t : threads) t.join();
        // Round 0: no pause, the shutdown follows the last answer at once.
        if (round == 0) {
            EXPECT_EQ(server.stop(), 0) << server.stderr_text();
        }
        EXPECT_EQ(failures.load(), 0);
        pages_total += pages;
        images_total += images;
        cut_total += cut;

        // The counters and the log add up over both runs.
        EXPECT_EQ(site.saved_dword("TotalHits"), pages_total + images_total + cut_total);
        EXPECT_EQ(site.saved_dword("PageHits"), pages_total);
        EXPECT_EQ(site.saved_dword("BytesSent"),
                  (long long)(pages_total * page.size() + images_total * image.size()));
        std::map<std::string, long long> lines_per_path;
        for (const std::string& line : site.log_lines()) {
            ASSERT_EQ(load_support::log_line_status(line), 200) << "torn log line: " << line;
            lines_per_path[line.find("GET /page.html ") != std::string::npos ? "page" : "image"]++;
        }
        EXPECT_EQ(lines_per_path["page"], pages_total);
        EXPECT_EQ(lines_per_path["image"], images_total);
    }
}

}  // namespace
