/*
 * Collects, as text, the addresses by which other machines on the local network can reach this
 * one. The system's adapter list is walked once, links that are down or of the wrong kind are
 * dropped, and what remains is formatted by address_text. IPv4 and IPv6 texts are gathered apart
 * so that the IPv4 ones lead the result. An empty list can mean a failed query as well as no
 * fitting address.
 */
#include "platform/network_addresses.h"

#include "platform/win32/winsock.h"

#include <iphlpapi.h>

#include <algorithm>
#include <vector>

std::vector<std::string> lan_addresses() {
    if (!winsock_ready()) return {};
    std::vector<std::string> four, six;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On overflow the call puts the size it needs into `size`, so the next round has room; the
    // list can grow between two calls, hence more than one retry.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_UNSPEC, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
                                      nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return {};
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        // Loopback and point-to-point links (dial-up, tunnels) are not how others at home reach us.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->IfType == IF_TYPE_PPP ||
            adapter->IfType == IF_TYPE_TUNNEL)
            continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            const sockaddr* address = unicast->Address.lpSockaddr;
            if (!address) continue;
            if (address->sa_family == AF_INET6) {
                const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
                if (IN6_IS_ADDR_LINKLOCAL(&a) || IN6_IS_ADDR_LOOPBACK(&a) || IN6_IS_ADDR_V4MAPPED(&a)) continue;
            } else if (address->sa_family != AF_INET) {
                continue;
            }
            char text[64];
            if (!address_text(address, text, sizeof text)) continue;
            std::vector<std::string>& group = address->sa_family == AF_INET ? four : six;
            if (std::find(group.begin(), group.end(), text) == group.end()) group.emplace_back(text);
        }
    }
    four.insert(four.end(), six.begin(), six.end());
    return four;
}
