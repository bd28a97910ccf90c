// IPv4 addresses as the directory sees them: where a request came from and what the client says
// its own address is. Addresses here are in host byte order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class AddressClass {
    unspecified,        // 0.0.0.0: the client could not read its own address
    loopback,           // 127.0.0.0/8
    private_network,    // 10/8, 172.16/12, 192.168/16: behind a router of the home
    carrier_grade_nat,  // 100.64.0.0/10: the provider's own address translation
    link_local,         // 169.254/16: no address was handed out
    public_internet,
};

AddressClass classify_address(uint32_t address);
// Dotted decimal, four numbers of 0 to 255 without leading signs or spaces; the single "0" the
// client sends when it cannot read its address is 0.0.0.0. False for anything else.
bool parse_ipv4(std::string_view text, uint32_t* address);
std::string format_ipv4(uint32_t address);
// True when `list` (addresses and networks such as "127.0.0.1, 10.0.0.0/8", separated by commas or
// spaces) holds the address. False for an empty list.
bool address_in_list(uint32_t address, std::string_view list);
// True when every entry of the list is an address or a network of that form.
bool is_address_list(std::string_view list);
