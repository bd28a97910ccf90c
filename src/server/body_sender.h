// File bodies that do not fit the socket at once are sent on by one sender thread (non-blocking
// sockets in one epoll set, like the collector of slow heads) instead of by the worker: a client that
// reads slowly or not at all would otherwise hold a worker for the whole body, and ten of them the
// whole pool. The sender ends a connection whose client takes nothing for SendTimeout seconds, and
// closes every finished one carefully (the sending side shut first, unread bytes drained for a
// bounded time) without waiting anywhere itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

// Most bodies the sender holds at once; beyond it a worker sends the body itself (still bounded by
// SendTimeout).
constexpr size_t max_pending_bodies = 4096;

// What is done once a connection is over: reporting the request with the body bytes really sent.
// Called exactly once, on the thread that ends the connection, with the socket already closed.
struct ConnectionEnd {
    void (*finish)(void* context, uint64_t body_bytes);
    void* context;
};

// Starts the sender with a pool; false when it could not (workers then send whole bodies).
bool start_body_sender();
// Ends every body still being sent (each is finished with the bytes sent so far) and the thread;
// returns once it has ended.
void stop_body_sender();

// Sends `length` bytes of the file from `offset` on the connection, after its head. Whatever does
// not fit the socket now goes to the sender: then the call returns at once with true, and the
// sender closes the connection and calls `end` later. False when the body was sent here, whole or
// not (*sent bytes), and the caller still closes the connection and reports the request. A file
// that cannot be opened sends nothing.
bool send_file_body(Socket s, const char* path, uint64_t offset, uint64_t length, unsigned timeout_seconds,
                    const ConnectionEnd& end, uint64_t* sent);
