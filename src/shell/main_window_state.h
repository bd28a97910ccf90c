// What the other parts of the shell read of the main window, apart from its logic
// (shell/main_window.h), so that reading it never makes a part depend on the window's start-up.
#pragma once

#include <atomic>

struct Window;

// The main window, once its start-up began (the options sheet refreshes it through this).
extern Window* main_window_handle;
// Set when the shutdown sequence starts; it never runs twice. Read by other threads too.
extern std::atomic<bool> shutting_down;
