/*
 * Opens a TCP connection over IPv4: creates a socket, resolves the host and connects within a time
 * limit, handing the socket over on success and closing it on failure.
 */
#include "platform/client_socket.h"

#include <cstdio>

#include "platform/win32/tcp_connect.h"

static bool look_up_ipv4(const char* host, int port, sockaddr_in* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Room for the five digits of the highest port, 65535, and the terminating null.
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    if (::getaddrinfo(host, service, &hints, &found) != 0 || !found) return false;
    *address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    return true;
}

// Ends traffic both ways but leaves the handle open, so it still has to be closed.
void shutdown_client_socket(Socket s) {
    if (s != invalid_socket) ::shutdown(system_socket(s), SD_BOTH);
}

ClientConnectResult connect_to_host(const char* host, int port, int timeout_ms, bool (*cancelled)(), Socket* out) {
    *out = invalid_socket;
    SOCKET s = new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return ClientConnectResult::no_socket;
    sockaddr_in address{};
    // A null or empty host is refused here because getaddrinfo would take it to mean this
    // computer.
    if (!host || !*host || !look_up_ipv4(host, port, &address)) {
        ::closesocket(s);
        return ClientConnectResult::host_not_found;
    }
    if (connect_within(s, address, timeout_ms, cancelled) != 0) {
        ::closesocket(s);
        return ClientConnectResult::no_connection;
    }
    *out = s;
    return ClientConnectResult::connected;
}
