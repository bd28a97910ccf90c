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
