// Links for the dial-up tests, in a network namespace of the calling thread's own: what the machine
// and the rest of the test program see is never touched. Children forked by that thread live in
// the namespace too.
#pragma once

#include <string>

namespace dialup_links {

// Moves the calling thread into a new network namespace (only loopback, down). Returns "" on
// success, else why not (no right to, as when not run by root).
std::string enter_own_network_namespace();
// Brings a link up or down; returns "" or what failed.
std::string set_link_up(const char* name, bool up);
// A tun device (point-to-point) held open by the caller; with as_ppp it gets the link type of
// pppd's links. -1 with *error set when it could not be made (no /dev/net/tun).
int open_tun(const char* name, bool as_ppp, std::string* error);
// The kernel reports a lost carrier a moment later (up to about a second): waits until the link no
// longer runs; false when it still does after 10 s.
bool wait_until_not_running(const char* name);

}  // namespace dialup_links
