// Where an installation's files go: the running program's own path, the installation folder, the
// desktop's folders for entries, and the names of the files the installer makes and the uninstaller
// removes.
#pragma once

#include <cstddef>

// The running program file's full path and its file name (the part after the last "/"); false when
// the path cannot be told or does not fit (capacity 260).
bool own_program_path(char* path, size_t capacity, const char** file_name);

// Where desktop entries go, by the names the installer and uninstaller use for them: "Startup"
// (started at login), "Desktop", "Programs" (the application menu). The path ends with "/"; false
// when the folder cannot be told (a desktop folder that does not exist, say). The folder itself may
// not exist yet.
bool shell_folder_path(const char* name, char* buffer, size_t capacity);

// The sample website folder, the access log and the uninstall entry's command for an installation
// folder (which ends with "/").
constexpr const char* sample_website_folder_format = "%sdocroot/";
constexpr const char* access_log_format = "%saccess.log";
// Key of the uninstall entry under HKEY_LOCAL_MACHINE.
constexpr const char* uninstall_entry_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ambrelle";
// Every value the installation writes into the uninstall entry, for the uninstaller to take away.
constexpr const char* uninstall_entry_values[] = {"DisplayName",     "UninstallString", "DisplayIcon",
                                                  "DisplayVersion",  "Publisher",       "InstallLocation",
                                                  "EstimatedSize",   "NoModify",        "NoRepair"};

// The folder the wizard proposes: the user's data folder followed by "Ambrelle/".
bool default_installation_folder(char* buffer, size_t capacity);

// Whether `program` (the running program file) was installed by the system's package manager or
// "cmake --install": it sits in a "bin/" folder with "share/ambrelle/" beside it, and no
// installation of the wizard made it.
bool program_is_packaged(const char* program);

// Whether an installation may go into `folder`: a folder that does not exist yet, an empty one, or
// one an earlier installation made its own. Anything else (a folder of the user's files, of other
// programs, or a file) would mix the program into what is not its own.
bool folder_takes_installation(const char* folder);
