// Removing the program again, in two stages: the installed copy asks, shuts the running program
// down and starts a copy of itself from a private temporary folder with "-su"; that copy removes the
// desktop entries, the installation folder, the settings and the uninstall entry, then itself.
#pragma once

struct Window;

// Asks "Are you sure you want to uninstall Ambrelle? ..." (owned by `owner`, which may be null);
// on Yes shuts down the running program (the owner's own window when given, else the copy that
// answers the single-instance socket), copies the program file into a new private temporary
// folder and starts that copy with "-su". A program installed by the system's package manager
// asks only to remove the user's settings and entries, and removes them at once. Returns 1 when the
// removal started, 0 when the user declined or the copy or its start failed.
int uninstall_program(Window* owner);

// The second stage. Reports nothing: what cannot be removed stays. It removes what the
// installation's record lists and is still as the installation made it, then the settings and the
// uninstall entry, then its own copy.
void uninstall_second_stage();
// What the second stage removes apart from its own copy; a packaged program's "-u" runs it at once.
void remove_installation_and_settings();

// Prefix of the temporary folder the first stage copies the program into.
constexpr const char* uninstall_folder_prefix = "ambrelle-uninstall-";
