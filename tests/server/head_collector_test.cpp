// The collector that holds connections until their request head has arrived, on real sockets.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/listener.h"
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
int wait_ready(std::chrono::milliseconds limit, long long* deadline_ms, uint32_t* peer_address = nullptr) {
    for (auto until = Clock::now() + limit; Clock::now() < until; sleep_ms(5)) {
        AcceptedConnection connection;
        if (!take_ready_connection(&connection)) continue;
        *deadline_ms = connection.deadline_ms;
        if (peer_address) *peer_address = connection.peer_address;
        return connection.socket;
    }
    return -1;
}

AcceptedConnection accepted(Socket s, long long deadline_ms, uint32_t peer_address = 0) {
    AcceptedConnection connection;
    connection.socket = s;
    connection.deadline_ms = deadline_ms;
    connection.peer_address = peer_address;
    return connection;
}

// A loopback connection to `listening`, or -1.
int connect_to_listener(Socket listening) {
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0) return -1;
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c >= 0 && ::connect(c, reinterpret_cast<sockaddr*>(&address), size) == 0) return c;
    if (c >= 0) ::close(c);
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

// The look at the head stays in the reader: the head is read from it once, and what follows the
// head (a body for a script) is still in the socket, neither lost nor read twice.
TEST(HeadIsReady, TheReaderKeepsWhatWasLookedAt) {
    // One look holds the short head; the long one goes beyond it, and the reader must look again.
    for (int fillers : {0, 80}) {
        SCOPED_TRACE(fillers);
        Pair p;
        SocketReader reader;
        reader_start(&reader, p.server, 5);
        std::string head = "POST /cgi-bin/echo HTTP/1.0\r\nContent-Length: 4\r\n";
        for (int i = 0; i < fillers; ++i) head += "X-Filler-" + std::to_string(i) + ": " + std::string(60, 'f') + "\r\n";
        ASSERT_EQ(head.size() > sizeof reader.chunk, fillers > 0);
        p.send(head + "\r\nbody");
        ASSERT_TRUE(head_is_ready(&reader));
        RequestArena arena = nullptr;
        char line[1000];
        HttpMethod method;
        HttpVersion version;
        char *uri = nullptr, *query = nullptr;
        PairList headers = nullptr;
        ASSERT_EQ(read_request_line(&arena, &reader, line, &method, &uri, &query, &version), 1);
        EXPECT_STREQ(uri, "/cgi-bin/echo");
        ASSERT_EQ(read_headers(&arena, &reader, &headers), 1);
        EXPECT_STREQ(pair_list_find(headers, "content-length"), "4");
        if (fillers) {
            EXPECT_NE(pair_list_find(headers, ("x-filler-" + std::to_string(fillers - 1)).c_str()), nullptr);
        }
        reader_finish(&reader);
        char body[16] = {};
        EXPECT_EQ(::recv(p.server, body, sizeof body, MSG_DONTWAIT), 4);
        EXPECT_STREQ(body, "body");
        arena_destroy(arena);
        ::close(p.server);
    }
}

TEST(HeadCollector, HandsOnWholeHeadsAndExpiredOnesAndClosesTheRestAtAStop) {
    ASSERT_TRUE(start_head_collector());
    Pair slow, silent, left, gone;
    long long far = monotonic_ms() + 60000;
    const uint32_t peer = 0x0201a8c0;  // 192.168.1.2
    ASSERT_TRUE(collect_head(accepted(slow.server, far, peer)));
    ASSERT_TRUE(collect_head(accepted(left.server, far)));
    ASSERT_TRUE(collect_head(accepted(gone.server, far)));
    long long deadline = 0;
    uint32_t peer_address = 0;

    // The head in pieces: not ready until its empty line is there. It comes back as it was handed
    // over, with its deadline and its peer.
    slow.send("GET /page.html HTTP/1.0\r\n");
    EXPECT_EQ(wait_ready(std::chrono::milliseconds(100), &deadline), -1);
    slow.send("\r\n");
    EXPECT_EQ(wait_ready(std::chrono::seconds(5), &deadline, &peer_address), slow.server);
    EXPECT_EQ(deadline, far);
    EXPECT_EQ(peer_address, peer);
    ::close(slow.server);

    // A client that leaves half-way: its half head is answered at once.
    gone.send("GET / HT");
    EXPECT_EQ(wait_ready(std::chrono::milliseconds(100), &deadline), -1);
    ::close(gone.client);
    gone.client = -1;
    EXPECT_EQ(wait_ready(std::chrono::seconds(5), &deadline), gone.server);
    ::close(gone.server);

    // The silent one is handed on once its time is up, with its deadline gone.
    ASSERT_TRUE(collect_head(accepted(silent.server, monotonic_ms() + 200)));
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
    EXPECT_FALSE(collect_head(accepted(left.client, far)));  // nobody collects after the stop
}

