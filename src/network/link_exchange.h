// Linking this computer's address with the directory network and unlinking it: one exchange at a
// time, each on a thread of its own, reported in the main window's network status text, Link button
// and link picture.
#pragma once

#include <cstdint>
#include <string>

struct Window;

// Controls of the main window that the exchange updates, and the link pictures.
constexpr int main_link_button = 6;
constexpr int main_network_status = 1001;
constexpr int main_link_picture = 1165;
constexpr int bitmap_not_linked = 135;
constexpr int bitmap_linked = 136;

// The one request of an exchange: the window it reports to, and whether its end is posted to that
// window as WMU_FIRST_LINK_DONE (linked afterwards) or WMU_FIRST_LINK_FAILED (not linked).
struct LinkRequest {
    Window* owner;
    int notify;
    unsigned long long number;  // the exchange's number, counted on the user-interface thread
};

// Any thread; returns at once. Links when not linked and unlinks when linked; does nothing while an
// exchange runs. Without a member name and password it asks whether to open the network setup;
// without a directory service it says so. Work that must happen on the user-interface thread is
// handed over to it.
void toggle_link(Window* owner, int notify);
// toggle_link, only when not linked (link_network) or only when linked (unlink_network).
void link_network(Window* owner, int notify);
void unlink_network(Window* owner, int notify);
// The exchange's thread; takes a LinkRequest made with new and frees it.
int link_thread(void* request);

// Whether the computer is linked (after a successful link, until a successful unlink).
bool is_network_linked();
// The dial-up watcher's lost connection: the computer no longer counts as linked (both names).
void forget_network_link();
void mark_not_linked();
// Whether an exchange is under way.
bool is_link_exchange_running();

// The network status text when no exchange runs (what refresh_network_status shows).
std::string idle_network_status_text();

// UI thread. Waits up to timeout_ms for a running exchange to end, delivering what it sends
// meanwhile; true when none runs any more. With `forget_windows`, an exchange still running
// afterwards no longer touches any window (used at the end of the program, before they go).
bool wait_for_link_exchange(int timeout_ms, bool forget_windows = false);
