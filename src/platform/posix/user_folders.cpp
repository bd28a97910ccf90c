#include "platform/user_folders.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static bool put(const std::string& path, char* buffer, size_t capacity) {
    std::string text = path;
    if (text.empty() || text[0] != '/') return false;
    if (text.back() != '/') text += '/';
    if (text.size() >= capacity) return false;
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return true;
}

static bool home(std::string* path) {
    const char* value = std::getenv("HOME");
    if (!value || value[0] != '/') return false;
    *path = value;
    while (path->size() > 1 && path->back() == '/') path->pop_back();
    return true;
}

// An absolute base folder from the environment, else the home folder followed by `fallback`.
static bool base_folder(const char* variable, const char* fallback, std::string* path) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') {
        *path = value;
        if (path->back() != '/') *path += '/';
        return true;
    }
    if (!home(path)) return false;
    *path += fallback;
    return true;
}

// XDG_DESKTOP_DIR as user-dirs.dirs names it: "$HOME/..." or an absolute path, in double quotes.
static bool named_desktop(const std::string& config, const std::string& home_folder, std::string* path) {
    FILE* file = std::fopen((config + "user-dirs.dirs").c_str(), "r");
    if (!file) return false;
    char line[4096];
    bool found = false;
    while (std::fgets(line, sizeof line, file)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, "XDG_DESKTOP_DIR=\"", 17) != 0) continue;
        p += 17;
        const char* end = std::strchr(p, '"');
        if (!end) continue;
        std::string value(p, end);
        std::string unescaped;
        for (size_t i = 0; i < value.size(); ++i) {
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped += value[i];
        }
        if (unescaped.rfind("$HOME", 0) == 0) unescaped = home_folder + unescaped.substr(5);
        if (unescaped.empty() || unescaped[0] != '/') continue;
        *path = unescaped;
        found = true;
    }
    std::fclose(file);
    return found;
}

bool user_folder_path(UserFolder which, char* buffer, size_t capacity) {
    std::string path, config;
    switch (which) {
    case UserFolder::home:
        return home(&path) && put(path, buffer, capacity);
    case UserFolder::config:
        return base_folder("XDG_CONFIG_HOME", "/.config/", &path) && put(path, buffer, capacity);
    case UserFolder::data:
    case UserFolder::programs:
        return base_folder("XDG_DATA_HOME", "/.local/share/", &path) && put(path, buffer, capacity);
    case UserFolder::autostart:
        return base_folder("XDG_CONFIG_HOME", "/.config/", &path) && put(path + "autostart/", buffer, capacity);
    case UserFolder::applications:
        return base_folder("XDG_DATA_HOME", "/.local/share/", &path) && put(path + "applications/", buffer, capacity);
    case UserFolder::state:
        return base_folder("XDG_STATE_HOME", "/.local/state/", &path) && put(path, buffer, capacity);
    case UserFolder::icons:
        return base_folder("XDG_DATA_HOME", "/.local/share/", &path) && put(path + "icons/hicolor/", buffer, capacity);
    case UserFolder::desktop: {
        std::string home_folder;
        if (!home(&home_folder) || !base_folder("XDG_CONFIG_HOME", "/.config/", &config)) return false;
        if (!named_desktop(config, home_folder, &path)) path = home_folder + "/Desktop";
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        struct stat st;
        if (path == home_folder || ::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        return put(path, buffer, capacity);
    }
    }
    return false;
}

bool make_user_folders(const char* path) {
    std::string folder = path ? path : "";
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (!part.empty()) ::mkdir(part.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
    struct stat st;
    return !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}
