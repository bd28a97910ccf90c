// Opening the server's port on the home router (MapRouterPort), so that the public address the
// directory hands out leads through the router to this computer: taken when the link is made (or
// when the server runs, by the setting), renewed before its lease runs out, checked on every pass
// of the watcher (a restarted router forgets it; the public address may change), and removed when
// the server stops, the computer unlinks or the program ends. Only the server's own port (WSPort)
// is ever mapped, and nothing is sent to any router while the setting says not to.
#pragma once

#include <cstdint>
#include <string>

#include "platform/router_ports.h"

struct Window;

// MapRouterPort's values.
constexpr uint32_t map_router_never = 0;
constexpr uint32_t map_router_while_linked = 1;
constexpr uint32_t map_router_while_running = 2;

// The lease asked for, how long each protocol may take to answer, and how long after a failed try
// the watcher tries again by itself (a new link tries at once).
constexpr uint32_t router_lease_seconds = 3600;
constexpr int router_answer_bound_ms = 1500;
constexpr long long router_retry_ms = 60 * 1000;

// The main window's line beside "Also at:".
constexpr int main_router_status = 1171;

// Whether the router should forward the port now. While linked only counts a link that went out
// past this computer: a directory service on loopback cannot come in through the router anyway.
bool is_router_port_wanted(uint32_t setting, bool server_running, bool linked_through_router);

// What the watcher's pass does about the mapping.
enum class RouterPortStep { nothing, take, renew, check, remove };
struct RouterPortState {
    RouterPortGrant grant;           // outcome mapped while the router forwards the port
    long long granted_ms = 0;        // when it was taken or last renewed
    long long next_try_ms = 0;       // after a failed take: not before this
};
RouterPortStep next_router_port_step(const RouterPortState& state, bool wanted, uint16_t server_port,
                                     long long now_ms);

// The line for the main window: "Router: port 8080 open at 203.0.113.7", or why not.
std::string router_status_text(const RouterPortGrant& grant);

// The link thread, for a link about to be sent through a connection whose local address is
// `local_address`: with the setting at 1 or 2, the server running and the service not on this
// computer, makes sure the router forwards the port (at once, whatever the retry time) and returns
// the grant; otherwise a grant that is not mapped. Blocks up to about twice router_answer_bound_ms.
RouterPortGrant router_port_for_link(Window* main_window, const char* local_address);
// When the computer is no longer linked (an unlink, a failed link, a lost dial-up connection): the
// link no longer asks for the router. The link thread's own state, not is_linked(): a watcher pass
// during a link, before its answer, must not close what the link just opened.
void end_router_port_for_link();
// The watcher's thread, every pass (with its window): takes, renews, checks or removes the mapping
// as the settings and the state say; now_ms is boot_clock_ms(). The link thread calls it with no
// window after an unlink, to remove the mapping at once; after release_router_port that does
// nothing until the watcher's next pass.
void keep_router_port(Window* main_window, long long now_ms);
// Whether, since the last call, the router took the port again under another public address or
// port while the link asks for it (a restarted router, a new address from the provider): the link's
// renewal then goes at once. Any thread; clears the flag.
bool take_router_address_change();
// The end of the watcher (the end of the program): removes any mapping and forgets the window.
void release_router_port();
// A copy of the state (tests).
RouterPortState router_port_state();
