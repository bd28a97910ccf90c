#include "network/port_mapping.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/server_config.h"
#include "network/ui_thread_calls.h"
#include "platform/threads.h"
#include "server/server_lifecycle.h"
#include "ui/toolkit.h"

bool is_router_port_wanted(uint32_t setting, bool server_running, bool linked_through_router) {
    if (!server_running) return false;
    if (setting == map_router_while_running) return true;
    return setting == map_router_while_linked && linked_through_router;
}

RouterPortStep next_router_port_step(const RouterPortState& state, bool wanted, uint16_t server_port,
                                     long long now_ms) {
    bool mapped = state.grant.outcome == RouterPortOutcome::mapped;
    if (!wanted) return mapped ? RouterPortStep::remove : RouterPortStep::nothing;
    // The server moved to another port: the old one is removed first, the new one taken next pass.
    if (mapped && state.grant.internal_port != server_port) return RouterPortStep::remove;
    if (!mapped) return now_ms >= state.next_try_ms ? RouterPortStep::take : RouterPortStep::nothing;
    // Renewed when half the lease is gone, so that one lost answer still leaves time for another.
    uint32_t lease = state.grant.lease_seconds;
    if (lease != 0 && now_ms - state.granted_ms >= static_cast<long long>(lease) * 500) return RouterPortStep::renew;
    return RouterPortStep::check;
}

// Shared address space of carrier-grade NAT (100.64.0.0/10) and the private ranges: a router whose
// own public side has one of them sits behind another NAT, where its mapping leads nowhere.
static bool is_address_behind_another_nat(const std::string& address) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d) != 4) return false;
    return (a == 100 && b >= 64 && b < 128) || a == 10 || (a == 172 && b >= 16 && b < 32) || (a == 192 && b == 168);
}

std::string router_status_text(const RouterPortGrant& grant) {
    std::string port = std::to_string(grant.external_port);
    switch (grant.outcome) {
    case RouterPortOutcome::mapped:
        if (is_address_behind_another_nat(grant.external_address))
            return "Router: port " + port + " open, but its address " + grant.external_address +
                   " is carrier-grade NAT";
        if (grant.external_address.empty()) return "Router: port " + port + " open";
        return "Router: port " + port + " open at " + grant.external_address;
    case RouterPortOutcome::refused:
        return "Router: the router refused to open port " + std::to_string(grant.internal_port) +
               (grant.detail.empty() ? "" : " (" + grant.detail + ")");
    case RouterPortOutcome::no_router:
        if (!grant.detail.empty()) return "Router: " + grant.detail;
        return "Router: no router answered";
    }
    return "";
}

namespace {
// The mapping and what the link asked of it; the mutex also makes the router exchanges of the link
// thread and the watcher come one after the other.
std::mutex mapping_mutex;
RouterPortState state;
// What the router last granted: what the link registered, while it asks for the router.
RouterPortGrant last_sent;
bool linked_through_router = false;
std::string shown_text;
Window* status_window = nullptr;
// Cleared at the end of the program, before the windows go; read on the user-interface thread.
std::atomic<bool> status_window_alive{false};
// Set at the end of the program: nothing more is sent to the router until a watcher starts again
// (the unlink at exit must not take the port again while the server still runs).
bool released = false;
// The link's registration names another public address or port than the router now forwards.
std::atomic<bool> address_changed{false};
}  // namespace

// Holding mapping_mutex: shows the line for the current state when it changed.
static void show_router_status(const std::string& text) {
    if (!status_window || text == shown_text) return;
    shown_text = text;
    Window* window = status_window;
    post_to_ui_thread([window, text] {
        if (status_window_alive) set_control_text(window, main_router_status, text.c_str());
    });
}

static void remember_window(Window* window) {
    if (!window || window == status_window) return;
    status_window = window;
    status_window_alive = true;
}

