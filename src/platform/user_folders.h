// The folders of the user's desktop session that the installer puts things into, after the
// freedesktop base-directory and user-directory conventions.
#pragma once

#include <cstddef>

enum class UserFolder {
    home,          // $HOME
    config,        // $XDG_CONFIG_HOME, else ~/.config
    data,          // $XDG_DATA_HOME, else ~/.local/share
    autostart,     // programs started at login: config + "autostart/"
    applications,  // the desktop's application menu: data + "applications/"
    desktop,       // XDG_DESKTOP_DIR of config + "user-dirs.dirs", else ~/Desktop
    icons,         // the user's hicolor icon theme: data + "icons/hicolor/"
    state,         // $XDG_STATE_HOME, else ~/.local/state (logs and other state kept between runs)
    programs,      // where the user's own programs are installed: the data folder here
};

// The folder's path with a final "/" (the folder itself may not exist yet). False when it cannot be
// told: no home folder, or no desktop folder (none named, or the one named does not exist, or it is
// the home folder itself, which a desktop without icons reports).
bool user_folder_path(UserFolder which, char* buffer, size_t capacity);

// Creates the folder and any missing parent with mode 0700; true when it is a folder afterwards.
bool make_user_folders(const char* path);
