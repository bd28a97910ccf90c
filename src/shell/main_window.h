// The main window's logic: its start-up, the application messages it handles and the shutdown
// sequence. The desktop and the console run the same procedure; only the backend differs.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/server_config.h"
#include "shell/main_window_hooks.h"
#include "shell/main_window_state.h"

struct Window;


void set_main_window_hooks(const MainWindowHooks& hooks);

// The initialisation: settings, status block, the six events, the control thread, the dial-up
// watcher, and the server start when StartServerAtStartup asks for it.
void main_window_initialise(Window* window);
// The shutdown sequence: stop the dial-up watcher, stop the server (at most 15 s), close the
// events, save the settings, and with wparam 1 end the message loop. Later calls only end the loop when asked to.
void run_shutdown_sequence(Window* window, uintptr_t wparam);
// Commands of buttons and menus (low 16 bits of the command message); returns whether handled.
bool main_window_command(Window* window, int command);
// The window procedure: one case per application message.
intptr_t main_window_proc(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);
