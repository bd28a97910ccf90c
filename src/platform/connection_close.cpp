#include "platform/connection_io.h"

// Built on the other socket calls alone, the same on every system.
void close_connection_gracefully(Socket s, int linger_ms) {
    char scratch[4096];
    if (socket_peek_nowait(s, scratch, 1) > 0) {
        socket_shutdown_send(s);
        size_t dropped = 0;
        while (dropped < 64 * 1024 && socket_wait_readable(s, linger_ms) == 1) {
            long got = socket_recv(s, scratch, sizeof scratch);
            if (got <= 0) break;
            dropped += static_cast<size_t>(got);
        }
    }
    socket_close(s);
}
