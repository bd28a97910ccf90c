// The installation itself, run by Finish on the wizard's last page: the program copies itself into
// the installation folder, makes the chosen desktop entries, the uninstall entry, the sample website
// and the default MIME table, saves the settings and starts the installed copy.
#pragma once

#include <cstddef>

#include "installer/install_folders.h"

struct Window;

// Runs every step in order, reporting failures in message boxes owned by `page`; nothing is written
// anywhere before it. Returns 1 when the installed copy was started, 0 when a step stopped it.
int install_program(Window* page);
// Its steps up to the saved settings (everything but the start of the installed copy); the
// installed program file's path goes into `program`. Returns 1 when they went through.
int install_files(Window* page, char* program, size_t capacity);
// The switch the installed copy starts with: "-b" with a member name, offline, behind a proxy or
// without a directory service (nothing to set up now), else "-c" (its first start offers to create
// a member account).
const char* first_start_switch();
