// Console mode: the main window's logic on a plain message loop, without a desktop.
#pragma once

struct ConsoleOptions {
    const char* docroot;  // --docroot DIR, or null
    long port;            // --port N, or 0
};

// Runs until SIGINT, SIGTERM or SIGHUP has run the shutdown sequence; returns the exit code.
int run_console_mode(const ConsoleOptions& options);
