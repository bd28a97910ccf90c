// Whether the computer is online through a dial-up link: a modem's PPP link (dial-up, PPPoE, pppd
// over mobile broadband) or the point-to-point link of a mobile broadband modem.
#pragma once

// 1 when at least one interface counts as a dial-up connection (dialup_link_counts), else 0. When
// the interfaces cannot be listed the answer is 0, silently. Allocates nothing but the listing.
int dialup_connected();

// What one interface looks like to the rule.
struct DialupLinkFacts {
    unsigned flags;        // the interface flags (IFF_UP, IFF_RUNNING, IFF_POINTOPOINT, IFF_LOOPBACK)
    int link_type;         // ARPHRD_* of the link, -1 when it could not be asked
    bool on_hardware;      // the link belongs to a device (a modem), not to software (a tunnel)
};

// The rule: up, running and point-to-point, never loopback, and either a PPP link or a link of a
// hardware device. Virtual tunnels (tun/tap of VPN clients, WireGuard, GRE, IPIP, SIT) do not
// count: they run over a connection the computer already has.
bool dialup_link_counts(const DialupLinkFacts& facts);
