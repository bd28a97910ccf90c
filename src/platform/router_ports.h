// Asking the home router to forward one TCP port from its public side to this computer: NAT-PMP to
// the default gateway first (one datagram, answered in milliseconds by the routers that speak it),
// then UPnP IGD (v2's AddAnyPortMapping, else v1's AddPortMapping) found by SSDP. Every call is
// bounded in time; none throws. Blocking: call from a thread that may wait (the link thread, the
// watcher), never the user-interface thread.
#pragma once

#include <cstdint>
#include <string>

enum class RouterProtocol { none, natpmp, upnp };

enum class RouterPortOutcome {
    mapped,      // the router forwards external_port to the server's port
    no_router,   // nobody answered NAT-PMP or SSDP within the bound
    refused,     // a router answered and would not map the port (detail says what it said)
};

// What the router granted, and what is needed to renew, check or remove it.
struct RouterPortGrant {
    RouterPortOutcome outcome = RouterPortOutcome::no_router;
    RouterProtocol protocol = RouterProtocol::none;
    uint16_t internal_port = 0;
    uint16_t external_port = 0;
    uint32_t lease_seconds = 0;    // 0: the router keeps it until it is removed (or restarts)
    std::string external_address;  // dotted decimal; empty when the router did not say
    std::string detail;            // the refusal or error, for the status line
    // UPnP only: the WANIPConnection service to talk to again, and our address as it sees it.
    std::string control_url;
    std::string service_type;
    std::string lan_address;
};

// Maps TCP internal_port (the server's, to this computer only) for lease_seconds. With `previous`
// mapped, asks that router again by the same protocol for the same external port (a renewal,
// which also takes the mapping again after a router restart). bound_ms caps each protocol's wait.
RouterPortGrant map_router_port(uint16_t internal_port, uint32_t lease_seconds, const RouterPortGrant* previous,
                                int bound_ms);
// Whether the router still forwards the grant's port (UPnP: its table has the entry; NAT-PMP: the
// mapping is renewed, since the protocol has no query). False also when the router did not answer.
bool router_port_still_mapped(RouterPortGrant* grant, int bound_ms);
// Removes the mapping; true when the router confirmed.
bool unmap_router_port(const RouterPortGrant& grant, int bound_ms);
