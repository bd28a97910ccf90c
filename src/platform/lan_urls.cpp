/*
 * Turns the machine's LAN addresses into http links, either all of them in one string or the first
 * alone.
 */
#include "platform/network_addresses.h"

// The addresses as links, the same on every system.
static std::string url_of(const std::string& address, unsigned port) {
    // Only IPv6 text holds a colon; the brackets keep its colons apart from the one before the
    // port.
    bool six = address.find(':') != std::string::npos;
    return "http://" + (six ? "[" + address + "]" : address) + ":" + std::to_string(port) + "/";
}

std::string lan_urls(unsigned port) {
    std::string urls;
    for (const std::string& address : lan_addresses()) {
        if (!urls.empty()) urls += ", ";
        urls += url_of(address, port);
    }
    return urls;
}

std::string first_lan_url(unsigned port) {
    std::vector<std::string> addresses = lan_addresses();
    return addresses.empty() ? std::string() : url_of(addresses.front(), port);
}
