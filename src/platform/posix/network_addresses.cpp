/*
 * Collects the numeric addresses of this machine's active interfaces, leaving out loopback and
 * point-to-point ones, with IPv4 before IPv6 and no repeats. A failure to read the interfaces
 * gives an empty list.
 */
#include "platform/network_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>

#include "platform/socket_io.h"

std::vector<std::string> lan_addresses() {
    std::vector<std::string> four, six;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs may list an interface without an address, so the null test must come before
        // sa_family is read.
        if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
        if (entry->ifa_flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) continue;
        int family = entry->ifa_addr->sa_family;
        if (family == AF_INET6) {
            const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr;
            // A link-local address means nothing without its interface's scope, so it is no use as
            // a general address.
            if (IN6_IS_ADDR_LINKLOCAL(&address) || IN6_IS_ADDR_LOOPBACK(&address) || IN6_IS_ADDR_V4MAPPED(&address))
                continue;
        } else if (family != AF_INET) {
            continue;
        }
        char text[64];
        if (!address_text(entry->ifa_addr, text, sizeof text)) continue;
        std::vector<std::string>& group = family == AF_INET ? four : six;
        if (std::find(group.begin(), group.end(), text) == group.end()) group.emplace_back(text);
    }
    ::freeifaddrs(list);
    four.insert(four.end(), six.begin(), six.end());
    return four;
}
