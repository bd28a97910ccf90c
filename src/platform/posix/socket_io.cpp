/*
 * Wraps the socket calls for sending, receiving, waiting and naming addresses. Calls interrupted
 * by a signal are repeated here, so callers of the transfer and wait functions do not see EINTR.
 * The sending loops report how many bytes went out, and a count below the request is their sign of
 * failure. The address functions all go through one conversion that treats plain and mapped IPv4
 * peers alike.
 */
#include "platform/socket_io.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

long socket_send(Socket s, const void* data, size_t n) {
    for (;;) {
        // MSG_NOSIGNAL turns a send to a closed peer into an EPIPE error instead of a SIGPIPE.
        ssize_t sent = ::send(s, data, n, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        return sent;
    }
}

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

// idle_ms limits each wait without progress, not the whole transfer: with 1000, a peer that takes
// some bytes every 900 ms can keep the call going for as long as data remains.
long socket_send_all_within(Socket s, const void* data, size_t n, int idle_ms) {
    auto* bytes = static_cast<const char*>(data);
    size_t total = 0;
    while (total < n) {
        // MSG_DONTWAIT keeps this one send from blocking even on a blocking socket, so the waiting
        // is done in poll under idle_ms.
        ssize_t sent = ::send(s, bytes + total, n - total, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) {
            total += static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{s, POLLOUT, 0};
            int r = ::poll(&p, 1, idle_ms);
            if (r < 0 && errno == EINTR) continue;
            // poll also returns above 0 for an error or hang-up; the next send then reports it and
            // ends the loop.
            if (r > 0) continue;
        }
        break;
    }
    return static_cast<long>(total);
}

long socket_recv(Socket s, void* data, size_t n) {
    for (;;) {
        ssize_t got = ::recv(s, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// Leaves the bytes in the receive queue, so the next socket_recv gets them again.
long socket_peek(Socket s, void* data, size_t n) {
    for (;;) {
        ssize_t got = ::recv(s, data, n, MSG_PEEK);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

// 1 when the socket is ready for `events`, 0 at the time-out, -1 on error.
static int socket_wait(Socket s, short events, int timeout_ms) {
    pollfd p{s, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeout_ms);
        if (r < 0 && errno == EINTR) continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

int socket_wait_readable(Socket s, int timeout_ms) { return socket_wait(s, POLLIN, timeout_ms); }

int socket_wait_writable(Socket s, int timeout_ms) { return socket_wait(s, POLLOUT, timeout_ms); }

int socket_set_blocking(Socket s, bool blocking) {
    // The current flags are read first so that only O_NONBLOCK changes.
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0) return -1;
    flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return ::fcntl(s, F_SETFL, flags);
}

// 0 seconds means no limit. After a time-out on a blocking socket, send fails with EAGAIN, and
// socket_send_all stops with a short count.
int socket_set_send_timeout(Socket s, unsigned seconds) {
    timeval limit{};
    limit.tv_sec = static_cast<time_t>(seconds);
    return ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

void socket_close(Socket s) {
    if (s != invalid_socket) ::close(s);
}

// The result is in network byte order; 0 stands for an address that is not IPv4.
uint32_t ipv4_of_address(const void* address) {
    const auto* any = static_cast<const sockaddr*>(address);
    if (any->sa_family == AF_INET) return static_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    if (any->sa_family != AF_INET6) return 0;
    // An IPv4 peer of a dual-stack socket arrives as ::ffff:a.b.c.d.
    const in6_addr& six = static_cast<const sockaddr_in6*>(address)->sin6_addr;
    if (!IN6_IS_ADDR_V4MAPPED(&six)) return 0;
    uint32_t four;
    std::memcpy(&four, six.s6_addr + 12, sizeof four);
    return four;
}

bool address_text(const void* address, char* buffer, size_t capacity) {
    const auto* any = static_cast<const sockaddr*>(address);
    // 46 bytes hold the longest IPv6 text and its ending null, so a smaller buffer is turned down
    // whatever the address.
    if (capacity < 46) return false;
    if (uint32_t four = ipv4_of_address(address)) {
        ipv4_text(buffer, four);
        return true;
    }
    if (any->sa_family != AF_INET6) return false;
    return ::inet_ntop(AF_INET6, &static_cast<const sockaddr_in6*>(address)->sin6_addr, buffer,
                       static_cast<socklen_t>(capacity)) != nullptr;
}

// 0 also when the socket has no peer, for instance because it is not connected.
uint32_t socket_peer_address(Socket s) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ipv4_of_address(&a);
}

uint32_t socket_local_address(Socket s) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return ipv4_of_address(&a);
}

bool socket_address_text(Socket s, bool peer, char* buffer, size_t capacity) {
    sockaddr_storage a{};
    socklen_t len = sizeof a;
    int got = peer ? ::getpeername(s, reinterpret_cast<sockaddr*>(&a), &len)
                   : ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    // The buffer is written only after the system has given an address.
    return got == 0 && address_text(&a, buffer, capacity);
}
