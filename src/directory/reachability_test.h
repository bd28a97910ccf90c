// The connect-back of the firewall test: the only outgoing connection the service makes, and only
// ever to the address the request came from.
#pragma once

#include <cstdint>

enum class Reachability {
    web_server,      // connected, and the answer began with "HTTP/"
    other_program,   // connected, but no web server answered in time
    refused,         // nothing listens on the port
    timed_out,       // no answer at all: a firewall, or a router that forwards nothing
    failed,          // no route or another error
};

// Connects to address:port (host byte order), asks "HEAD / HTTP/1.0" and reads the first bytes of
// the answer, all of it within timeout_ms.
Reachability test_reachability(uint32_t address, uint16_t port, int timeout_ms);
