// The listening socket and the auto-reset events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/auto_reset_event.h"
#include "platform/listener.h"
#include "support/dialup_links.h"

namespace {

TEST(ListeningSocket, PrivilegedPortIsToldApartFromABusyOne) {
    // Stays 1024, the usual limit, if the file cannot be opened.
    int first_free = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_free;
    if (first_free <= 1) GTEST_SKIP() << "every port is open to ordinary users here";
    // The child gives up its rights for good; the parent keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As an ordinary user (the tests may run as the administrator).
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        // The child reports by exit code: 0 for the expected result, 1 for another, 3 if it could
        // not change user. _exit keeps it from running the test program's own exit handlers.
        Socket s = invalid_socket;
        ::_exit(open_listening_socket(1, 5, &s) == ListenResult::needs_privilege ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Socket first = invalid_socket, second = invalid_socket;
    // Port 0 lets the system pick a free port; getsockname then tells which one, so the second
    // attempt surely collides.
    ASSERT_EQ(open_listening_socket(0, 5, &first), ListenResult::ok);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(first, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(open_listening_socket(ntohs(address.sin_port), 5, &second), ListenResult::port_in_use);
    EXPECT_EQ(second, invalid_socket);
    socket_close(first);
}

// The TcpExt counters of the calling thread's network namespace (/proc/self would show the
// process's, which is the machine's).
std::map<std::string, long long> tcp_ext_counters() {
    std::ifstream netstat("/proc/thread-self/net/netstat");
    std::string names, values;
    std::map<std::string, long long> counters;
    while (std::getline(netstat, names) && std::getline(netstat, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        n >> name;
        v >> value;
        while (n >> name && v >> value) counters[name] = std::stoll(value);
    }
    return counters;
}

// What the namespace's thread found: why it could not run, or what went wrong.
struct BurstRun {
    std::string skipped;
    std::vector<std::string> failures;
    size_t accepted = 0;
};

// 2000 clients connect at once and send their request while no worker accepts: with the queue the
// setting asks for (20) the kernel would drop SYNs and first segments, which the clients resend
// only after 200 ms to 1 s. Every connection must wait in the queue instead.
void run_connect_burst(BurstRun* run, size_t clients) {
    using namespace dialup_links;
    run->skipped = enter_own_network_namespace();
    if (!run->skipped.empty()) return;
    if (std::string e = set_link_up("lo", true); !e.empty()) {
        run->skipped = "loopback of the namespace: " + e;
        return;
    }
    Socket listening = invalid_socket;
    if (open_listening_socket(0, 20, &listening) != ListenResult::ok) {
        run->failures.push_back("no listening socket");
        return;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length);
    uint16_t port = bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
    std::map<std::string, long long> before = tcp_ext_counters();
    if (before.empty()) {
        run->skipped = "no TcpExt counters in /proc/thread-self/net/netstat";
        socket_close(listening);
        return;
    }

    sockaddr_in server{};
    server.sin_family = AF_INET;
    server.sin_port = port;
    server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<pollfd> waiting;
    for (size_t i = 0; i < clients; ++i) {
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (c < 0) break;
        if (::connect(c, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0 && errno != EINPROGRESS) {
            ::close(c);
            break;
        }
        waiting.push_back({c, POLLOUT, 0});
    }
    if (waiting.size() != clients) run->failures.push_back("only " + std::to_string(waiting.size()) + " clients");
    std::vector<int> sockets;
    for (const pollfd& p : waiting) sockets.push_back(p.fd);
    // Each request goes as soon as its connection is up.
    static constexpr char request[] = "GET / HTTP/1.0\r\n\r\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!waiting.empty() && std::chrono::steady_clock::now() < deadline) {
        if (::poll(waiting.data(), waiting.size(), 1000) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < waiting.size();) {
            if (!waiting[i].revents) {
                ++i;
                continue;
            }
            if (::send(waiting[i].fd, request, sizeof request - 1, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request - 1))
                run->failures.push_back(std::string("a request could not be sent: ") + std::strerror(errno));
            waiting[i] = waiting.back();
            waiting.pop_back();
        }
    }
    if (!waiting.empty()) run->failures.push_back(std::to_string(waiting.size()) + " connections never came up");
    // Only now does anybody accept: every connection must have waited in the queue.
    std::vector<int> served;
    while (served.size() < clients && std::chrono::steady_clock::now() < deadline) {
        uint32_t peer = 0;
        Socket s = accept_connection(listening, &peer);
        if (s != invalid_socket) {
            served.push_back(s);
            continue;
        }
        pollfd p{listening, POLLIN, 0};
        ::poll(&p, 1, 1000);
    }
    run->accepted = served.size();
    std::map<std::string, long long> after = tcp_ext_counters();
    for (const char* counter : {"ListenOverflows", "ListenDrops", "TCPReqQFullDrop"}) {
        long long moved = after[counter] - before[counter];
        if (moved != 0) run->failures.push_back(std::string(counter) + " moved by " + std::to_string(moved));
    }
    for (int s : served) socket_close(s);
    for (int c : sockets) ::close(c);
    socket_close(listening);
}

TEST(ListeningSocket, ABurstOfConnectsWaitsInTheQueueWithNothingDropped) {
    constexpr size_t clients = 2000;
    // Both ends of every connection, and a little more.
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_max != RLIM_INFINITY && files.rlim_max < 2 * clients + 100)
        GTEST_SKIP() << "this process may open only " << files.rlim_max << " files";
    if (files.rlim_cur != RLIM_INFINITY && files.rlim_cur < 2 * clients + 100) {
        files.rlim_cur = 2 * clients + 100;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    BurstRun run;
    // The namespace belongs to this thread alone; the machine's own counters are never read.
    std::thread([&run] { run_connect_burst(&run, clients); }).join();
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    for (const std::string& failure : run.failures) ADD_FAILURE() << failure;
    EXPECT_EQ(run.accepted, clients);
}

TEST(AutoResetEvent, EachSetReleasesOneWait) {
    AutoResetEvent* event = create_event("testEvent");
    EXPECT_EQ(find_event("testEvent"), event);
    EXPECT_FALSE(event_try_wait(event));
    event_set(event);
    event_set(event);  // signals do not add up
    EXPECT_TRUE(event_wait(event, 0));
    // Two sets left one signal, and the wait before this one used it up.
    EXPECT_FALSE(event_wait(event, 20));

    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event_set(event);
    });
    // Succeeds in either order: a set that comes first stays pending until a wait takes it.
    EXPECT_TRUE(event_wait(event, 5000));
    setter.join();
    // Closed only after the join, since the setter thread still uses the event until then.
    close_event(event);
    EXPECT_EQ(find_event("testEvent"), nullptr);
}

}  // namespace
