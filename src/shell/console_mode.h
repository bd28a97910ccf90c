// Console mode: the main window's logic on a plain message loop, without a desktop.
#pragma once

#include "shell/run_settings.h"

// Prints where the running server is reached: localhost and the addresses on the local network.
void print_served_addresses();

// What SIGUSR1 asks, from the signal watcher's thread: the access log is opened afresh.
void reopen_log_on_ui_thread();

// Runs until SIGINT, SIGTERM or SIGHUP has run the shutdown sequence, or ends at once with 1 when
// it should serve and cannot (unless options.wait); returns the exit code.
int run_console_mode(const ConsoleOptions& options);
