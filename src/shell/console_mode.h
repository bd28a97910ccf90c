// Console mode: the main window's logic on a plain message loop, without a desktop.
#pragma once

struct ConsoleOptions {
    const char* docroot;  // --docroot DIR, or null
    long port;            // --port N, or 0
    bool serve_anyway;    // --serve-anyway: serve even after the settings file was found damaged
};

struct MainWindowHooks;

// What this run changes in the settings without saving it (--docroot, --port, and on a first run the
// sample website on a free port), as hooks for the main window; the desktop uses them too.
MainWindowHooks run_settings_hooks(const ConsoleOptions& options);

// Runs until SIGINT, SIGTERM or SIGHUP has run the shutdown sequence; returns the exit code.
int run_console_mode(const ConsoleOptions& options);
