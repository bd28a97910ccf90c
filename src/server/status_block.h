// The main window's status block: its controls, and the server's state shown in them.
#pragma once

#include <atomic>
#include <cstdint>

struct Window;

constexpr int control_start_stop = 4;
constexpr int control_total_hits = 1094;
constexpr int control_page_hits = 1095;
constexpr int control_started_at = 1096;
constexpr int control_last_request = 1097;
// The address other machines of the network use, while the server runs.
constexpr int control_lan_address = 1098;
constexpr int control_browse = 1101;
constexpr int control_bytes_sent = 1102;
constexpr int control_active_threads = 1103;
// HTTPS: its port and the certificate's end, or why it is not served.
constexpr int control_secure_status = 1104;
constexpr int control_server_status = 1147;
constexpr int place_server_picture = 1166;
constexpr int bitmap_stopped = 135;
constexpr int bitmap_running = 136;

// Connections being served, as counted by the main window (approximate by design).
extern std::atomic<uint32_t> active_connections;

// The port the server was last started on; the block's network address names it, since the settings
// may name another port until the next start. Set by the server's control thread.
void set_started_port(uint16_t port);
uint16_t started_port();

// User-interface thread: counters, times, the state text, the network address, the server picture and
// the Browse button, for a server that runs or not.
void refresh_server_status(Window* main_window, bool running);

// The main window draws the status pictures; until it installs its painter the request is dropped.
using StatusPicturePainter = void (*)(Window* window, int place, int bitmap);
void set_status_picture_painter(StatusPicturePainter painter);
