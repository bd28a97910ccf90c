#include "platform/connection_io.h"

#include "platform/win32/winsock.h"

long socket_peek_nowait(Socket s, void* data, size_t n) {
    // Winsock has no per-call "don't wait": a socket that is not readable now would block.
    int ready = poll_socket(system_socket(s), POLLRDNORM, 0);
    if (ready < 0) return -1;
    if (ready == 0) return would_block;
    return socket_peek(s, data, n);
}

long socket_send_all_more(Socket s, const void* data, size_t n) {
    // Winsock gathers a head and the body's first bytes by itself (Nagle's rule stays on).
    return socket_send_all(s, data, n);
}

void socket_shutdown_send(Socket s) { ::shutdown(system_socket(s), SD_SEND); }

// Winsock cannot tell how much of what was sent the peer has acknowledged: the answer counts as
// gone, and the drain after it keeps its own bounds (time and 64 KiB).
AnswerWatch watch_answer(Socket s, long long stall_ms) { return AnswerWatch{s, stall_ms, 0, 0}; }

AnswerState answer_state(AnswerWatch*) { return AnswerState::left; }

long long socket_send_timeout_ms(Socket s) {
    DWORD timeout = 0;
    int size = sizeof timeout;
    if (::getsockopt(system_socket(s), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<char*>(&timeout), &size) != 0 ||
        timeout == 0)
        return 60000;
    return static_cast<long long>(timeout);
}
