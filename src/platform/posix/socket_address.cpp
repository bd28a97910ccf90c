/*
 * Builds IPv4 socket addresses in the opaque byte buffer of SocketAddress and converts address
 * byte order, so callers need no system socket headers.
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

static_assert(sizeof(sockaddr_in) <= sizeof(SocketAddress::bytes));

// False when the text is not four dotted decimal numbers; *out is then left unchanged.
bool make_ipv4_socket_address(const char* dotted, uint16_t port, SocketAddress* out) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    if (::inet_pton(AF_INET, dotted, &address.sin_addr) != 1) return false;
    std::memcpy(out->bytes, &address, sizeof address);
    out->length = sizeof address;
    return true;
}

void make_ipv4_socket_address_of(uint32_t network_order, uint16_t port, SocketAddress* out) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Already in network order, so it is stored without htonl.
    address.sin_addr.s_addr = network_order;
    std::memcpy(out->bytes, &address, sizeof address);
    out->length = sizeof address;
}

uint32_t ipv4_host_order(uint32_t network_order) { return ntohl(network_order); }

uint32_t ipv4_network_order(uint32_t host_order) { return htonl(host_order); }

// Ends traffic both ways and wakes a thread blocked on the socket, but the descriptor stays open
// until it is closed.
void socket_shut_down(Socket s) {
    if (s != invalid_socket) ::shutdown(s, SHUT_RDWR);
}
