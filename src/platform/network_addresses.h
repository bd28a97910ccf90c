// The addresses by which other machines on the same network reach this one.
#pragma once

#include <string>
#include <vector>

// The addresses of the interfaces that are up, loopback and point-to-point links aside: IPv4 in
// dotted form first, then global IPv6 addresses (link-local ones need an interface name that a URL
// typed on a phone does not carry). In the system's order; empty when there are none.
std::vector<std::string> lan_addresses();

// "http://ADDRESS:PORT/" for each of them (IPv6 in brackets), joined by ", ".
std::string lan_urls(unsigned port);
