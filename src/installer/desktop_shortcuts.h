// Shortcuts on a Linux desktop: freedesktop desktop entries that start the installed program, and
// the program's icon in the user's hicolor icon theme, which the entries name.
#pragma once

#include <string>

struct InstallationManifest;

constexpr const char* shortcut_file_name = "Ambrelle Webserver.desktop";
constexpr const char* uninstall_shortcut_file_name = "Uninstall Ambrelle Webserver.desktop";
constexpr const char* shortcut_description = "Ambrelle 1.05";
constexpr const char* uninstall_shortcut_description = "Uninstall Ambrelle 1.05";
// The folder of the application menu that holds the program's two entries.
constexpr const char* start_menu_folder_format = "%sAmbrelle/";
// Name of the icon in the theme.
constexpr const char* program_icon_name = "ambrelle";

// The text of a desktop entry named after the link file (without ".desktop") that starts `target`
// with `arguments` (empty for none), with `description` as its comment and the program's icon.
std::string desktop_entry_text(const char* link_name, const char* target, const char* arguments,
                               const char* description);
// Where the shortcut link_name goes in `folder` (a "/" added when missing): the desktop entry's
// name, or on a system whose shortcuts are shell links the same name ending in ".lnk"; "" when the
// path would be too long.
std::string shortcut_path(const char* folder, const char* link_name);
// Writes the shortcut at shortcut_path, noted in `made` when given; false when it cannot.
bool create_shortcut(const char* folder, const char* link_name, const char* target, const char* arguments,
                     const char* description, InstallationManifest* made = nullptr);
// Lets a desktop start an entry on it: the file becomes executable and, where the desktop keeps a
// trust mark (GNOME's metadata::trusted), it is marked trusted; a desktop without one ignores it.
void mark_desktop_entry_trusted(const char* path);

// Writes the icon in every size into the user's hicolor theme, noting the files and the folders it
// made in `made`; false when one could not be written.
bool install_program_icons(InstallationManifest* made);
