/*
 * Finds the folders an installation works with and judges whether a program or folder belongs to
 * one. The manifest of an earlier installation settles both judgements: it marks a program as the
 * wizard's own, and it lets a folder that already holds files be used again.
 */
#include "installer/install_folders.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "installer/installation_manifest.h"
#include "platform/file_io.h"
#include "platform/file_tree.h"
#include "platform/user_folders.h"

bool own_program_path(char* path, size_t capacity, const char** file_name) {
    if (!program_file_path(path, capacity)) return false;
    const char* slash = std::strrchr(path, '/');
    // The name points into the caller's path buffer, so it lasts as long as that buffer does.
    if (file_name) *file_name = slash ? slash + 1 : path;
    return true;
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
    // snprintf returns the length it needed, so a result of capacity or more means the path was
    // cut.
    return std::snprintf(buffer, capacity, "%sAmbrelle/", data) < static_cast<int>(capacity);
}

bool program_is_packaged(const char* program) {
    InstallationManifest made;
    // The manifest is asked first, so a copy the wizard made does not count as packaged even in a
    // "bin" folder.
    if (read_installation_manifest(&made) && manifest_lists_file(made, program)) return false;
    std::string folder = program;
    size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return false;
    folder.resize(slash);
    slash = folder.rfind('/');
    // For "/usr/bin/x" the last folder is "bin", and "/usr/share/ambrelle" is then looked for.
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
        // A folder that cannot be opened does not count as empty, so the manifest has to vouch for
        // it.
        bool empty = folder_names_open(&names, path.c_str()) && !folder_names_next(&names);
        folder_names_close(&names);
        if (empty) return true;
    }
    InstallationManifest made;
    return read_installation_manifest(&made) && manifest_lists_installation_folder(made, path.c_str());
}
