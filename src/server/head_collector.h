// Connections whose request head is still arriving wait on one collector thread instead of holding a
// worker each: a client that sends its head slowly would otherwise keep a worker for the whole header
// time-out, and a few such clients would starve everybody else.
#pragma once

#include <cstddef>

#include "platform/listener.h"
#include "platform/socket_io.h"
#include "server/http_types.h"

struct SocketReader;

// Most connections the collector holds at once, and of one client address; beyond either, the
// oldest unfinished head (of that address) is closed to make room. No worker waits for a head.
constexpr size_t max_pending_heads = 4096;
constexpr size_t max_pending_heads_per_address = 256;

// Starts the collector with a pool; false when it could not (workers then wait for heads themselves).
bool start_head_collector();
// Closes every connection still waiting or not yet taken and ends the collector thread; returns once
// it has ended.
void stop_head_collector();
// Hands over a connection whose head must be complete by its deadline. False when the collector
// does not run (or the system refused to watch the socket): the caller serves the connection itself.
bool collect_head(const AcceptedConnection& connection);
// A connection whose head has arrived or whose time is up; false when none waits.
bool take_ready_connection(AcceptedConnection* connection);
// Posted once for each connection made ready; the same for the whole run.
ReadySignal* head_ready_signal();
// True when the bytes that arrived on `s` hold a whole request head, the peer closed or failed, or
// the head is already beyond the reader's limit: serve_connection can answer without waiting.
bool head_is_ready(Socket s);
// The same for a started reader (reader_start), which keeps what was looked at as its first bytes:
// reading the head then starts without another look at the socket.
bool head_is_ready(SocketReader* reader);
