#include "platform/dialup_query.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

static bool is_up_point_to_point(unsigned flags) {
    constexpr unsigned wanted = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT;
    return (flags & wanted) == wanted && !(flags & IFF_LOOPBACK);
}

bool dialup_link_counts(const DialupLinkFacts& facts) {
    if (!is_up_point_to_point(facts.flags)) return false;
    return facts.link_type == ARPHRD_PPP || facts.on_hardware;
}

// The link type comes from the hardware address family; the listing leaves it out for links
// without a hardware address, which PPP links and tunnels are.
static int link_type(int probe, const char* name) {
    if (probe < 0) return -1;
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(probe, SIOCGIFHWADDR, &request) != 0) return -1;
    return request.ifr_hwaddr.sa_family;
}

// A link made by a driver for a device has a "device" entry; tunnels and other software links do not.
static bool belongs_to_device(const char* name) {
    char path[64];
    int length = std::snprintf(path, sizeof path, "/sys/class/net/%s/device", name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) return false;
    struct stat status;
    return stat(path, &status) == 0;
}

int dialup_connected() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    int probe = -1;
    bool found = false;
    for (const ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // Each interface has one entry of its own (no address, or its link address) besides one per
        // IP address; the link's entry is enough.
        if (entry->ifa_addr && entry->ifa_addr->sa_family != AF_PACKET) continue;
        if (!entry->ifa_name || !is_up_point_to_point(entry->ifa_flags)) continue;
        // Only a point-to-point link that is up costs a look at its type: none on most computers.
        if (probe < 0) probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        DialupLinkFacts facts{entry->ifa_flags, link_type(probe, entry->ifa_name), false};
        if (facts.link_type != ARPHRD_PPP) facts.on_hardware = belongs_to_device(entry->ifa_name);
        found = dialup_link_counts(facts);
    }
    if (probe >= 0) close(probe);
    freeifaddrs(list);
    return found ? 1 : 0;
}
