// The collector that holds connections until their request head has arrived, on real sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/threads.h"
#include "server/head_collector.h"
#include "server/request_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Pair {
    int client = -1, server = -1;
    Pair() {
        int ends[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
        client = ends[0];
        server = ends[1];
    }
    ~Pair() {
        if (client >= 0) ::close(client);
    }
    void send(const std::string& bytes) const { ASSERT_EQ(::write(client, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
};

// The next ready connection within `limit`, or -1.
int wait_ready(std::chrono::milliseconds limit, long long* deadline_ms) {
    for (auto until = Clock::now() + limit; Clock::now() < until; sleep_ms(5)) {
        Socket s;
        if (take_ready_connection(&s, deadline_ms)) return s;
    }
    return -1;
}

TEST(HeadIsReady, ArrivedClosedAndTooLarge) {
    {
        Pair p;
        EXPECT_FALSE(head_is_ready(p.server));
        p.send("GET / HTTP/1.0\r\nHost: a\r\n");
        EXPECT_FALSE(head_is_ready(p.server));
        p.send("\r\n");
        EXPECT_TRUE(head_is_ready(p.server));
        ::close(p.server);
    }
    {
        Pair p;
        ::close(p.client);
        p.client = -1;
        EXPECT_TRUE(head_is_ready(p.server));  // the peer closed: nothing more will come
        ::close(p.server);
    }
    {
        Pair p;
        // Headers without end, a byte beyond the reader's limit, and no empty line.
        std::string head = "GET / HTTP/1.0\r\n";
        while (head.size() <= max_request_head_bytes) head += "X-Filler: " + std::string(60, 'f') + "\r\n";
        p.send(head.substr(0, max_request_head_bytes));
        EXPECT_FALSE(head_is_ready(p.server));
        p.send("x");
        EXPECT_TRUE(head_is_ready(p.server));
        ::close(p.server);
    }
}

TEST(HeadCollector, HandsOnWholeHeadsAndExpiredOnesAndClosesTheRestAtAStop) {
    ASSERT_TRUE(start_head_collector());
    Pair slow, silent, left, gone;
    long long far = monotonic_ms() + 60000;
    ASSERT_TRUE(collect_head(slow.server, far));
    ASSERT_TRUE(collect_head(left.server, far));
    ASSERT_TRUE(collect_head(gone.server, far));
    long long deadline = 0;

    // The head in pieces: not ready until its empty line is there.
    slow.send("GET /page.html HTTP/1.0\r\n");
    EXPECT_EQ(wait_ready(std::chrono::milliseconds(100), &deadline), -1);
    slow.send("\r\n");
    EXPECT_EQ(wait_ready(std::chrono::seconds(5), &deadline), slow.server);
    EXPECT_EQ(deadline, far);
    ::close(slow.server);

    // A client that leaves half-way: its half head is answered at once.
    gone.send("GET / HT");
    EXPECT_EQ(wait_ready(std::chrono::milliseconds(100), &deadline), -1);
    ::close(gone.client);
    gone.client = -1;
    EXPECT_EQ(wait_ready(std::chrono::seconds(5), &deadline), gone.server);
    ::close(gone.server);

    // The silent one is handed on once its time is up, with its deadline gone.
    ASSERT_TRUE(collect_head(silent.server, monotonic_ms() + 200));
    EXPECT_EQ(wait_ready(std::chrono::milliseconds(100), &deadline), -1);
    EXPECT_EQ(wait_ready(std::chrono::seconds(5), &deadline), silent.server);
    EXPECT_LE(deadline, monotonic_ms());
    ::close(silent.server);

    // A stop closes what still waits: its client reads the end of the stream.
    auto stop_started = Clock::now();
    stop_head_collector();
    EXPECT_LT(Clock::now() - stop_started, std::chrono::seconds(1));
    char byte;
    EXPECT_EQ(::read(left.client, &byte, 1), 0);
    EXPECT_FALSE(collect_head(left.client, far));  // nobody collects after the stop
}

}  // namespace
