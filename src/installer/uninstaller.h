// Removing the program again, in two stages: the installed copy asks, shuts the running program
// down and starts a copy of itself from a private temporary folder with "-su"; that copy removes the
// desktop entries, the installation folder, the settings and the uninstall entry, then itself.
#pragma once

struct Window;

// Asks "Are you sure you want to uninstall Ambrelle? ..." (owned by `owner`, which may be null);
// on Yes shuts down the running program (the owner's own window when given, else the copy that
// answers the single-instance socket), copies the program file into a new private temporary
// folder and starts that copy with "-su". Returns 1 when it started, 0 when the user declined or
// the copy or its start failed.
int uninstall_program(Window* owner);

// The second stage. Reports nothing: what cannot be removed stays. It refuses to delete an
// installation folder that is not an absolute path, that is "/", the home folder or a folder above
// it, that is a symbolic link, or that does not hold the installed program file; it then still
// removes the entries and settings, and leaves the folder alone.
void uninstall_second_stage();

// Deletes every file and symbolic link in `folder` and, in turn, every subfolder whose name does not
// begin with a full stop, then the folder itself when it is empty. A symbolic link is always
// removed as a link and never entered. A file that cannot be deleted is tried again `tries` times
// in all, `wait_ms` apart (the installed program may still be ending); it then stays, with the
// folders above it.
void delete_folder_tree(const char* folder, int tries = 10, int wait_ms = 1000);

// Whether `folder` may be deleted as the installation folder of `program_file_name` (see
// uninstall_second_stage); `home` is the user's home folder.
bool is_removable_installation_folder(const char* folder, const char* program_file_name, const char* home);

// Prefix of the temporary folder the first stage copies the program into.
constexpr const char* uninstall_folder_prefix = "ambrelle-uninstall-";
