// Sending and peeking on an accepted connection with the flags the request path needs.
#pragma once

#include <cstddef>

#include "platform/socket_io.h"

constexpr long would_block = -2;
// Peeks at waiting bytes without blocking: their count, 0 when the peer closed, would_block when
// nothing has arrived yet, -1 on error.
long socket_peek_nowait(Socket s, void* data, size_t n);
// Sends all n bytes and tells the system that more follows at once (a file body), so the head and
// the first part of the body can share a packet. Bytes sent.
long socket_send_all_more(Socket s, const void* data, size_t n);
// Closes a connection whose client may still be sending (a body nobody read, the rest of a refused
// head). Closing with unread bytes, or a byte arriving after the close, makes the system reset the
// connection, and the client then loses what of the answer has not reached it yet; so the sending
// side is shut first and what still arrives is read and dropped: for as long as the answer is on
// its way (bounded by the socket's send time-out without progress), then until `linger_ms` pass
// without a byte or 64 KiB more are dropped. Without unread bytes it simply closes.
void close_connection_gracefully(Socket s, int linger_ms);

// Whether the answer sent on a connection is still on its way to the client, for a drain of the
// client's bytes after it: while it is, a close over unread bytes would cut it.
enum class AnswerState {
    on_its_way,  // bytes the client has not acknowledged yet, and it took some lately
    left,        // every byte acknowledged (or the system cannot tell)
    stalled,     // the client has taken nothing for the stall time
};
struct AnswerWatch {
    Socket socket;
    long long stall_ms;
    size_t unsent;
    long long progress_ms;
};
AnswerWatch watch_answer(Socket s, long long stall_ms);
AnswerState answer_state(AnswerWatch* watch);
// The connection's send time-out in milliseconds (socket_set_send_timeout), or a minute without one.
long long socket_send_timeout_ms(Socket s);
// No more bytes will be sent on the connection: the peer sees the end of the answer (FIN).
void socket_shutdown_send(Socket s);
