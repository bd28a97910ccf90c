/*
 * Wraps Winsock's transfers, waits, options and address queries in plain functions that report
 * failure as -1, 0 or false. The two send-all loops build on socket_send and return how far they
 * got. Peer and local addresses pass through ipv4_of_address, which gives plain IPv4 and
 * IPv4-mapped IPv6 the same 32-bit value in network byte order.
 */
#include "platform/socket_io.h"

#include <cstdio>
#include <cstring>

#include "platform/win32/winsock.h"

// One call sends at most this much: send takes an int.
static constexpr size_t largest_send = 1 << 30;

long socket_send(Socket s, const void* data, size_t n) {
    int sent = ::send(system_socket(s), static_cast<const char*>(data), static_cast<int>(n < largest_send ? n : largest_send), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

// A result below `n` is the sign of failure here, not -1. On a non-blocking socket a full send
// buffer also ends the loop early.
long socket_send_all(Socket s, const void* data, size_t n) {
    auto* bytes = static_cast<const char*>(data);
    size_t total = 0;
    while (total < n) {
        long sent = socket_send(s, bytes + total, n - total);
        if (sent <= 0) break;
        total += static_cast<size_t>(sent);
    }
    return static_cast<long>(total);
}

long socket_send_all_within(Socket s, const void* data, size_t n, int idle_ms) {
    // Winsock has no per-call "don't wait": each piece is sent once the socket has room, and a
    // piece no larger than the send buffer is taken at once.
    auto* bytes = static_cast<const char*>(data);
    size_t total = 0;
    while (total < n) {
        // `idle_ms` limits each wait for room, not the whole transfer: 1 MiB goes out in at least
        // 16 pieces, each with a fresh limit, so a slow peer that keeps reading is not cut off.
        if (poll_socket(system_socket(s), POLLWRNORM, idle_ms) != 1) break;
        size_t piece = n - total < 64 * 1024 ? n - total : 64 * 1024;
        long sent = socket_send(s, bytes + total, piece);
        if (sent <= 0) break;
        total += static_cast<size_t>(sent);
    }
    return static_cast<long>(total);
}

long socket_recv(Socket s, void* data, size_t n) {
    int got = ::recv(system_socket(s), static_cast<char*>(data), static_cast<int>(n < largest_send ? n : largest_send), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

long socket_peek(Socket s, void* data, size_t n) {
    // The bytes stay queued, and the next socket_recv gets them again.
    int got = ::recv(system_socket(s), static_cast<char*>(data), static_cast<int>(n < largest_send ? n : largest_send), MSG_PEEK);
    return got == SOCKET_ERROR ? -1 : got;
}

int socket_wait_readable(Socket s, int timeout_ms) { return poll_socket(system_socket(s), POLLRDNORM, timeout_ms); }
int socket_wait_writable(Socket s, int timeout_ms) { return poll_socket(system_socket(s), POLLWRNORM, timeout_ms); }

int socket_set_blocking(Socket s, bool blocking) {
    u_long non_blocking = blocking ? 0 : 1;
    return ioctlsocket(system_socket(s), FIONBIO, &non_blocking) == 0 ? 0 : -1;
}

int socket_set_send_timeout(Socket s, unsigned seconds) {
    // The option takes milliseconds in 32 bits. 4294968 seconds times 1000 would wrap round to a
    // tiny limit, so anything above 4000000 seconds is held there.
    DWORD limit = seconds > 4000000 ? 4000000000u : seconds * 1000u;
    return setsockopt(system_socket(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&limit), sizeof limit) == 0 ? 0 : -1;
}

void socket_close(Socket s) {
    if (s != invalid_socket) ::closesocket(system_socket(s));
}

uint32_t ipv4_of_address(const void* address) {
    const auto* any = static_cast<const sockaddr*>(address);
    if (any->sa_family == AF_INET) return static_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    if (any->sa_family != AF_INET6) return 0;
    // An IPv4 peer of a dual-stack socket arrives as ::ffff:a.b.c.d.
    const in6_addr& six = static_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&six)) return 0;
    uint32_t four;
    // The last 4 of the 16 bytes are the IPv4 address, already in network byte order.
    std::memcpy(&four, six.s6_addr + 12, sizeof four);
    return four;
}

bool address_text(const void* address, char* buffer, size_t capacity) {
    const auto* any = static_cast<const sockaddr*>(address);
    // The longest IPv6 text has 45 characters, plus the terminator.
    if (capacity < 46) return false;
    if (uint32_t four = ipv4_of_address(address)) {
        ipv4_text(buffer, four);
        return true;
    }
    if (any->sa_family != AF_INET6) return false;
    return ::inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(address)->sin6_addr, buffer, capacity) != nullptr;
}

static bool socket_name(Socket s, bool peer, sockaddr_storage* a) {
    int length = sizeof *a;
    int got = peer ? ::getpeername(system_socket(s), reinterpret_cast<sockaddr*>(a), &length)
                   : ::getsockname(system_socket(s), reinterpret_cast<sockaddr*>(a), &length);
    return got == 0;
}

// 0 covers both a failed query, such as on an unconnected socket, and a peer with a true IPv6
// address.
uint32_t socket_peer_address(Socket s) {
    sockaddr_storage a{};
    return socket_name(s, true, &a) ? ipv4_of_address(&a) : 0;
}

uint32_t socket_local_address(Socket s) {
    sockaddr_storage a{};
    return socket_name(s, false, &a) ? ipv4_of_address(&a) : 0;
}

bool socket_address_text(Socket s, bool peer, char* buffer, size_t capacity) {
    sockaddr_storage a{};
    return socket_name(s, peer, &a) && address_text(&a, buffer, capacity);
}
