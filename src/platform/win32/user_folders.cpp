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
