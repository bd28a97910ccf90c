/*
 * Sorts IPv4 addresses into kinds of network, converts them to and from dotted decimal, and
 * matches them against lists of addresses and networks. One walker splits a list and parses its
 * entries with the parser that also reads single addresses; the match and the validity check
 * differ only in the callback they hand it. Nothing is kept between calls.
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
        // At most three digits are taken, so "1234" leaves a digit where a dot or the end is due
        // and is refused.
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

// Calls `each` with every entry of the list; false when an entry is no address or network.
template <typename Each>
static bool for_each_network(std::string_view list, Each each) {
    size_t at = 0;
    while (at < list.size()) {
        size_t end = list.find_first_of(", ", at);
        if (end == std::string_view::npos) end = list.size();
        std::string_view entry = list.substr(at, end - at);
        at = end + 1;
        // ", " leaves an empty entry between the comma and the space.
        if (entry.empty()) continue;
        size_t slash = entry.find('/');
        int bits = 32;
        if (slash != std::string_view::npos) {
            std::string_view digits = entry.substr(slash + 1);
            if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string_view::npos)
                return false;
            bits = std::stoi(std::string(digits));
            if (bits > 32) return false;
            entry = entry.substr(0, slash);
        }
        uint32_t network = 0;
        // The lone "0" that parse_ipv4 accepts is no entry of a list.
        if (!parse_ipv4(entry, &network) || entry == "0") return false;
        each(network, bits);
    }
    return true;
}

bool address_in_list(uint32_t address, std::string_view list) {
    bool found = false;
    for_each_network(list, [&](uint32_t network, int bits) {
        // A /0 matches everything; its mask is set apart because a shift by 32 is undefined.
        uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
        found = found || (address & mask) == (network & mask);
    });
    return found;
}

bool is_address_list(std::string_view list) {
    return for_each_network(list, [](uint32_t, int) {});
}
