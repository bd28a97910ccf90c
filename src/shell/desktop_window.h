// The desktop face of the main window: its caption, menu, buttons, tray icon and tray menu, the
// status pictures and the hit animation, and the first start after an installation. The main
// window (shell/main_window.h) owns the order of its start-up and shutdown and hands these
// messages and commands over; nothing here calls back into it.
#pragma once

#include <cstdint>

struct Window;
struct WindowPlacement;

enum class TrayAction { add, remove };

// The start-up of the window, around the common start-up of the main window: before it the
// caption, tray icon, picture painter and placement record; after it the saved position, network
// status, pictures, the hit animation, then the first start or the normal one.
void desktop_window_prepare(Window* window);
void desktop_window_start(Window* window);
// The record through which the settings restore and store the window's position (the main
// window's hooks point at it too); null for none.
void set_window_placement_record(WindowPlacement* placement);
// Puts the window's current position into the record (before the settings are saved).
void note_window_placement(Window* window);
// Commands of the buttons, the window menu and the tray menu; false for a command it does not know.
bool desktop_command(Window* window, int command);
// The tray icon's mouse messages (lparam 513 left button, 516 right button).
void handle_tray_message(Window* window, intptr_t lparam);
// A tray host came (the icon is in it now) or went: without one a hidden window is shown, so the
// program stays reachable.
void handle_tray_host_changed(Window* window, bool tray_present);
void handle_first_link_done(Window* window);
void handle_first_link_failed(Window* window);
// Redraws the three pictures.
void paint_status_pictures(Window* window);
// Part of the shutdown sequence: no more flashes, the tray icon goes.
void end_desktop_window(Window* window);

bool set_tray_icon(Window* window, TrayAction action, int icon);
void show_tray_menu(Window* window);
void refresh_network_status(Window* window);
// Draws bitmap at the place control, with its frame; any thread.
void paint_status_picture(Window* window, int place, int bitmap);
// Thread procedure: flashes the hit picture for 100 ms on every "hitWS".
int hit_animation_thread(void* window);
// Whether the desktop offers a tray: without one the window is shown at start and closing it
// only minimises it, so the program can always be reached.
bool window_has_tray(Window* window);
