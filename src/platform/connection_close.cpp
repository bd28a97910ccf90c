#include "platform/connection_io.h"

#include "platform/threads.h"

// Built on the other socket calls alone, the same on every system.
void close_connection_gracefully(Socket s, int linger_ms) {
    char scratch[4096];
    if (socket_peek_nowait(s, scratch, 1) > 0) {
        socket_shutdown_send(s);
        AnswerWatch answer = watch_answer(s, socket_send_timeout_ms(s));
        // Once the answer has left, the drain has bounds of its own: linger_ms in all and 64 KiB.
        long long left_at = 0;
        size_t dropped = 0;
        for (;;) {
            AnswerState state = answer_state(&answer);
            if (state == AnswerState::stalled) break;
            long long now = monotonic_ms();
            if (state == AnswerState::left && !left_at) left_at = now;
            long long wait = left_at ? linger_ms - (now - left_at) : linger_ms;
            if (wait <= 0 || socket_wait_readable(s, static_cast<int>(wait)) != 1) break;
            long got = socket_recv(s, scratch, sizeof scratch);
            if (got <= 0) break;
            if (left_at) dropped += static_cast<size_t>(got);
            if (dropped >= 64 * 1024) break;
        }
    }
    socket_close(s);
}
