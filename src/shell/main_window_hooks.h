// What a running mode (desktop, console, one-off share) hands the main window's start-up and
// shutdown: a record of its own, so that the modes' settings code can fill it without depending on
// the window's logic.
#pragma once

struct WindowPlacement;

// What the running mode adds around the common start-up and shutdown.
struct MainWindowHooks {
    WindowPlacement* placement;       // the window's position, or null without a desktop
    void (*settings_loaded)();        // after load_settings, before anything reads the settings
    void (*before_save)();            // right before save_settings in the shutdown sequence
    bool serve_after_damage;          // start the server as usual even when the settings were damaged
};
