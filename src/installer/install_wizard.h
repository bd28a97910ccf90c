// The installation run: a background window over the whole screen and the seven-page wizard
// "Ambrelle Installation" on it, whose Finish installs the program.
#pragma once

#include <cstddef>

#include "ui/toolkit.h"

// The wizard's number for help and for the players of the tests.
constexpr int install_wizard_id = 146;
// The seven pages in their order.
extern const SheetPage install_wizard_pages[];
extern const size_t install_wizard_page_count;
extern const DialogLayout install_background_layout;

// Runs the wizard owned by `background` until it closes; its result is in install_choices.
void run_install_wizard(Window* background);
// The background window's procedure: WMU_RUN_INSTALLER shows it, loads the settings, runs the
// wizard, shows the end message (cancelled, or aborted without the agreement) and ends the loop.
intptr_t install_background_proc(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam);
// The whole installation run on the installed UI backend: creates the background window, posts it
// WMU_RUN_INSTALLER and runs the message loop until it ends; returns the exit code.
int run_installer_window();

// The port the port page proposes when the stored one is 80 and this user cannot listen on it.
constexpr int unprivileged_fallback_port = 8080;
