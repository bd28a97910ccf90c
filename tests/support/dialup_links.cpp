/*
 * Drives network links through the kernel's ioctl interface, so that a test can make a link, raise
 * it and watch it lose its carrier. The namespace has to be entered first, because the sockets and
 * tun devices opened afterwards belong to the calling thread's namespace at that moment. Failures
 * come back as text built from errno.
 */
#include "support/dialup_links.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace dialup_links {

std::string enter_own_network_namespace() {
    if (::unshare(CLONE_NEWNET) == 0) return "";
    return std::string("no network namespace of our own (unshare: ") + std::strerror(errno) +
           "; needs root or CAP_SYS_ADMIN)";
}

static bool read_flags(int s, const char* name, ifreq* request) {
    *request = ifreq{};
    // The request was zeroed and the last byte is left alone, so the name stays terminated; a
    // longer one is cut to 15 characters.
    std::strncpy(request->ifr_name, name, IFNAMSIZ - 1);
    return ::ioctl(s, SIOCGIFFLAGS, request) == 0;
}

std::string set_link_up(const char* name, bool up) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request;
    std::string error;
    if (!read_flags(s, name, &request)) {
        error = std::string("flags of ") + name + ": " + std::strerror(errno);
    } else {
        // SIOCSIFFLAGS writes the whole flag word, so the flags just read are kept and one bit is
        // changed.
        if (up) request.ifr_flags |= IFF_UP;
        else request.ifr_flags &= ~IFF_UP;
        if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) error = std::string("set ") + name + ": " + std::strerror(errno);
    }
    ::close(s);
    return error;
}

int open_tun(const char* name, bool as_ppp, std::string* error) {
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    // The kernel refuses TUNSETLINK on an interface that is up, so the link type is set here,
    // before the caller raises the link.
    if (::ioctl(fd, TUNSETIFF, &request) != 0 || (as_ppp && ::ioctl(fd, TUNSETLINK, ARPHRD_PPP) != 0)) {
        *error = std::string("tun ") + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

bool wait_until_not_running(const char* name) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        ifreq request;
        // Flags that cannot be read do not count as stopped; the loop tries again.
        stopped = read_flags(s, name, &request) && !(request.ifr_flags & IFF_RUNNING);
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(s);
    return stopped;
}

}  // namespace dialup_links
