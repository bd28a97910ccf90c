#include "directory/reachability_test.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>

#include "platform/outgoing_connection.h"
#include "platform/socket_address.h"

Reachability test_reachability(uint32_t address, uint16_t port, int timeout_ms) {
    // One deadline for the whole test: a peer that trickles its answer a byte at a time does not
    // get a fresh wait for every byte.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    auto remaining_ms = [deadline] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return static_cast<int>(std::max<int64_t>(left.count(), 0));
    };
    Socket s = invalid_socket;
    switch (connect_with_timeout(ipv4_network_order(address), port, timeout_ms, &s)) {
    case ConnectResult::connected: break;
    case ConnectResult::refused: return Reachability::refused;
    case ConnectResult::timed_out: return Reachability::timed_out;
    case ConnectResult::failed: return Reachability::failed;
    }
    static const char request[] = "HEAD / HTTP/1.0\r\nUser-Agent: ambrelle-directory\r\n\r\n";
    Reachability result = Reachability::other_program;
    if (socket_send_all(s, request, sizeof request - 1) == static_cast<long>(sizeof request - 1)) {
        char head[5];
        size_t got = 0;
        while (got < sizeof head) {
            int left = remaining_ms();
            if (left == 0) break;
            long n = socket_recv_within(s, head + got, sizeof head - got, left);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        if (got == sizeof head && std::memcmp(head, "HTTP/", 5) == 0) result = Reachability::web_server;
    }
    socket_close(s);
    return result;
}
