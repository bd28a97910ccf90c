// What a run does to the settings around the main window's common start-up and shutdown: the values
// given for this run only (--docroot, --port), what a first run sets up and keeps, the default log
// file, and the saves made while the program runs, so that no change waits for its end.
#pragma once

struct ConsoleOptions {
    const char* docroot;  // --docroot DIR (or the DIR of a one-off share), or null
    long port;            // --port N, or 0
    bool serve_anyway;    // --serve-anyway: serve even after the settings file was found damaged
    bool wait;            // --wait: a console that cannot serve waits for Ctrl+C instead of ending
    bool log_requests;    // --log-requests: every access-log line on standard output too
    const char* bind_address;  // --bind ADDRESS for this run, or null (ListenAddress)
    // A one-off share (ambrelle DIR): docroot is DIR; nothing is read from or saved to the settings
    // file, and the running copy's instance socket is left alone.
    bool share;
    const char* share_user;  // --user NAME:PASSWORD of a share, or null
    bool no_listings;        // --no-listings of a share
};

struct MainWindowHooks;

// The hooks for the main window (the desktop uses them too): after the load, this run's values
// (which a first run keeps as its settings, as an installation would); before the save at the end,
// the stored values back.
MainWindowHooks run_settings_hooks(const ConsoleOptions& options);

// Writes the settings file now, with the stored values in place of this run's own. User-interface
// thread. False when nothing was written: during the shutdown sequence (which saves by itself), after
// the settings file was found damaged (which is never written), or when the store failed, which it
// reports.
bool save_settings_now();

// Starts the thread that saves the settings once a period (a minute; AMBRELLE_COUNTER_SAVE_SECONDS
// sets another) while the counters change, so that a kill or a power cut loses at most that much of
// them. Once per process, after the main window's start-up.
void start_counter_saves();
