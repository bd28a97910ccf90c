/*
 * Makes IPv4 TCP connections and reads from sockets, using poll to limit the waiting. Connecting
 * starts on a non-blocking socket, which is set back to blocking before the caller receives it.
 */
#include "platform/outgoing_connection.h"

#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

ConnectResult connect_with_timeout(uint32_t address, uint16_t port, int timeout_ms, Socket* out) {
    *out = invalid_socket;
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return ConnectResult::failed;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // The address is expected in network byte order already, unlike the port, which is converted
    // here.
    to.sin_addr.s_addr = address;
    int rc = ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    int error = rc == 0 ? 0 : errno;
    if (rc != 0 && error == EINPROGRESS) {
        pollfd p{s, POLLOUT, 0};
        int ready;
        do {
            ready = ::poll(&p, 1, timeout_ms);
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            ::close(s);
            return ConnectResult::timed_out;
        }
        socklen_t length = sizeof error;
        // poll also reports a socket as ready when connecting failed, so SO_ERROR gives the real
        // outcome: 0 for connected, otherwise the error sorted below.
        if (ready < 0 || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = EIO;
    }
    if (error != 0) {
        ::close(s);
        if (error == ECONNREFUSED) return ConnectResult::refused;
        if (error == ETIMEDOUT) return ConnectResult::timed_out;
        return ConnectResult::failed;
    }
    int flags = ::fcntl(s, F_GETFL);
    ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
    *out = s;
    return ConnectResult::connected;
}

long socket_recv_within(Socket s, void* data, size_t n, int timeout_ms) {
    pollfd p{s, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    // A timeout and a failed poll both give -1, whereas 0 from recv means the peer closed its
    // side.
    if (ready <= 0) return -1;
    for (;;) {
        ssize_t got = ::recv(s, data, n, 0);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}
