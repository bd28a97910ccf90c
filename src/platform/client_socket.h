// Outgoing TCP connections of the program's own clients (the directory service): a name look-up,
// a connection with a bounded wait, and the local address it was made from.
#pragma once

#include "platform/socket_io.h"

enum class ClientConnectResult {
    connected,
    no_socket,       // no socket could be created
    host_not_found,  // the host name has no IPv4 address
    no_connection,   // refused, unreachable, or not connected within the wait (or cancelled)
};

// Creates an IPv4 TCP socket, looks `host` up (its first IPv4 address), connects to `port` waiting
// at most `timeout_ms` for the connection, and leaves the socket in blocking mode in *out. The wait
// looks at `cancelled` (when given) every 100 ms and gives up once it is true. On any result but
// connected, *out is invalid_socket and nothing is left open.
// Ends every wait on the socket at once (a blocking receive returns 0); the socket stays open.
void shutdown_client_socket(Socket s);

ClientConnectResult connect_to_host(const char* host, int port, int timeout_ms, bool (*cancelled)(), Socket* out);
