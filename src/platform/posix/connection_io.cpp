/*
 * Helps to follow an answer out through a connected socket: peeking at input, sending in full,
 * ending the sending side and telling whether the last bytes still move. watch_answer takes a
 * first reading of the kernel's send queue, and repeated answer_state calls compare later readings
 * with the one before.
 */
#include "platform/connection_io.h"

#include <cerrno>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "platform/threads.h"

long socket_peek_nowait(Socket s, void* data, size_t n) {
    for (;;) {
        ssize_t got = ::recv(s, data, n, MSG_PEEK | MSG_DONTWAIT);
        if (got >= 0) return got;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? would_block : -1;
    }
}

// MSG_MORE lets the kernel hold back a partial segment for data that follows. A result below n
// means that sending stopped early.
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

// Bytes sent that the peer has not acknowledged yet; 0 when the system cannot tell.
static size_t unsent_bytes(Socket s) {
    int unsent = 0;
    if (::ioctl(s, SIOCOUTQ, &unsent) != 0 || unsent < 0) return 0;
    return static_cast<size_t>(unsent);
}

AnswerWatch watch_answer(Socket s, long long stall_ms) { return AnswerWatch{s, stall_ms, unsent_bytes(s), monotonic_ms()}; }

AnswerState answer_state(AnswerWatch* watch) {
    size_t unsent = unsent_bytes(watch->socket);
    long long now = monotonic_ms();
    // Only a shrinking queue restarts the stall clock: with stall_ms 5000 and the last shrink seen
    // at 3000, the state becomes stalled at 8000.
    if (unsent < watch->unsent) watch->progress_ms = now;
    watch->unsent = unsent;
    if (unsent == 0) return AnswerState::left;
    return now - watch->progress_ms < watch->stall_ms ? AnswerState::on_its_way : AnswerState::stalled;
}

long long socket_send_timeout_ms(Socket s) {
    timeval timeout{};
    socklen_t size = sizeof timeout;
    if (::getsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &timeout, &size) != 0 || (timeout.tv_sec == 0 && timeout.tv_usec == 0))
        return 60000;
    return static_cast<long long>(timeout.tv_sec) * 1000 + timeout.tv_usec / 1000;
}
