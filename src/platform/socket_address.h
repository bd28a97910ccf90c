// System socket addresses held by value, for a library that is handed one (struct sockaddr*), and
// the byte order of IPv4 addresses as integers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

struct SocketAddress {
    alignas(8) unsigned char bytes[32];  // a sockaddr_in; room for the larger forms too
    unsigned length = 0;
};

// The IPv4 socket address of dotted text ("127.0.0.1") and a port; false when the text is not an
// IPv4 address in dotted form.
bool make_ipv4_socket_address(const char* dotted, uint16_t port, SocketAddress* out);
// The IPv4 socket address of an address in network byte order and a port.
void make_ipv4_socket_address_of(uint32_t network_order, uint16_t port, SocketAddress* out);
// The IPv4 address of network byte order (as sockets hold it) in host order, and back.
uint32_t ipv4_host_order(uint32_t network_order);
uint32_t ipv4_network_order(uint32_t host_order);
// Ends both directions of a connection that another thread is reading or writing: its waits return
// and its reads see the end. The descriptor stays open for its owner to close.
void socket_shut_down(Socket s);
