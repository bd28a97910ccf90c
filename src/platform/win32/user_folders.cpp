#include "platform/user_folders.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <string>

#include "platform/win32/wide_text.h"

static bool known_folder(const KNOWNFOLDERID& id, std::string* path) {
    wchar_t* found = nullptr;
    bool ok = SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &found)) && found;
    if (ok) *path = program_path_from_wide(found);
    CoTaskMemFree(found);
    return ok && !path->empty();
}

bool user_folder_path(UserFolder which, char* buffer, size_t capacity) {
    std::string path;
    bool found = false;
    switch (which) {
    case UserFolder::home: found = known_folder(FOLDERID_Profile, &path); break;
    case UserFolder::config: found = known_folder(FOLDERID_RoamingAppData, &path); break;
    case UserFolder::data: found = known_folder(FOLDERID_LocalAppData, &path); break;
    // A program installed for one user, without administrator rights: %LOCALAPPDATA%\Programs.
    // Where the system does not name it, it is "Programs" in the local application data, as Windows has it.
    case UserFolder::programs:
        found = known_folder(FOLDERID_UserProgramFiles, &path) ||
                (known_folder(FOLDERID_LocalAppData, &path) && (path += "/Programs", true));
        break;
    // Logs stay on this computer, beside the program's other local data.
    case UserFolder::state: found = known_folder(FOLDERID_LocalAppData, &path); break;
    case UserFolder::autostart: found = known_folder(FOLDERID_Startup, &path); break;
    case UserFolder::applications: found = known_folder(FOLDERID_Programs, &path); break;
    case UserFolder::desktop: found = known_folder(FOLDERID_Desktop, &path); break;
    // The program's icon lives in the program file itself.
    case UserFolder::icons: found = known_folder(FOLDERID_LocalAppData, &path); break;
    }
    if (!found) return false;
    if (path.back() != '/') path += '/';
    if (path.size() >= capacity) return false;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return true;
}

// The folders below the user's profile inherit its access rules, which keep other users out.
bool make_user_folders(const char* path) {
    std::string folder = path ? path : "";
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        // "C:" alone is a drive, not a folder to make.
        if (!part.empty() && part.back() != ':') CreateDirectoryW(long_path(part.c_str()).c_str(), nullptr);
        if (slash == std::string::npos) break;
    }
    DWORD attributes = folder.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(long_path(folder.c_str()).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
