// The requests the single-instance socket carries from a second copy of the program to the running
// one (the desktop's and the console's alike).
#pragma once

constexpr int instance_request_show_window = 1;
constexpr int instance_request_shutdown = 2;
constexpr int instance_request_start_server = 3;
// The port the running copy serves on, or 0 when its server is stopped.
constexpr int instance_request_serving_port = 4;

struct Window;

// The answer of the running copy's main window to a request other than showing the window (which
// the desktop and the console answer each their own way): shut down, start the server, or the
// serving port. 0 for a request it does not know.
int answer_window_request(Window* window, int request);
