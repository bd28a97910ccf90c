// What the service tells a member about the road between their computer and the Internet: the
// FIREWALL keyword line of a link and the answer of the firewall test. `source` is the address the
// request came from (host byte order), `claimed` the "ip" field the computer sent about itself.
#pragma once

#include <cstdint>
#include <string>

#include "directory/reachability_test.h"

// The FIREWALL line (with its keyword) for a link registered from `source`, or "" when nothing
// stands between: a carrier-grade NAT source, or a computer whose own address differs from the
// source (a router), gets a line; an unknown or equal own address gets none.
std::string firewall_note(const std::string& domain, uint32_t source, const std::string& claimed, int port);
// The whole answer line of testserver.html after the connect-back to source:port.
std::string firewall_test_answer(const std::string& domain, uint32_t source, const std::string& claimed, int port,
                                 Reachability reached);
