// Starting and stopping the web server: the control thread, the worker pool on the one listening
// socket, and the start and stop procedures of the user interface, which show the server's state in
// the main window's status block (whose controls come with this header).
//
// The user interface never touches sockets. start_server signals "startWS" and waits for "startedWS"
// or "notStartedWS"; stop_server signals "stopWS" and waits for "stoppedWS". Both waits keep
// delivering sent messages, so a worker that waits for room in the full report queue is never held
// up; stop_server counts and logs the queued reports once the pool has ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "server/status_block.h"

struct Window;

// The user interface's view: set after "startedWS", cleared after a timely "stoppedWS".
extern std::atomic<bool> server_running;
// Set by the stop at program end: the control thread ends after that stop.
extern std::atomic<bool> control_thread_quit;

// Thread procedures; the argument is the main window.
int server_control_thread(void* main_window);
int worker_thread(void* main_window);

// User-interface procedures. start_server called on another thread hands over to the
// user-interface thread (WMU_START_SERVER) and returns once it has run there; so two starts never
// run at once. A start asked for while a start or stop is under way (from inside its waits) does
// nothing.
void start_server(Window* main_window);
void stop_server(Window* main_window, int quit);

// Linking with the directory network when the server starts (CheckinAtWSStart) and unlinking when
// it stops (CheckoutAtWSStop) belong to the program around the server: it installs them here.
// link_at_start is called only while not linked; it decides itself whether this start may link.
struct ServerLinkHooks {
    void (*link_at_start)(Window* main_window);
    void (*unlink_at_stop)(Window* main_window);
};
void set_server_link_hooks(const ServerLinkHooks& hooks);
