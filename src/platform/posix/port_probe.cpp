#include "platform/port_probe.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

// Returns 1 when the connection is accepted, 0 when it is refused or still undecided at the
// time-out, and -1 when no socket could be made.
int probe_local_port(int port, long timeout_us) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result = 0;
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        result = 1;
    } else if (errno == EINPROGRESS) {
        pollfd watched{s, POLLOUT, 0};
        // Splits microseconds into seconds and nanoseconds: 1500000 gives 1 s and 500000000 ns.
        timespec wait{timeout_us / 1000000, (timeout_us % 1000000) * 1000};
        int ready;
        do ready = ppoll(&watched, 1, &wait, nullptr);
        while (ready < 0 && errno == EINTR);
        // Writable with no pending error: the connection was accepted. A refusal is writable too.
        int error = 0;
        socklen_t length = sizeof error;
        if (ready == 1 && getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) result = 1;
    }
    close(s);
    return result;
}

// CAP_NET_BIND_SERVICE is capability 10 of the effective set in /proc/self/status.
static bool may_bind_any_port() {
    FILE* status = std::fopen("/proc/self/status", "re");
    if (!status) return false;
    char line[256];
    unsigned long long effective = 0;
    bool found = false;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "CapEff: %llx", &effective) == 1) found = true;
    std::fclose(status);
    return found && (effective & (1ull << 10)) != 0;
}

// 0 means that no port is off limits. When the setting cannot be read or parsed, the answer is
// 1024.
int first_unprivileged_port() {
    if (may_bind_any_port()) return 0;
    int first = 1024;
    if (FILE* setting = std::fopen("/proc/sys/net/ipv4/ip_unprivileged_port_start", "re")) {
        if (std::fscanf(setting, "%d", &first) != 1) first = 1024;
        std::fclose(setting);
    }
    return first;
}
