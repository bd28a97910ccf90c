// A client that goes away in the middle of a body must cost that one request, not the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <regex>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

// Bytes that show any cut or shift of a body.
std::string random_bytes(size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    std::mt19937 generator(seed);
    for (char& c : bytes) c = static_cast<char>(generator());
    return bytes;
}

// A browser whose user clicks on while a large file comes in.
TEST(EarlyClose, ClientLeavingInTheMiddleOfABodyDoesNotStopTheServer) {
    e2e::Site site;
    const std::string big(4 << 20, 'b');
    site.write_file("big.txt", big);
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    for (int i = 0; i < 20; ++i) {
        int s = e2e::connect_loopback(server.port());
        ASSERT_GE(s, 0) << "the server is gone after " << i << " clients left early";
        ASSERT_TRUE(e2e::send_all(s, "GET /big.txt HTTP/1.0\r\n\r\n"));
        char some[1024];
        ASSERT_GT(recv(s, some, sizeof some, 0), 0);
        close(s);  // with most of the body still unsent
    }
    e2e::Answer answer = e2e::get(server.port(), "/big.txt");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), big.size());
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
}

// With a single worker, every way of leaving must hand that worker back: the next client is served
// whole, and the log tells how much of each abandoned body went out.
TEST(EarlyClose, ClientLeavingFreesTheOnlyWorker) {
    e2e::Site site;
    const std::string big = random_bytes(16 << 20, 3);
    site.write_file("big.bin", big);
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("NumWSThreads", 1u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    struct Leaving {
        size_t read_first;  // bytes taken before leaving
        bool reset;         // leave with a reset instead of an orderly close
    };
    // A reset is sent only once the answer has begun: one that overtakes the request head leaves no
    // request to log.
    const Leaving cases[] = {{0, false}, {1, false}, {1 << 20, false}, {1, true}, {1 << 20, true}};
    for (const Leaving& leaving : cases) {
        SCOPED_TRACE("read " + std::to_string(leaving.read_first) + (leaving.reset ? ", reset" : ", close"));
        int s = e2e::connect_loopback(server.port());
        ASSERT_GE(s, 0);
        int small = 64 * 1024;  // keeps the kernel from taking the whole file into buffers
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(e2e::send_all(s, "GET /big.bin HTTP/1.0\r\n\r\n"));
        static char buffer[64 * 1024];
        size_t taken = 0;
        while (taken < leaving.read_first) {
            ssize_t n = recv(s, buffer, sizeof buffer, 0);
            ASSERT_GT(n, 0);
            taken += static_cast<size_t>(n);
        }
        if (leaving.reset) {
            linger abort_at_close{1, 0};
            setsockopt(s, SOL_SOCKET, SO_LINGER, &abort_at_close, sizeof abort_at_close);
        }
        close(s);
    }
    e2e::Answer answer = e2e::exchange(server.port(), "GET /big.bin HTTP/1.0\r\n\r\n", 20000);
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body == big) << "body of " << answer.body.size() << " bytes";
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();

    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    std::regex logged_bytes("\"GET /big\\.bin HTTP/1\\.0\" 200 (\\d+) ");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(lines[i], match, logged_bytes)) << lines[i];
        uint64_t bytes = std::stoull(match[1]);
        if (i + 1 < lines.size()) EXPECT_LT(bytes, big.size()) << lines[i];
        else EXPECT_EQ(bytes, big.size()) << lines[i];
    }
}

}  // namespace

namespace {

// Browsers open spare connections and close them unused; those are no requests. A client that
// sends anything at all, even a lone line end, still gets an answer and a log line.
TEST(EarlyClose, ConnectionThatSendsNothingIsNoRequest) {
    e2e::Site site;
    site.write_file("index.html", "home");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    for (int i = 0; i < 5; ++i) {
        int s = e2e::connect_loopback(server.port());
        ASSERT_GE(s, 0);
        if (i % 2) {
            // A half close: the server sees the end at once, and closes without a word.
            shutdown(s, SHUT_WR);
            EXPECT_EQ(e2e::read_until_close(s, 5000), "");
        }
        close(s);
    }
    EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    EXPECT_EQ(e2e::exchange(server.port(), "\r\n").status, 400);
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
    EXPECT_EQ(site.saved_dword("TotalHits"), 2);
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("\"GET /index.html HTTP/1.0\" 200 4"), std::string::npos) << lines[0];
}

}  // namespace

namespace {

// A client that sends far more than its request after a GET (a body, a flood of stray lines) and
// reads its answer slowly gets the whole answer: the server drops those bytes for as long as the
// answer is on its way, instead of closing over them and resetting the connection, which throws
// away what has not yet reached the client.
TEST(EarlyClose, StrayBytesAfterAGetDoNotCutTheAnswer) {
    e2e::Site site;
    const std::string big = random_bytes(8 << 20, 5);
    site.write_file("big.bin", big);
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    struct Case {
        size_t stray;
        int pause_ms;  // before the client reads: the body then goes on in the sender, else the worker sends it
    } cases[] = {{100 << 10, 300}, {2 << 20, 300}, {2 << 20, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stray) + " stray bytes, " + std::to_string(c.pause_ms) + " ms pause");
        int s = e2e::connect_loopback(server.port());
        ASSERT_GE(s, 0);
        std::thread sender([&] { e2e::send_all(s, "GET /big.bin HTTP/1.0\r\n\r\n" + std::string(c.stray, 'x')); });
        // With a pause the answer fills every buffer on its way before the client begins to read.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
        bool closed = false;
        e2e::Answer a = e2e::parse_answer(e2e::read_until_close(s, 30000, &closed), closed);
        sender.join();
        ::close(s);
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body.size(), big.size());
        EXPECT_TRUE(a.body == big);
    }
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
}

}  // namespace
