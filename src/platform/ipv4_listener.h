// A listening socket on one IPv4 address, for a service that accepts its own connections and hands
// them to the library that serves them.
#pragma once

#include <cstdint>

#include "platform/socket_io.h"

// A non-blocking TCP socket with SO_REUSEADDR listening on the IPv4 address of dotted text and the
// port (0: a free one, stored in *bound_port either way) with `backlog`. False when the text is no
// IPv4 address or the socket cannot listen; *out is then invalid_socket.
bool open_ipv4_listener(const char* dotted, uint16_t port, int backlog, Socket* out, uint16_t* bound_port);
