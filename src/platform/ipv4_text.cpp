/*
 * Writes a network-order IPv4 address as dotted text, lowest byte in memory first.
 */
#include "platform/socket_io.h"

#include <cstdio>

char* ipv4_text(char* buffer, uint32_t address) {
    auto* b = reinterpret_cast<const unsigned char*>(&address);
    std::snprintf(buffer, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return buffer;
}
