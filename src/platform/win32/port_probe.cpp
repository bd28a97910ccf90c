#include "platform/port_probe.h"

#include "platform/win32/tcp_connect.h"

int probe_local_port(int port, long timeout_us) {
    SOCKET s = new_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    long timeout_ms = timeout_us / 1000;
    int result = connect_within(s, address, static_cast<int>(timeout_ms > 0 ? timeout_ms : 1), nullptr) == 0 ? 1 : 0;
    ::closesocket(s);
    return result;
}

// Windows reserves no ports for the administrator: any user may listen on any free port (the
// firewall asks the user once, at the first listen).
int first_unprivileged_port() { return 0; }
