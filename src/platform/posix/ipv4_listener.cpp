/*
 * Opens a non-blocking IPv4 TCP listener and reports the port it is bound to; the socket is handed
 * over only once every checked step has succeeded.
 */
#include "platform/ipv4_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "platform/socket_address.h"

bool open_ipv4_listener(const char* dotted, uint16_t port, int backlog, Socket* out, uint16_t* bound_port) {
    *out = invalid_socket;
    SocketAddress address;
    if (!make_ipv4_socket_address(dotted, port, &address)) return false;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return false;
    int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    // getsockname comes after bind because with port 0 the kernel picks the port, and only then
    // can it be read back.
    if (::bind(s, reinterpret_cast<const sockaddr*>(address.bytes), address.length) != 0 || ::listen(s, backlog) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        ::close(s);
        return false;
    }
    *bound_port = ntohs(bound.sin_port);
    *out = s;
    return true;
}
