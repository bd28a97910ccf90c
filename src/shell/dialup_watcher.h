// The dial-up watcher: a thread that looks every five seconds whether a dial-up connection is up.
// When one comes up it starts the server (StartServerAtConnect) and links (CheckinAtConnect); when
// it goes away while linked it tells the user that the registration is stale and shows the program
// as not linked. It stays idle while both settings are off and during a first start after an
// installation ("-b", "-c"), and then asks nothing at all.
#pragma once

struct Window;

// What the watcher asks and calls; dialup_program_calls() gives the program's own, tests their own.
struct DialupWatcherCalls {
    int (*connected)();                            // dialup_connected
    void (*start_server)(Window* main_window);     // any thread; does nothing while running
    void (*link_network)(Window* main_window, int notify);
    bool (*is_linked)();
    void (*forget_network_link)();                 // clears the linked state
    // After every pass, whatever the dial-up settings: links again when the link is due for renewal
    // (renew_link_if_due with the boot clock). May be null.
    void (*renew_link)(Window* main_window);
    // After every pass too: keeps the server's port on the home router as MapRouterPort says
    // (keep_router_port), and at the watcher's end removes it (release_router_port). May be null.
    void (*keep_router_port)(Window* main_window);
    void (*release_router_port)();
};
DialupWatcherCalls dialup_program_calls();

struct DialupWatcher {
    Window* main_window;
    DialupWatcherCalls calls;
    bool seen_connected;  // whether the previous check found a connection; only changes act
};

// One pass without its sleep. Reads StartServerAtConnect and CheckinAtConnect from the published
// settings each time, so a change applies at the next pass. While idle, seen_connected keeps its
// value and the connection is not asked for.
void dialup_watcher_pass(DialupWatcher* watcher);

// The thread procedure: a pass and the renewal check every period until shutting_down is set or the
// watcher is stopped; returns 0. The argument is the record start_dialup_watcher set up.
int dialup_watcher_thread(void* watcher);

// Starts the thread once per run (the main window's start-up): with the program's calls and a
// period of 5000 ms, or with the given ones. A watcher still running is stopped first. False when
// no thread could be made.
bool start_dialup_watcher(Window* main_window);
bool start_dialup_watcher(Window* main_window, const DialupWatcherCalls& calls, int period_ms);
// Whether the thread started last is still running.
bool dialup_watcher_running();
// Wakes the thread from its sleep and waits until it has ended (the shutdown sequence, before the
// server stops, so that no start comes after the stop). On the user-interface thread the wait keeps
// delivering sent messages, since a pass may be waiting for that thread; a watcher that has not
// ended within 20 s is left to end with the process.
void stop_dialup_watcher();
