// A run of the desktop program: the toolkit, the single-instance socket, the main window and its
// message loop, and the end of the run on logout, SIGTERM or SIGHUP.
#pragma once

#include "shell/instance_requests.h"

struct ConsoleOptions;

// Whether a display can be used (and the program was built with its toolkit).
bool desktop_available();
// Decides between starting, handing over to the running copy and ending (asking the version
// questions), then runs the status window until the program ends; returns the exit code.
int run_desktop_session(int argc, char** argv, const ConsoleOptions& options);


// Answers one request on behalf of the main window (from the socket's thread); 0 when none exists.
int answer_instance_request(int request, void* context);
