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
    bool renewal;               // a quiet link of a computer that is linked already (below)
    long long started_ms;       // boot_clock_ms() at the start; for a renewal, the time it was found due at
    bool at_exit = false;       // the unlink of the program's end (unlink_at_exit)
};

// Any thread; returns at once. Links when not linked and unlinks when linked; does nothing while an
// exchange runs. Without a member name and password it asks whether to open the network setup;
// without a directory service it says so. Work that must happen on the user-interface thread is
// handed over to it.
void toggle_link(Window* owner, int notify);
// toggle_link, only when not linked (link_network) or only when linked (unlink_network).
void link_network(Window* owner, int notify);
void unlink_network(Window* owner, int notify);
// UI thread, in the shutdown sequence: no exchange shows anything more (an open announcement of a
// new version is closed as its Cancel does), and when CheckoutAtExit asks for it and the computer is
// linked, the unlink starts, posting WMU_FIRST_LINK_* at its end. Nothing that waits for a person
// holds it back: an exchange whose answer is in and that only shows its notices (a box, the
// announcement, a renewal's alert) is passed by and its notices left; a link or renewal still on
// its way to the service is waited for (up to 5 s), so that the unlink follows it; the unlink itself
// shows no box, since nobody is there to close one.
void unlink_at_exit(Window* owner);
// The exchange's thread; takes a LinkRequest made with new and frees it.
int link_thread(void* request);

// The dial-up watcher's lost connection: the computer no longer counts as linked (core/link_state.h
// holds the state) and nothing is renewed until the next link.
void forget_network_link();
// The last run ended linked (CheckedInAtExit) and nothing links in this process: the computer
// counts as linked, so that an unlink is sent (--unlink without a running copy).
void assume_network_linked();
// Whether an exchange is under way.
bool is_link_exchange_running();

// The network status text when no exchange runs (what refresh_network_status shows).
std::string idle_network_status_text();

// UI thread. Waits up to timeout_ms for a running exchange to end, delivering what it sends
// meanwhile; true when none runs any more. With `forget_windows`, an exchange still running
// afterwards no longer touches any window (used at the end of the program, before they go).
bool wait_for_link_exchange(int timeout_ms, bool forget_windows = false);
// UI thread, once the windows are gone: waits up to timeout_ms for every link thread to end, those
// that were left showing their notices too, so that none runs on while the program ends and its
// records go; true when none runs any more.
bool wait_for_link_threads(int timeout_ms);

// ---- Keeping the link ----------------------------------------------------------------------------
// The directory service forgets a registration that is not renewed for a while (a day by default),
// and the computer's address changes under a live link (a new lease, a restarted router). So while
// the computer is linked, it links again once the last successful link is LinkRenewMinutes old: the
// same "registerip.html" exchange, from the current address. A renewal is quiet: the Link button
// stays as it is, no progress texts, no FIREWALL or INFO box (the user saw them at the link), no
// WMU_FIRST_LINK_* message. A new ALERT is shown once (its checksum), a newer version is announced
// at most once per run. A failed renewal leaves the computer linked, shows its failure text, and is
// tried again after link_renewal_retry_ms (or the interval, when that is shorter).

constexpr long long link_renewal_retry_ms = 5LL * 60 * 1000;

// When the last successful link was and how the renewals after it went; times are boot_clock_ms().
struct LinkRenewalSchedule {
    long long last_success_ms = 0;
    long long last_failure_ms = 0;
    bool renewal_failed = false;  // the last renewal since that success failed
    // The home router now forwards another public address or port: the registration is stale, so
    // the renewal is due at once (whatever the interval) until a link succeeds or a renewal fails.
    bool public_address_changed = false;
};
// A link or renewal answered "OK" at now_ms: the next renewal is an interval away.
void record_link_success(LinkRenewalSchedule* schedule, long long now_ms);
// A renewal that failed at now_ms: the next try is the shorter retry time away.
void record_renewal_failure(LinkRenewalSchedule* schedule, long long now_ms);
// An unlink or a lost connection: nothing is due until the next successful link.
void reset_link_schedule(LinkRenewalSchedule* schedule);
// Whether a renewal is due at now_ms: linked, no exchange running, and either a changed public
// address, or an interval (minutes, 0 = never renew) and the time since the last success, or since
// the last failed renewal, reached.
bool is_link_renewal_due(bool linked, bool exchange_running, const LinkRenewalSchedule& schedule,
                         uint32_t interval_minutes, long long now_ms);

// Any thread (the dial-up watcher's, every pass). When a renewal is due at now_ms by LinkRenewMinutes,
// starts it on the user-interface thread, quietly, owned by `owner`; otherwise does nothing. A link
// or unlink the user asks for while a renewal runs waits for it and then starts.
void renew_link_if_due(Window* owner, long long now_ms);
// A copy of the schedule (tests).
LinkRenewalSchedule link_renewal_schedule();
