// Starting and stopping the web server: the control thread, the worker pool on the one listening
// socket, the start and stop procedures of the user interface and the status block they show.
//
// The user interface never touches sockets. start_server signals "startWS" and waits for "startedWS"
// or "notStartedWS"; stop_server signals "stopWS" and waits for "stoppedWS". Both waits keep
// delivering sent messages, so a worker that waits for room in the full report queue is never held
// up; stop_server counts and logs the queued reports once the pool has ended.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/socket_io.h"

struct Window;

// Valid while the server listens; its becoming invalid tells the workers to end.
extern std::atomic<Socket> listen_socket;
// The user interface's view: set after "startedWS", cleared after a timely "stoppedWS".
extern std::atomic<bool> server_running;
// Set by the stop at program end: the control thread ends after that stop.
extern std::atomic<bool> control_thread_quit;
// Connections being served, as counted by the main window (approximate by design).
extern std::atomic<uint32_t> active_connections;
// UTC minus local standard time in seconds; set once when the control thread begins.
extern int32_t tz_bias_seconds;

// Status block controls of the main window.
constexpr int control_start_stop = 4;
constexpr int control_total_hits = 1094;
constexpr int control_page_hits = 1095;
constexpr int control_started_at = 1096;
constexpr int control_last_request = 1097;
constexpr int control_browse = 1101;
constexpr int control_bytes_sent = 1102;
constexpr int control_active_threads = 1103;
constexpr int control_server_status = 1147;
constexpr int place_server_picture = 1166;
constexpr int bitmap_stopped = 135;
constexpr int bitmap_running = 136;

// Thread procedures; the argument is the main window.
int server_control_thread(void* main_window);
int worker_thread(void* main_window);

// User-interface procedures. start_server called on another thread hands over to the
// user-interface thread (WMU_START_SERVER) and returns once it has run there; so two starts never
// run at once. A start asked for while a start or stop is under way (from inside its waits) does
// nothing.
void start_server(Window* main_window);
void stop_server(Window* main_window, int quit);
void refresh_server_status(Window* main_window, bool running);

// Linking with the directory network when the server starts (CheckinAtWSStart) and unlinking when
// it stops (CheckoutAtWSStop) belong to the program around the server: it installs them here.
// link_at_start is called only while not linked; it decides itself whether this start may link.
struct ServerLinkHooks {
    void (*link_at_start)(Window* main_window);
    void (*unlink_at_stop)(Window* main_window);
};
void set_server_link_hooks(const ServerLinkHooks& hooks);

// The main window draws the status pictures; until it installs its painter the request is dropped.
using StatusPicturePainter = void (*)(Window* window, int place, int bitmap);
void set_status_picture_painter(StatusPicturePainter painter);
