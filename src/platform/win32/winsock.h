// Winsock 2 for the platform layer: started once for the whole process, and sockets that no child
// process inherits.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/socket_io.h"

// Calls WSAStartup once; true when Winsock is ready.
bool winsock_ready();
// A new socket that is not inherited by child processes; INVALID_SOCKET on failure (WSAGetLastError).
SOCKET new_socket(int family, int type, int protocol);
// Waits for `events` (POLLRDNORM, POLLWRNORM) on the socket: 1 ready (or failed), 0 time-out, -1 error.
int poll_socket(SOCKET s, short events, int timeout_ms);
inline SOCKET system_socket(Socket s) { return static_cast<SOCKET>(s); }

// Two connected loopback sockets, for waking a WSAPoll from another thread (Winsock cannot wait on
// an event and a socket in one call); the reading end is non-blocking. False when none can be made.
bool make_wake_pair(SOCKET* reader, SOCKET* writer);
// Sends one byte to the writer; reads every waiting byte (or just one) from the reader.
void wake_pair_ring(SOCKET writer);
void wake_pair_drain(SOCKET reader);
bool wake_pair_take_one(SOCKET reader);
