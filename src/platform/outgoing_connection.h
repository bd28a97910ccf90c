// One outgoing TCP connection with bounded waits, for a program that must reach back to a peer
// (the directory service's reachability test) without ever hanging on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

enum class ConnectResult {
    connected,
    refused,    // the peer answered with a reset: nothing listens on the port
    timed_out,  // no answer within the wait (a firewall dropping the packets, or no route)
    failed,     // no socket, an unreachable network, or another error
};

// Connects to the IPv4 address (network byte order) and port, waiting at most timeout_ms. On
// `connected` *out holds a blocking socket that the caller closes; otherwise *out is invalid_socket.
ConnectResult connect_with_timeout(uint32_t address, uint16_t port, int timeout_ms, Socket* out);
// Receives up to n bytes, waiting at most timeout_ms for the first of them; the count, 0 when the
// peer closed, -1 on error or time-out.
long socket_recv_within(Socket s, void* data, size_t n, int timeout_ms);
