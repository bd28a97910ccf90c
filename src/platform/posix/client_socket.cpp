/*
 * Opens outgoing TCP connections over IPv4 with a deadline and a way to give up early. The connect
 * runs on a non-blocking socket so that poll can watch the deadline and the caller's cancel
 * function, and the socket goes back to blocking mode before it is handed over. After a failure
 * nothing is left open and *out stays invalid_socket.
 */
#include "platform/client_socket.h"

#include <cerrno>
#include <cstdio>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include "platform/threads.h"

// Takes the first address found; the AF_INET hint is what makes the cast to sockaddr_in valid.
static bool look_up_ipv4(const char* host, int port, sockaddr_in* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    char service[8];
    std::snprintf(service, sizeof service, "%d", port);
    if (::getaddrinfo(host, service, &hints, &found) != 0 || !found) return false;
    *address = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    ::freeaddrinfo(found);
    return true;
}

void shutdown_client_socket(Socket s) {
    if (s != invalid_socket) ::shutdown(s, SHUT_RDWR);
}

ClientConnectResult connect_to_host(const char* host, int port, int timeout_ms, bool (*cancelled)(), Socket* out) {
    *out = invalid_socket;
    Socket s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return ClientConnectResult::no_socket;
    sockaddr_in address{};
    if (!host || !*host || !look_up_ipv4(host, port, &address)) {
        socket_close(s);
        return ClientConnectResult::host_not_found;
    }
    socket_set_blocking(s, false);
    int r = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    if (r != 0 && errno != EINPROGRESS && errno != EINTR) {
        socket_close(s);
        return ClientConnectResult::no_connection;
    }
    if (r != 0) {
        // The clock starts after the name lookup, so timeout_ms covers the connect alone.
        long long deadline = monotonic_ms() + timeout_ms;
        bool writable = false;
        for (;;) {
            long long left = deadline - monotonic_ms();
            if (left <= 0 || (cancelled && cancelled())) break;
            pollfd p{s, POLLOUT, 0};
            // Waits come in slices of at most 100 ms so that cancelled is asked again in between:
            // with 250 ms left they last about 100, 100 and 50.
            int ready = ::poll(&p, 1, left < 100 ? static_cast<int>(left) : 100);
            if (ready < 0 && errno != EINTR) break;
            if (ready > 0) {
                writable = true;
                break;
            }
        }
        // A refused connection also turns writable: the socket's error tells the two apart.
        int error = 0;
        socklen_t length = sizeof error;
        if (!writable || ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            socket_close(s);
            return ClientConnectResult::no_connection;
        }
    }
    socket_set_blocking(s, true);
    *out = s;
    return ClientConnectResult::connected;
}
