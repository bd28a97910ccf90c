/*
 * Opens IPv4 TCP connections and receives data, both within a time limit.
 */
#include "platform/outgoing_connection.h"

#include "platform/win32/tcp_connect.h"

ConnectResult connect_with_timeout(uint32_t address, uint16_t port, int timeout_ms, Socket* out) {
    *out = invalid_socket;
    SOCKET s = new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return ConnectResult::failed;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    // `address` is already in network byte order, while `port` is in host order and needs htons.
    to.sin_addr.s_addr = address;
    int error = connect_within(s, to, timeout_ms, nullptr);
    if (error != 0) {
        ::closesocket(s);
        if (error == WSAECONNREFUSED) return ConnectResult::refused;
        if (error == WSAETIMEDOUT) return ConnectResult::timed_out;
        return ConnectResult::failed;
    }
    *out = s;
    return ConnectResult::connected;
}

long socket_recv_within(Socket s, void* data, size_t n, int timeout_ms) {
    // A timeout and a failed wait both give -1; a result of 0 still means that the peer closed its
    // side.
    if (socket_wait_readable(s, timeout_ms) != 1) return -1;
    return socket_recv(s, data, n);
}