// Holding mapping_mutex.
static void take_router_port(uint16_t port, long long now_ms) {
    const RouterPortGrant* previous = state.grant.outcome == RouterPortOutcome::mapped ? &state.grant : nullptr;
    RouterPortGrant grant = map_router_port(port, router_lease_seconds, previous, router_answer_bound_ms);
    // A renewal the router no longer takes (restarted with other rules, another address): ask afresh.
    if (previous && grant.outcome != RouterPortOutcome::mapped)
        grant = map_router_port(port, router_lease_seconds, nullptr, router_answer_bound_ms);
    if (linked_through_router && grant.outcome == RouterPortOutcome::mapped &&
        (grant.external_port != last_sent.external_port || grant.external_address != last_sent.external_address))
        address_changed = true;
    if (grant.outcome == RouterPortOutcome::mapped) last_sent = grant;
    state.grant = grant;
    state.granted_ms = now_ms;
    state.next_try_ms = grant.outcome == RouterPortOutcome::mapped ? 0 : now_ms + router_retry_ms;
    show_router_status(router_status_text(grant));
}

// Holding mapping_mutex.
static void remove_router_port() {
    unmap_router_port(state.grant, router_answer_bound_ms);
    state = RouterPortState{};
    show_router_status("");
}

RouterPortGrant router_port_for_link(Window* main_window, const char* local_address) {
    std::lock_guard lock(mapping_mutex);
    if (released) return {};
    remember_window(main_window);
    std::shared_ptr<const ServerConfig> config = current_config();
    std::string local = local_address ? local_address : "";
    bool through_router = !(local.starts_with("127.") || local == "::1");
    if (!through_router || !is_router_port_wanted(config->MapRouterPort, server_running, true)) return {};
    uint16_t port = static_cast<uint16_t>(config->WSPort);
    long long now = boot_clock_ms();
    if (state.grant.outcome == RouterPortOutcome::mapped && state.grant.internal_port != port) remove_router_port();
    if (state.grant.outcome != RouterPortOutcome::mapped) take_router_port(port, now);
    // This link sends what the router granted now.
    linked_through_router = true;
    last_sent = state.grant;
    address_changed = false;
    return state.grant;
}

void end_router_port_for_link() {
    std::lock_guard lock(mapping_mutex);
    linked_through_router = false;
}

void keep_router_port(Window* main_window, long long now_ms) {
    std::lock_guard lock(mapping_mutex);
    if (main_window) released = false;
    if (released) return;
    remember_window(main_window);
    std::shared_ptr<const ServerConfig> config = current_config();
    bool wanted = is_router_port_wanted(config->MapRouterPort, server_running, linked_through_router);
    uint16_t port = static_cast<uint16_t>(config->WSPort);
    switch (next_router_port_step(state, wanted, port, now_ms)) {
    case RouterPortStep::nothing:
        if (!wanted && state.grant.outcome != RouterPortOutcome::mapped) show_router_status("");
        return;
    case RouterPortStep::take:
    case RouterPortStep::renew:
        take_router_port(port, now_ms);
        return;
    case RouterPortStep::check:
        // Gone from the router's table (it restarted) or moved (this computer has another address
        // now): what is left of it is removed, and the port taken again at once.
        if (!router_port_still_mapped(&state.grant, router_answer_bound_ms)) {
            unmap_router_port(state.grant, router_answer_bound_ms);
            state.grant = RouterPortGrant{};
            take_router_port(port, now_ms);
        } else {
            if (linked_through_router && state.grant.external_address != last_sent.external_address) {
                address_changed = true;
                last_sent = state.grant;
            }
            show_router_status(router_status_text(state.grant));
        }
        return;
    case RouterPortStep::remove:
        remove_router_port();
        return;
    }
}

void release_router_port() {
    std::lock_guard lock(mapping_mutex);
    released = true;
    status_window_alive = false;
    status_window = nullptr;
    linked_through_router = false;
    if (state.grant.outcome == RouterPortOutcome::mapped) unmap_router_port(state.grant, router_answer_bound_ms);
    state = RouterPortState{};
    shown_text.clear();
}

bool take_router_address_change() { return address_changed.exchange(false); }

RouterPortState router_port_state() {
    std::lock_guard lock(mapping_mutex);
    return state;
}
