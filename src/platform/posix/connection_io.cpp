#include "platform/connection_io.h"

#include <cerrno>
#include <sys/socket.h>

long socket_peek_nowait(Socket s, void* data, size_t n) {
    for (;;) {
        ssize_t got = ::recv(s, data, n, MSG_PEEK | MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : -1;
    }
}

long socket_send_all_more(Socket s, const void* data, size_t n) {
    auto* bytes = static_cast<const char*>(data);
    size_t total = 0;
    while (total < n) {
        ssize_t sent = ::send(s, bytes + total, n - total, MSG_NOSIGNAL | MSG_MORE);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        total += static_cast<size_t>(sent);
    }
    return static_cast<long>(total);
}

void socket_shutdown_send(Socket s) { ::shutdown(s, SHUT_WR); }
