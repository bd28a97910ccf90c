#include "platform/router_ports.h"

// Not on this system yet: the router's port is not asked for, and the status line says so.
RouterPortGrant map_router_port(uint16_t internal_port, uint32_t, const RouterPortGrant*, int) {
    RouterPortGrant grant;
    grant.internal_port = internal_port;
    grant.detail = "not on this system";
    return grant;
}

bool router_port_still_mapped(RouterPortGrant*, int) { return false; }

bool unmap_router_port(const RouterPortGrant&, int) { return false; }
