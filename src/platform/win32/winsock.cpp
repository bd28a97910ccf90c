/*
 * Starts Winsock on first use, creates sockets and builds the loopback pair that wakes a waiting
 * thread. new_socket makes sure of the start itself, so make_wake_pair needs no call before it. A
 * ring sends a byte on the writing end, which makes the reading end readable until the byte is
 * taken.
 */
#include "platform/win32/winsock.h"

#include <mutex>

bool winsock_ready() {
    static std::once_flag once;
    static bool ready = false;
    // Threads arriving together wait here until the one start has finished, so none reads the
    // result too early.
    std::call_once(once, [] {
        WSADATA data;
        ready = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return ready;
}

SOCKET new_socket(int family, int type, int protocol) {
    if (!winsock_ready()) return INVALID_SOCKET;
    return WSASocketW(family, type, protocol, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

int poll_socket(SOCKET s, short events, int timeout_ms) {
    WSAPOLLFD p{};
    p.fd = s;
    p.events = events;
    int r = WSAPoll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    if (r == SOCKET_ERROR) return -1;
    return r > 0 ? 1 : 0;
}

bool make_wake_pair(SOCKET* reader, SOCKET* writer) {
    *reader = *writer = INVALID_SOCKET;
    SOCKET listening = new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening == INVALID_SOCKET) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    // The port is left 0 for the system to choose; getsockname then writes the chosen one into
    // address, where the connect below finds it.
    bool ok = ::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listening, 1) == 0 &&
              ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    SOCKET a = ok ? new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET;
    // The listen queue completes this connection before accept is called, so one thread can do
    // both ends.
    ok = a != INVALID_SOCKET && ::connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    SOCKET b = ok ? ::accept(listening, nullptr, nullptr) : INVALID_SOCKET;
    ::closesocket(listening);
    if (b == INVALID_SOCKET) {
        if (a != INVALID_SOCKET) ::closesocket(a);
        return false;
    }
    // The accepted socket does not come from new_socket, so its inheritance is turned off here.
    SetHandleInformation(reinterpret_cast<HANDLE>(b), HANDLE_FLAG_INHERIT, 0);
    // A ring is one byte that must go out at once.
    BOOL one = TRUE;
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    u_long non_blocking = 1;
    // Without this, wake_pair_drain would block once the waiting bytes were read.
    ioctlsocket(b, FIONBIO, &non_blocking);
    *reader = b;
    *writer = a;
    return true;
}

void wake_pair_ring(SOCKET writer) {
    char one = 1;
    ::send(writer, &one, 1, 0);
}

void wake_pair_drain(SOCKET reader) {
    char scratch[256];
    while (::recv(reader, scratch, sizeof scratch, 0) > 0) {
    }
}

bool wake_pair_take_one(SOCKET reader) {
    char one;
    return ::recv(reader, &one, 1, 0) == 1;
}
