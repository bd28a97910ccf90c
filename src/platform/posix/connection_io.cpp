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

void close_connection_gracefully(Socket s, int linger_ms) {
    char scratch[4096];
    if (socket_peek_nowait(s, scratch, 1) > 0) {
        ::shutdown(s, SHUT_WR);
        size_t dropped = 0;
        while (dropped < 64 * 1024 && socket_wait_readable(s, linger_ms) == 1) {
            long got = socket_recv(s, scratch, sizeof scratch);
            if (got <= 0) break;
            dropped += static_cast<size_t>(got);
        }
    }
    socket_close(s);
}
