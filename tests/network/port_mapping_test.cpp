/*
 * Checks the decisions behind opening a port on the router, without a router or a clock. The
 * functions under test take the setting, the state and the time as arguments: one says whether a
 * port is wanted, one turns that wish and the current grant into the next step, and one words the
 * outcome for the main window.
 */
#include "network/port_mapping.h"

#include <gtest/gtest.h>

#include <string>

// The linked setting needs both a running server and a link through the router; the running
// setting ignores the link. An unknown value such as 3 counts as never.
TEST(PortMappingTest, WhenThePortIsWanted) {
    struct Case {
        uint32_t setting;
        bool running, linked_through_router, wanted;
    } cases[] = {
        {map_router_never, true, true, false},          {map_router_while_linked, true, true, true},
        {map_router_while_linked, true, false, false},  {map_router_while_linked, false, true, false},
        {map_router_while_running, true, false, true},  {map_router_while_running, false, false, false},
        {3, true, true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_router_port_wanted(c.setting, c.running, c.linked_through_router), c.wanted)
            << c.setting << " " << c.running << " " << c.linked_through_router;
}

// A grant with equal inner and outer ports. The lease is in seconds but the time of the grant in
// milliseconds, so 3600 with a grant at 0 reaches its half at 1800000.
static RouterPortState mapped_state(uint16_t port, uint32_t lease, long long granted_ms) {
    RouterPortState state;
    state.grant.outcome = RouterPortOutcome::mapped;
    state.grant.internal_port = port;
    state.grant.external_port = port;
    state.grant.lease_seconds = lease;
    state.granted_ms = granted_ms;
    return state;
}

TEST(PortMappingTest, TheWatchersStepFollowsTheWishTheLeaseAndThePort) {
    RouterPortState none;
    RouterPortState failed;
    // Nothing is held, but the next attempt has to wait until this time; 59999 is still too early
    // and 60000 is not.
    failed.next_try_ms = 60000;
    struct Case {
        const char* what;
        RouterPortState state;
        bool wanted;
        long long now_ms;
        RouterPortStep step;
    } cases[] = {
        {"nothing wanted, nothing held", none, false, 0, RouterPortStep::nothing},
        {"wanted, nothing held", none, true, 0, RouterPortStep::take},
        {"a failed take waits for its retry", failed, true, 59999, RouterPortStep::nothing},
        {"and then tries again", failed, true, 60000, RouterPortStep::take},
        {"held and no longer wanted", mapped_state(8080, 3600, 0), false, 1000, RouterPortStep::remove},
        {"held, lease young: checked", mapped_state(8080, 3600, 0), true, 1799999, RouterPortStep::check},
        {"half the lease gone: renewed", mapped_state(8080, 3600, 0), true, 1800000, RouterPortStep::renew},
        {"a permanent lease is only checked", mapped_state(8080, 0, 0), true, 99999999, RouterPortStep::check},
        {"the server moved to another port", mapped_state(8081, 3600, 0), true, 1000, RouterPortStep::remove},
    };
    // The server listens on 8080 throughout. A grant for 8081 is therefore removed even though a
    // port is wanted, and the new one can be taken in a later step.
    for (const Case& c : cases) EXPECT_EQ(next_router_port_step(c.state, c.wanted, 8080, c.now_ms), c.step) << c.what;
}

TEST(PortMappingTest, TheMainWindowsLineSaysWhatHappened) {
    RouterPortGrant open;
    open.outcome = RouterPortOutcome::mapped;
    open.internal_port = 8080;
    open.external_port = 8080;
    open.external_address = "203.0.113.7";
    // The variants are copies that differ from the open grant in one field, so a changed text can
    // be traced to that field.
    RouterPortGrant other_port = open;
    other_port.external_port = 40123;
    RouterPortGrant no_address = open;
    no_address.external_address = "";
    RouterPortGrant carrier_nat = open;
    carrier_nat.external_address = "100.72.4.9";
    RouterPortGrant double_nat = open;
    double_nat.external_address = "192.168.1.20";
    RouterPortGrant refused;
    refused.outcome = RouterPortOutcome::refused;
    refused.internal_port = 8080;
    refused.detail = "NotAuthorized";
    // Left at its defaults on purpose: a grant nobody filled in reads as no router having
    // answered.
    RouterPortGrant nobody;
    struct Case {
        RouterPortGrant grant;
        std::string text;
    } cases[] = {
        {open, "Router: port 8080 open at 203.0.113.7"},
        {other_port, "Router: port 40123 open at 203.0.113.7"},
        {no_address, "Router: port 8080 open"},
        {carrier_nat, "Router: port 8080 open, but its address 100.72.4.9 is carrier-grade NAT"},
        {double_nat, "Router: port 8080 open, but its address 192.168.1.20 is carrier-grade NAT"},
        {refused, "Router: the router refused to open port 8080 (NotAuthorized)"},
        {nobody, "Router: no router answered"},
    };
    for (const Case& c : cases) EXPECT_EQ(router_status_text(c.grant), c.text);
}
