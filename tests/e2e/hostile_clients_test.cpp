// Clients that open a connection and then send nothing, or one byte a second, must not keep the
// server from serving everybody else: the kernel holds silent connections back (deferred accept),
// and a connection whose head is still arriving waits in the collector instead of on a worker.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/load_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Starts a connection from loopback address 127.0.0.`host` without waiting for it: with the listen
// queue full, the handshake may take seconds, and hostile clients do not care. The hostile
// clients come from hosts of their own, fewer from each than the server's bound of unfinished
// heads per address, so that they are all held, and none pushes out an ordinary client's head.
int start_connection(int port, int host) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + uint32_t(host - 1));
    if (bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        close(s);
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return s;
}

TEST(HostileClients, SilentAndDrippingConnectionsDoNotStopOrdinaryClients) {
    constexpr int hostile = 1000;
    ASSERT_GE(load_support::raise_open_file_limit(4096), hostile + 200) << "cannot open enough descriptors";

    e2e::Site site;
    const std::string page = "<html>" + std::string(1400, 'o') + "</html>\n";
    site.write_file("page.html", page);
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));  // 10 workers
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    std::vector<int> silent, dripping;
    for (int i = 0; i < hostile; ++i) {
        int s = start_connection(server.port(), 2 + i % 5);  // 200 from each of five hosts
        ASSERT_GE(s, 0);
        (i % 2 ? dripping : silent).push_back(s);
    }
    std::atomic<bool> done{false};
    std::thread dripper([&] {
        const char request[] = "GET /page.html HTTP/1.0\r\n";
        for (size_t at = 0; !done; at = (at + 1) % (sizeof request - 1)) {
            for (int s : dripping) send(s, request + at, 1, MSG_NOSIGNAL);
            for (int i = 0; i < 10 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });

    // Ordinary clients, one request after the other, for a few header time-outs' worth.
    std::vector<double> latencies_ms;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    std::mutex latencies_mutex;
    auto until = Clock::now() + std::chrono::seconds(8);
    for (int c = 0; c < 4; ++c)
        clients.emplace_back([&] {
            while (Clock::now() < until) {
                auto start = Clock::now();
                e2e::Answer answer = e2e::exchange(server.port(), "GET /page.html HTTP/1.0\r\n\r\n", 60000);
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (answer.status != 200 || answer.body != page) failures++;
                std::lock_guard lock(latencies_mutex);
                latencies_ms.push_back(ms);
            }
        });
    for (auto& t : clients) t.join();
    done = true;
    dripper.join();

    EXPECT_EQ(failures.load(), 0);
    // Were a worker held by every dripping client for the whole header time-out, only a handful of
    // ordinary requests would get through in these 8 s; with the workers free they are thousands.
    EXPECT_GE(latencies_ms.size(), 20u);
    ASSERT_FALSE(latencies_ms.empty());
    std::sort(latencies_ms.begin(), latencies_ms.end());
    auto at = [&](double q) { return latencies_ms[std::min(latencies_ms.size() - 1, size_t(q * latencies_ms.size()))]; };
    std::printf("hostile: %d silent + %d dripping connections; %zu ordinary requests, latency p50 %.1f ms, "
                "p99 %.1f ms, max %.1f ms\n",
                int(silent.size()), int(dripping.size()), latencies_ms.size(), at(0.5), at(0.99), latencies_ms.back());

    for (int s : silent) close(s);
    for (int s : dripping) close(s);
    EXPECT_EQ(e2e::get(server.port(), "/page.html").status, 200);
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
}

}  // namespace
