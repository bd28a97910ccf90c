#include "installer/install_folders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "installer/installation_manifest.h"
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

bool make_missing_folders(const char* path, InstallationManifest* made) {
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
        if (is_folder(partial)) continue;
        if (!make_folder(partial)) return false;
        if (made) record_made_folder(made, partial);
    }
    return true;
}

int make_folder_path(Window* owner, const char* path, InstallationManifest* made) {
    if (make_missing_folders(path, made)) return 1;
    message_box(owner, "Unable to create destination folder", "Create Folder Error", MB_OK | MB_ICONWARNING);
    return 0;
}

bool shell_folder_path(const char* name, char* buffer, size_t capacity) {
    UserFolder folder;
    if (std::strcmp(name, "Startup") == 0) folder = UserFolder::autostart;
    else if (std::strcmp(name, "Desktop") == 0) folder = UserFolder::desktop;
    else if (std::strcmp(name, "Programs") == 0) folder = UserFolder::applications;
    else return false;
    return user_folder_path(folder, buffer, capacity);
}

bool default_installation_folder(char* buffer, size_t capacity) {
    char data[400];
    if (!user_folder_path(UserFolder::programs, data, sizeof data)) return false;
    return std::snprintf(buffer, capacity, "%sAmbrelle/", data) < static_cast<int>(capacity);
}

bool program_is_packaged(const char* program) {
    InstallationManifest made;
    if (read_installation_manifest(&made) && manifest_lists_file(made, program)) return false;
    std::string folder = program;
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash);
    slash = folder.rfind('/');
    if (slash == std::string::npos || folder.compare(slash + 1, std::string::npos, "bin") != 0) return false;
    folder.resize(slash);
    return is_folder((folder + "/share/ambrelle").c_str());
}

bool folder_takes_installation(const char* folder) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    PathKind kind = path_kind_no_follow(path.c_str());
    if (kind == PathKind::missing) return true;
    if (kind == PathKind::folder) {
        FolderNames names;
        bool empty = folder_names_open(&names, path.c_str()) && !folder_names_next(&names);
        folder_names_close(&names);
        if (empty) return true;
    }
    InstallationManifest made;
    return read_installation_manifest(&made) && manifest_lists_installation_folder(made, path.c_str());
}
