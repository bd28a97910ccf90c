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
// head). Closing with unread bytes makes the system reset the connection, and the client may then
// lose the answer it was about to read; so the sending side is shut first and what still arrives
// is read and dropped, for at most `linger_ms` and 64 KiB. Without unread bytes it simply closes.
void close_connection_gracefully(Socket s, int linger_ms);
// No more bytes will be sent on the connection: the peer sees the end of the answer (FIN).
void socket_shutdown_send(Socket s);
