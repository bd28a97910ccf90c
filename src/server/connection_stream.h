// The bytes of one connection, plain or through TLS: the request path reads and writes through
// these, so that every step is the same over HTTP and HTTPS. The socket names the connection; a
// secure one's session is found by it (tls_session_of). Results follow socket_io's calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

long stream_send_all(Socket s, const void* data, size_t n);
// With a file body after it: plain connections hold the head back to share a packet with it.
long stream_send_all_more(Socket s, const void* data, size_t n);
long stream_send_all_within(Socket s, const void* data, size_t n, int idle_ms);
long stream_recv(Socket s, void* data, size_t n);
long stream_peek(Socket s, void* data, size_t n);
// Never waits: bytes, 0 when the peer ended, -1 on failure, would_block when nothing is there yet.
// A secure connection's handshake moves on here.
long stream_peek_nowait(Socket s, void* data, size_t n);
int stream_wait_readable(Socket s, int timeout_ms);
// Bytes already read from the socket and waiting in the session: a poll on the socket misses them.
bool stream_has_buffered(Socket s);
bool stream_is_secure(Socket s);
// A secure connection whose handshake is not done yet: its next step (the signature and the key
// exchange, the costly part of a connection) is for a worker to make, without waiting.
bool stream_handshake_pending(Socket s);
// As send_file_part_nowait, on a non-blocking connection.
long stream_send_file_part_nowait(Socket s, int file, uint64_t* offset, uint64_t* left);
// Sends the file's bytes from `offset`, `length` of them (whole_file: to its end); bytes sent.
uint64_t stream_send_file(Socket s, const char* path, uint64_t length, uint64_t offset);
// Marks the end of the answer for the peer (close_notify over TLS); the socket stays open.
void stream_end_answer(Socket s);
// Closes the connection (its session first).
void stream_close(Socket s);
// close_connection_gracefully after the end of the answer.
void stream_close_gracefully(Socket s, int linger_ms);