// Workers take ready heads while the collector hands more on: each connection is taken once, and
// once all are taken no ready signal is left over (one would wake the pool for ever after, each
// worker finding nothing to take).
TEST(HeadCollector, ManyTakersTakeEachHeadOnceAndLeaveNoSignal) {
    ASSERT_TRUE(start_head_collector());
    constexpr int connections = 200;  // within what one client address may hold
    std::vector<Pair> pairs(connections);
    long long far = monotonic_ms() + 60000;
    for (const Pair& p : pairs) ASSERT_TRUE(collect_head(accepted(p.server, far)));
    std::atomic<int> taken{0};
    std::vector<std::vector<int>> taken_by(4);
    std::vector<std::thread> takers;
    for (auto& mine : taken_by)
        takers.emplace_back([&taken, &mine] {
            for (auto until = Clock::now() + std::chrono::seconds(20); taken < connections && Clock::now() < until;) {
                AcceptedConnection connection;
                if (!take_ready_connection(&connection)) {
                    std::this_thread::yield();
                    continue;
                }
                mine.push_back(connection.socket);
                ++taken;
            }
        });
    for (const Pair& p : pairs) p.send("GET / HTTP/1.0\r\n\r\n");
    for (std::thread& t : takers) t.join();
    std::set<int> distinct;
    for (const auto& mine : taken_by) distinct.insert(mine.begin(), mine.end());
    EXPECT_EQ(taken.load(), connections);
    EXPECT_EQ(distinct.size(), size_t(connections));
    EXPECT_FALSE(take_ready_signal(head_ready_signal()));
    for (int s : distinct) ::close(s);
    stop_head_collector();
}

// The pool's own wait: workers sleep on the listening socket and the ready signal together, and each
// head made ready must wake one of them. The waits here have no periodic time-out (the pool's one
// second would hide a lost wake-up as a pause): a head left in the queue while every worker sleeps
// keeps its round from ending. Heads come in bursts, more at once than there are workers, while
// the workers are still busy with the last ones, and new connections arrive on the listening socket
// beside them: a wake-up for one must not be spent on the other.
TEST(HeadCollector, SleepingWorkersAreWokenForEveryReadyHeadAndConnection) {
    ASSERT_TRUE(start_head_collector());
    Socket listening = invalid_socket;
    ASSERT_EQ(open_listening_socket(0, 16, &listening, "127.0.0.1"), ListenResult::ok);
    // One alarm for the process, as the server keeps one: the platform layer never frees it.
    static PoolAlarm* const alarm = create_pool_alarm();
    ASSERT_NE(alarm, nullptr);
    constexpr int workers = 8, rounds = 20, per_round = 200, connects_per_round = 50;
    std::atomic<int> taken{0}, from_listener{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> pool;
    for (int w = 0; w < workers; ++w)
        pool.emplace_back([&] {
            AcceptWaiter* waiter = open_accept_waiter(listening, alarm, head_ready_signal());
            ASSERT_NE(waiter, nullptr);
            while (!done) {
                AcceptedConnection connection;
                if (take_ready_connection(&connection)) {
                    ::close(connection.socket);
                    ++taken;
                    continue;
                }
                Socket s = accept_connection(listening, &connection.peer_address, nullptr, 0);
                if (s != invalid_socket) {
                    ::close(s);
                    ++from_listener;
                    continue;
                }
                wait_for_connection(waiter, -1);
            }
            close_accept_waiter(waiter);
        });
    long long far = monotonic_ms() + 600000;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<Pair> pairs(per_round);
        for (const Pair& p : pairs) ASSERT_TRUE(collect_head(accepted(p.server, far)));
        int before = taken.load(), accepted_before = from_listener.load();
        std::vector<int> clients;
        for (int i = 0; i < per_round; ++i) {
            pairs[i].send("GET / HTTP/1.0\r\n\r\n");
            if (i % (per_round / connects_per_round)) continue;
            // With a first byte, so that the listening socket's deferred accept hands it on at once.
            int c = connect_to_listener(listening);
            ASSERT_GE(c, 0);
            ASSERT_EQ(::send(c, "G", 1, MSG_NOSIGNAL), 1);
            clients.push_back(c);
        }
        // Generous: a loaded machine takes milliseconds; only what nobody was woken for stays.
        for (auto until = Clock::now() + std::chrono::seconds(30);
             (taken < before + per_round || from_listener < accepted_before + connects_per_round) && Clock::now() < until;)
            sleep_ms(1);
        EXPECT_EQ(taken.load(), before + per_round) << "heads left ready while the pool slept";
        EXPECT_EQ(from_listener.load(), accepted_before + connects_per_round) << "connections left in the listen queue";
        for (int c : clients) ::close(c);
        if (HasFailure()) break;
    }
    done = true;
    ring_pool_alarm(alarm);
    for (std::thread& t : pool) t.join();
    EXPECT_FALSE(take_ready_signal(head_ready_signal()));
    clear_pool_alarm(alarm);
    ::close(listening);
    stop_head_collector();
}

}  // namespace
