/*
 * Bounds a TCP connect by making the socket non-blocking, starting the connection and waiting in
 * short select slices until it succeeds, fails, is cancelled or runs out of time. Success alone
 * returns the socket to blocking mode. After an error the socket is still open and non-blocking,
 * and closing it is left to the caller.
 */
#include "platform/win32/tcp_connect.h"

#include "platform/threads.h"

int connect_within(SOCKET s, const sockaddr_in& to, int timeout_ms, bool (*cancelled)()) {
    u_long non_blocking = 1;
    ioctlsocket(s, FIONBIO, &non_blocking);
    if (::connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) return error;
        // select, not WSAPoll: older WSAPoll never reports a refused connection.
        long long deadline = monotonic_ms() + timeout_ms;
        for (;;) {
            long long left = deadline - monotonic_ms();
            if (left <= 0 || (cancelled && cancelled())) return WSAETIMEDOUT;
            // With 250 ms left the waits are 100, 100 and 50 ms.
            long slice = left < 100 ? static_cast<long>(left) : 100;
            // select overwrites its sets, so they are filled anew for each slice.
            fd_set writable, failed;
            FD_ZERO(&writable);
            FD_ZERO(&failed);
            FD_SET(s, &writable);
            FD_SET(s, &failed);
            timeval wait{0, slice * 1000};
            int ready = ::select(0, nullptr, &writable, &failed, &wait);
            if (ready == SOCKET_ERROR) return WSAGetLastError();
            if (ready == 0) continue;
            if (FD_ISSET(s, &failed)) {
                int code = 0;
                int length = sizeof code;
                getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length);
                return code ? code : WSAECONNREFUSED;
            }
            break;
        }
    }
    non_blocking = 0;
    ioctlsocket(s, FIONBIO, &non_blocking);
    return 0;
}
