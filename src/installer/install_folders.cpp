#include "installer/install_folders.h"

#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/user_folders.h"
#include "ui/message_hub.h"

bool own_program_path(char* path, size_t capacity, const char** file_name) {
    if (!program_file_path(path, capacity)) return false;
    const char* slash = std::strrchr(path, '/');
    if (file_name) *file_name = slash ? slash + 1 : path;
    return true;
}

bool make_missing_folders(const char* path) {
    if (!*path || is_folder(path)) return true;
    char partial[4096];
    size_t length = std::strlen(path);
    if (length >= sizeof partial) return false;
    // One level at a time from the first piece on; a piece that exists already is simply passed.
    for (size_t i = 1; i <= length; ++i) {
        if (i < length && path[i] != '/') continue;
        std::memcpy(partial, path, i);
        partial[i] = '\0';
        if (partial[i - 1] == '/') continue;  // a doubled "/"
        if (!make_folder(partial)) return false;
    }
    return true;
}

int make_folder_path(Window* owner, const char* path) {
    if (make_missing_folders(path)) return 1;
    message_box(owner, "Unable to create destination folder", "Create Folder Error", MB_OK | MB_ICONWARNING);
    return 0;
}

bool shell_folder_path(const char* name, char* buffer, size_t capacity) {
    UserFolder folder;
    if (std::strcmp(name, "Startup") == 0) folder = UserFolder::autostart;
    else if (std::strcmp(name, "Desktop") == 0) folder = UserFolder::desktop;
    else if (std::strcmp(name, "Programs") == 0) folder = UserFolder::applications;
    else return false;
    if (!user_folder_path(folder, buffer, capacity)) return false;
    // The login and menu folders belong to the desktop and may simply not exist yet; a desktop
    // folder is never made: a session without one shows no icons.
    return folder == UserFolder::desktop || make_missing_folders(buffer);
}

bool default_installation_folder(char* buffer, size_t capacity) {
    char data[400];
    if (!user_folder_path(UserFolder::data, data, sizeof data)) return false;
    return std::snprintf(buffer, capacity, "%sAmbrelle/", data) < static_cast<int>(capacity);
}
