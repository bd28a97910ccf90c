// Clients that hold the service's connections and threads: idle and trickling connections from one
// address, and firewall tests against a listener that answers a byte at a time. Whatever they do,
// a client from another address is answered.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "directory/directory_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// True when the peer has closed the connection within timeout_ms (bytes before the end are read).
bool closed_within(int s, int timeout_ms) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    char sink[256];
    while (Clock::now() < deadline) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        long n = ::recv(s, sink, sizeof sink, MSG_DONTWAIT);
        if (n <= 0) return true;
    }
    return false;
}

struct SocketList {
    std::vector<int> sockets;
    ~SocketList() {
        for (int s : sockets) ::close(s);
    }
};

void raise_own_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

TEST(Crowd, IdleConnectionsOfOneAddressLeaveTheOthersServed) {
    raise_own_descriptor_limit();
    DirectoryProcess directory;
    // A soft limit below the crowd: the service must raise it (and cap the crowd) to keep serving.
    directory.set_resource_limit(RLIMIT_NOFILE, 256);
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "request_seconds=2", "--set", "address_connection_limit=20"}))
        << directory.output();
    int port = directory.port();
    SocketList crowd;
    for (int i = 0; i < 400; ++i) {
        int s = connect_from("127.0.0.2", port);
        if (s < 0) break;
        (void)!::send(s, "G", 1, MSG_NOSIGNAL);
        crowd.sockets.push_back(s);
    }
    ASSERT_GT(crowd.sockets.size(), 300u);
    for (int i = 0; i < 5; ++i) {
        DirectoryAnswer a = get_page(port, "version.html?");
        EXPECT_EQ(a.http.body, "OK 1.05\n") << "request " << i;
    }
    // The crowd past the cap is turned away at once; the rest goes when the request time is up.
    EXPECT_TRUE(closed_within(crowd.sockets.back(), 2000));
    EXPECT_TRUE(closed_within(crowd.sockets.front(), 6000));
}

TEST(Crowd, ATrickledRequestIsCutAtItsDeadline) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "request_seconds=1"})) << directory.output();
    int s = connect_from("127.0.0.3", directory.port());
    ASSERT_GE(s, 0);
    static const char head[] = "GET /version.html? HTTP/1.0\r\nUser-Agent: slow\r\nX-Padding: ";
    auto started = Clock::now();
    bool closed = false;
    // A byte every 100 ms renews any idle time-out; the deadline still falls.
    for (size_t i = 0; i < 200 && !closed; ++i) {
        if (::send(s, i < sizeof head - 1 ? &head[i] : "x", 1, MSG_NOSIGNAL) != 1) closed = true;
        if (!closed) closed = closed_within(s, 100);
    }
    EXPECT_TRUE(closed) << "the service kept a trickled request for 20 s";
    EXPECT_LT(elapsed_ms(started), 8000);
    ::close(s);
}

// A listener on 127.0.0.1 that answers every connection with "HTTP/" one byte at a time, a byte
// every `gap_ms`.
class TricklingListener {
public:
    explicit TricklingListener(int gap_ms) : gap_ms_(gap_ms) {
        socket_ = listen_on("127.0.0.1", 64, &port_);
        if (socket_ < 0) return;
        acceptor_ = std::thread([this] {
            for (;;) {
                int c = ::accept(socket_, nullptr, nullptr);
                if (c < 0 || stopping_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                ++accepted_;
                std::thread([this, c] {
                    for (char byte : std::string("HTTP/1.0 200 OK\r\n\r\n")) {
                        for (int waited = 0; waited < gap_ms_ && !stopping_; waited += 20)
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        if (stopping_ || ::send(c, &byte, 1, MSG_NOSIGNAL) != 1) break;
                    }
                    ::close(c);
                    ++finished_;
                }).detach();
            }
        });
    }
    ~TricklingListener() {
        stopping_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        if (acceptor_.joinable()) acceptor_.join();
        ::close(socket_);
        while (finished_ < accepted_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int gap_ms_;
    int socket_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0}, finished_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
};

DirectoryAnswer test_server(int port, int web_port) {
    return post_page(port, "testserver.html", "ip=127.0.0.1&port=" + std::to_string(web_port) + "&page=testserver.html");
}

TEST(Crowd, FirewallTestsHaveOneDeadlineAndHoldNoRequestThread) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "threads=2", "--set", "test_limit=0", "--set",
                                                  "connect_timeout_ms=1500"}))
        << directory.output();
    int port = directory.port();
    // Five bytes at 600 ms each take 3 s: past the test's whole wait, though every byte comes
    // within the wait of one read.
    TricklingListener slow(600);
    ASSERT_GT(slow.port(), 0);
    std::vector<std::thread> tests;
    std::vector<std::string> answers(6);
    for (size_t i = 0; i < answers.size(); ++i)
        tests.emplace_back([&, i] { answers[i] = test_server(port, slow.port()).answer_line; });
    for (int i = 0; i < 200 && slow.accepted() < 6; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto asked = Clock::now();
    DirectoryAnswer version = get_page(port, "version.html?");
    long version_ms = elapsed_ms(asked);
    for (std::thread& t : tests) t.join();
    EXPECT_EQ(version.http.body, "OK 1.05\n");
    EXPECT_LT(version_ms, 1000) << "the firewall tests held the request threads";
    for (const std::string& a : answers)
        EXPECT_EQ(a.rfind("GOODTELL A program accepted the connection", 0), 0u) << a;
}

TEST(Crowd, FirewallTestsInFlightAreCapped) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "test_limit=0", "--set", "test_concurrency=2", "--set",
                                                  "connect_timeout_ms=2000"}))
        << directory.output();
    int port = directory.port();
    TricklingListener slow(1000);
    std::vector<std::thread> tests;
    for (int i = 0; i < 2; ++i) tests.emplace_back([&] { test_server(port, slow.port()); });
    for (int i = 0; i < 200 && slow.accepted() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(slow.accepted(), 2);
    DirectoryAnswer third = test_server(port, slow.port());
    EXPECT_EQ(third.answer_line.rfind("ASK The test could not be run right now", 0), 0u) << third.answer_line;
    for (std::thread& t : tests) t.join();
    EXPECT_EQ(slow.accepted(), 2);
}

}  // namespace
