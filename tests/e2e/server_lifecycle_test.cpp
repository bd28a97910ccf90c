// Start, stop, counting and logging through the real program, and how it copes with many, silent
// and slow clients.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/answer_texts.h"
#include "support/e2e.h"

namespace {

using Clock = std::chrono::steady_clock;

// 34 bytes long; the size returns in the expected log line and in the byte counter.
const std::string page = "<html><body>counted</body></html>\n";
// Matches the time in a log line by its shape only, for example [01/Jan/2000:00:00:00], because
// the real time is not known beforehand.
const std::string stamp = R"(\[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2}\])";

TEST(ServerRun, LogLinesAndCountersSavedAtTheEnd) {
    e2e::Site site;
    site.write_file("index.html", page);
    site.write_file("pic.gif", "GIF89a");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    // Starting values other than zero show that the saved counters are loaded and added to.
    // BytesSent starts 16 below the wrap, so the first page of 34 bytes already takes it past 0 to
    // 18.
    settings.set("TotalHits", 5u).set("PageHits", 7u).set("BytesSent", 0xFFFFFFF0u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    int port = server.port();

    EXPECT_EQ(e2e::get(port, "/index.html", {"Referer: http://ref/", "User-Agent: probe/1"}).body, page);
    EXPECT_EQ(e2e::get(port, "/pic.gif").status, 200);
    EXPECT_EQ(e2e::get(port, "/missing.html").status, 404);
    EXPECT_EQ(e2e::exchange(port, "HEAD /index.html HTTP/1.0\r\n\r\n").status, 200);
    EXPECT_EQ(e2e::get(port, "/_version.html").status, 200);  // built-in: neither counted nor logged
    EXPECT_EQ(e2e::exchange(port, "BREW /pot HTTP/1.0\r\n\r\n").status, 501);  // counted and logged
    EXPECT_EQ(e2e::exchange(port, "BREW pot\r\n\r\n").status, 400);  // counted, not logged
    // The log and the counters are read only after the stop, when the program has finished writing
    // them.
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();

    std::vector<std::string> lines = site.log_lines();
    // Seven requests were sent; the built-in page and the unreadable request leave no line, so
    // five remain.
    ASSERT_EQ(lines.size(), 5u) << site.read_text(site.log_path);
    // The patterns are regular expressions, so the dots are escaped to match only dots.
    const std::string host = "127\\.0\\.0\\.1 - - " + stamp + " ";
    // A worker closes the connection before it reports the request, so the next request may be
    // logged first: each expected line must appear exactly once, in any order.
    const std::string expected[] = {
        host + "\"GET /index\\.html HTTP/1\\.0\" 200 " + std::to_string(page.size()) + " \"http://ref/\" \"probe/1\"",
        host + "\"GET /pic\\.gif HTTP/1\\.0\" 200 6 \"\" \"\"",
        host + "\"GET /missing\\.html HTTP/1\\.0\" 404 [0-9]+ \"\" \"\"",
        host + "\"HEAD /index\\.html HTTP/1\\.0\" 200 0 \"\" \"\"",
        host + "\"BREW /pot HTTP/1\\.0\" 501 [0-9]+ \"\" \"\"",
    };
    for (const std::string& pattern : expected) {
        std::regex line_pattern(pattern);
        // regex_match must cover the whole line, so extra text before or after it fails the
        // pattern as well.
        long matches = std::count_if(lines.begin(), lines.end(),
                                     [&](const std::string& line) { return std::regex_match(line, line_pattern); });
        EXPECT_EQ(matches, 1) << pattern << "\n" << site.read_text(site.log_path);
    }

    // Six of the seven requests count: the two pages, the picture, and the answers 404, 501 and
    // 400. The built-in page does not.
    EXPECT_EQ(site.saved_dword("TotalHits"), 5 + 6);
    EXPECT_EQ(site.saved_dword("PageHits"), 7 + 2);  // GET and HEAD of the page; a 404 is no page
    // The counter keeps 32 bits and wraps past 0.
    uint32_t bytes = 0xFFFFFFF0u + static_cast<uint32_t>(page.size()) + 6 +
                     static_cast<uint32_t>(error_page(404, "File Not Found", "The requested file was not found on the server").size() +
                                           error_page(400, "Bad Request", "Could not understand request from your client").size() +
                                           error_page(501, "Not Implemented",
                                                      "Request type not implemented. This server only understands GET, HEAD and POST")
                                               .size());
    // Only bodies are added up: the page once, 6 bytes for the picture and the three error pages.
    // Headers are left out, and the HEAD request adds nothing.
    EXPECT_EQ(site.saved_dword("BytesSent"), bytes);
    // The date depends on when the test runs, so only its length is checked.
    EXPECT_EQ(site.saved_string("LastRequestDate").size(), 24u);
    EXPECT_NE(server.stderr_text().find("Server Status: Stopped!"), std::string::npos);
}

TEST(ServerRun, FiftyClientsAtOnceAllGetWholeAnswersAndOneLineEach) {
    e2e::Site site;
    std::string big(200000, 'x');
    site.write_file("big.txt", big);
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    // The clients only count their successes in an atomic; the assertion is left to the main
    // thread after all have been joined.
    std::atomic<int> whole{0};
    auto started = Clock::now();
    std::vector<std::thread> clients;
    // The number is captured by value because the loop goes on changing it while the threads
    // start. The rest is captured by reference, which holds because the threads are joined before
    // those objects go away.
    for (int i = 0; i < 50; ++i)
        clients.emplace_back([&, i] {
            e2e::Answer a = e2e::get(server.port(), "/big.txt?client=" + std::to_string(i));
            if (a.status == 200 && a.body == big && a.header("Content-Length") == "200000") ++whole;
        });
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(whole.load(), 50);
    EXPECT_EQ(server.stop(), 0);
    // Every request changes the status block three times; it is printed at most four times a second.
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    std::string text = server.stderr_text();
    size_t printed = 0;
    // Each search starts one character past the last match, so every printed block is counted
    // once.
    for (size_t at = text.find("Ambrelle | "); at != std::string::npos; at = text.find("Ambrelle | ", at + 1)) ++printed;
    // The time runs until after the stop, so the blocks of the shutdown are covered too. The extra
    // 4 allow for blocks printed before the clock started and for rounding: a run of 1.5 seconds
    // may print 6 + 4 = 10.
    EXPECT_LE(printed, static_cast<size_t>(4 * seconds) + 4) << text;
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 50u);
    // Any client number is accepted, since the order in which 50 parallel requests are logged is
    // not fixed.
    std::regex line(R"(127\.0\.0\.1 - - )" + stamp + R"( "GET /big\.txt\?client=\d+ HTTP/1\.0" 200 200000 "" "")");
    for (const std::string& l : lines) EXPECT_TRUE(std::regex_match(l, line)) << l;
    EXPECT_EQ(site.saved_dword("TotalHits"), 50);
}

TEST(ServerRun, SilentAndSlowClientsDoNotHoldTheServer) {
    e2e::Site site;
    site.write_file("index.html", page);
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    // With a single worker, one client that held it would keep everybody else waiting, so each
    // request that succeeds below proves the worker was free.
    settings.set("NumWSThreads", 1u).set("HeaderTimeout", 2u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    // Connected and silent: the one worker still serves the next client at once.
    int silent = e2e::connect_loopback(server.port());
    ASSERT_GE(silent, 0);
    EXPECT_EQ(e2e::get(server.port(), "/index.html").body, page);

    // A client that stops in the middle of its request line is cut off after the header time-out
    // with a 400, and the worker goes on with the next client.
    int slow = e2e::connect_loopback(server.port());
    ASSERT_TRUE(e2e::send_all(slow, "GET /index.ht"));
    auto start = Clock::now();
    // Runs beside the slow client, so its request is already waiting while the worker is still
    // busy with the unfinished one.
    std::thread next([&] { EXPECT_EQ(e2e::get(server.port(), "/index.html").body, page); });
    bool closed = false;
    // The read may take 10 seconds, well over the header time-out of 2, so it is the server that
    // ends the connection and not the test.
    e2e::Answer cut = e2e::parse_answer(e2e::read_until_close(slow, 10000, &closed), closed);
    next.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(cut.status, 400);
    // Measured after both clients are done: 2 seconds of time-out and ample room for a slow
    // machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
    ::close(slow);

    // Stopping with a half-sent request in progress ends within the stop's bounds.
    int stalled = e2e::connect_loopback(server.port());
    ASSERT_TRUE(e2e::send_all(stalled, "GET /"));
    // Gives the worker time to take up the request, so that the stop really meets one in progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    start = Clock::now();
    EXPECT_EQ(server.stop(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
    ::close(stalled);
    ::close(silent);
    // Unreadable requests are counted, never logged.
    EXPECT_EQ(site.log_lines().size(), 2u);
}

TEST(ServerRun, EverySignalOfTheEndRunsTheShutdownOnce) {
    // Each signal gets a new site and a new program, so the saved hit count is 1 every time and
    // not a running sum.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        e2e::Site site;
        site.write_file("a.txt", "a");
        site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
        e2e::Server server;
        ASSERT_TRUE(server.start(site)) << server.stderr_text();
        EXPECT_EQ(e2e::get(server.port(), "/a.txt").body, "a");
        EXPECT_EQ(server.stop(30000, signal_number), 0) << signal_number;
        EXPECT_EQ(site.saved_dword("TotalHits"), 1) << signal_number;
        std::string text = server.stderr_text();
        // The first and the last place of the text are compared: a shutdown that ran twice would
        // print it at two places.
        EXPECT_EQ(text.find("Stopped!"), text.rfind("Stopped!")) << text;
    }
}

TEST(ServerRun, PortHeldByAnotherProgram) {
    int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so the system picks a free one when the socket is bound, and
    // getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
    e2e::Site site;
    // The number comes back in network byte order and must be turned round before it goes into the
    // settings.
    site.write_settings(e2e::default_settings(site, ntohs(address.sin_port)));
    e2e::Server server;
    // This program never gets to serve, so the test waits for the error text instead of a
    // successful start.
    ASSERT_TRUE(server.start_and_wait_for(site, {}, "[Ambrelle Startup Error]")) << server.stderr_text();
    // A console that cannot serve ends by itself, with a status scripts can see.
    EXPECT_EQ(server.wait_exit(10000), 1);
    std::string text = server.stderr_text();
    EXPECT_NE(text.find("[Ambrelle Startup Error] ERROR: The webserver could not start because\nanother webserver is "
                        "using our port.\n\nYou either need to terminate the other webserver\nor pick another port "
                        "in the webserver options.\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Server Status: Another webserver is running on our port!"), std::string::npos) << text;
    ::close(holder);
}

TEST(ServerRun, EmptyDocRootAsksForTheWebsiteFolder) {
    e2e::Site site;
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("DocRoot", "");
    site.write_settings(settings);
    e2e::Server server;
    // Waits for the message, as there is no listener to wait for; the program must then end by
    // itself with status 1, as with a port in use.
    ASSERT_TRUE(server.start_and_wait_for(site, {}, "[Ambrelle] You need to specify the folder containing your website\n"
                                                    "in the settings dialog before starting the server.\n"))
        << server.stderr_text();
    EXPECT_EQ(server.wait_exit(10000), 1);
    EXPECT_NE(server.stderr_text().find("is not serving because it has no website folder; give one with --docroot DIR"),
              std::string::npos);
}

TEST(ServerRun, CommandLineFolderAndPortAreForThisRunOnly) {
    e2e::Site site;
    // The other folder has a text of its own, so the answer tells which folder was served.
    site.write_folder_file("other/index.html", "other site");
    // Two different ports are needed: the stored one must survive in the settings while the other
    // is used for this run.
    int stored_port = e2e::free_loopback_port();
    site.write_settings(e2e::default_settings(site, stored_port));
    int port = e2e::free_loopback_port();
    e2e::Server server;
    ASSERT_TRUE(server.start(site, {"--docroot", site.folder + "/other", "--port", std::to_string(port)}))
        << server.stderr_text();
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(e2e::get(port, "/").body, "other site");
    EXPECT_EQ(server.stop(), 0);
    // The hit counter below was saved at the stop, so the settings were written, yet folder and
    // port are still the stored ones.
    EXPECT_EQ(site.saved_string("DocRoot"), site.docroot);
    EXPECT_EQ(site.saved_dword("WSPort"), stored_port);
    EXPECT_EQ(site.saved_dword("TotalHits"), 1);

    // Both starts must fail on their arguments: 70000 is above 65535, the highest port a 16-bit
    // number can hold, and the folder was never created.
    e2e::Server refused;
    EXPECT_FALSE(refused.start(site, {"--port", "70000"}));
    EXPECT_NE(refused.stderr_text().find("--port takes a number from 1 to 65535"), std::string::npos);
    EXPECT_FALSE(refused.start(site, {"--docroot", site.folder + "/nowhere"}));
    EXPECT_NE(refused.stderr_text().find("not a folder"), std::string::npos);
}

TEST(ServerRun, OutOfTheBoxTheSampleWebsiteIsServed) {
    e2e::Site site;  // no settings file at all
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    // Only a lower limit, so a program that ends up on a higher port still passes.
    EXPECT_GE(server.port(), 8080);
    e2e::Answer a = e2e::get(server.port(), "/");
    EXPECT_EQ(a.status, 200);
    // New settings name the charset of text files.
    EXPECT_EQ(a.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(a.body.find("<title>"), std::string::npos);
    EXPECT_EQ(e2e::get(server.port(), "/style.css").header("Content-Type"), "text/css; charset=utf-8");
    // A browser asks for the icon on every visit, and a phone needs the viewport line.
    EXPECT_NE(a.body.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
    e2e::Answer icon = e2e::get(server.port(), "/favicon.ico");
    EXPECT_EQ(icon.status, 200);
    EXPECT_EQ(icon.header("Content-Type"), "image/x-icon");
    EXPECT_EQ(server.stop(), 0);
    // Only part of the path is compared, because what comes before it depends on where the program
    // lies.
    EXPECT_NE(site.saved_string("DocRoot").find("resources/sample-site/"), std::string::npos);
}

}  // namespace
