/*
 * Sorts IPv4 addresses in host byte order by the network they belong to, and converts them from
 * and to dotted text.
 */
#include "directory/address_class.h"

AddressClass classify_address(uint32_t a) {
    if (a == 0) return AddressClass::unspecified;
    auto in = [a](uint32_t network, int bits) { return (a >> (32 - bits)) == (network >> (32 - bits)); };
    if (in(0x7F000000u, 8)) return AddressClass::loopback;
    if (in(0x0A000000u, 8) || in(0xAC100000u, 12) || in(0xC0A80000u, 16)) return AddressClass::private_network;
    if (in(0x64400000u, 10)) return AddressClass::carrier_grade_nat;
    if (in(0xA9FE0000u, 16)) return AddressClass::link_local;
    return AddressClass::public_internet;
}

bool parse_ipv4(std::string_view text, uint32_t* address) {
    if (text == "0") {
        *address = 0;
        return true;
    }
    uint32_t result = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
        size_t digits = 0;
        unsigned value = 0;
        // Stopping after three digits keeps value small; in "1234" the 4 then stands where a dot
        // or the end must be, and parsing fails.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
            ++digits;
        }
        if (digits == 0 || value > 255) return false;
        result = result << 8 | value;
    }
    if (i != text.size()) return false;
    *address = result;
    return true;
}

std::string format_ipv4(uint32_t a) {
    return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." + std::to_string(a >> 8 & 255) + "." +
           std::to_string(a & 255);
}
