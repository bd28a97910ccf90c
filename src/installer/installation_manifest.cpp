#include "installer/installation_manifest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "installer/install_folders.h"
#include "platform/file_io.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"

namespace {

constexpr const char* first_line = "Ambrelle installation manifest 1";

std::string without_final_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool unescaped(const std::string& text, std::string* path) {
    path->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *path += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
        case '\\': *path += '\\'; break;
        case 'n': *path += '\n'; break;
        case 'r': *path += '\r'; break;
        case 't': *path += '\t'; break;
        default: return false;
        }
    }
    return !path->empty() && (*path)[0] == '/';
}

// One line per entry, fields apart by tabs and the path last; a path may hold any byte but NUL, so
// the line's own separators in it are escaped (one_line_text).
std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

bool parse_number(const std::string& text, long long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtoll(text.c_str(), &end, 10);
    return *end == '\0';
}

bool parse_line(const std::string& line, InstallationManifest* manifest) {
    std::vector<std::string> fields = fields_of(line);
    std::string path;
    if (fields[0] == "installation" && fields.size() == 2 && unescaped(fields[1], &path)) {
        manifest->installation_folders.push_back(path);
        return true;
    }
    if (fields[0] == "folder" && fields.size() == 2 && unescaped(fields[1], &path)) {
        manifest->folders.push_back(path);
        return true;
    }
    if (fields[0] == "log" && fields.size() == 2 && unescaped(fields[1], &path)) {
        manifest->files.push_back(ManifestFile{path, FileStamp{}, true});
        return true;
    }
    long long size = 0, modified = 0;
    if (fields[0] == "file" && fields.size() == 4 && parse_number(fields[1], &size) && size >= 0 &&
        parse_number(fields[2], &modified) && unescaped(fields[3], &path)) {
        manifest->files.push_back(ManifestFile{path, FileStamp{static_cast<uint64_t>(size), modified}, false});
        return true;
    }
    return false;
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The nearest folder above `path` that no installation made: what stood before, and whose file
// system the removal keeps to.
std::string anchor_of(const InstallationManifest& manifest, const std::string& path) {
    std::string folder = path;
    do {
        size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
    } while (!folder.empty() && contains(manifest.folders, folder));
    return folder.empty() ? "/" : folder;
}

RemoveResult remove_entry(const InstallationManifest& manifest, const std::string& path, RemoveWhat what,
                          const FileStamp* stamp) {
    std::string anchor = anchor_of(manifest, path);
    std::string relative = path.substr(anchor == "/" ? 1 : anchor.size() + 1);
    return remove_below(anchor.c_str(), relative.c_str(), what, stamp);
}

}  // namespace

std::string one_line_text(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    return out;
}

std::string installation_manifest_path() {
    std::string settings = registry_file_path();
    size_t slash = settings.rfind('/');
    if (slash != std::string::npos) return settings.substr(0, slash) + "/installation.manifest";
    // Settings that are no file (the system's registry) have no folder to share: the record goes
    // into the user's data folder, never into whatever folder the program was started from, where
    // the uninstaller's copy in the temporary folder would not find it.
    char data[1024];
    if (user_folder_path(UserFolder::data, data, sizeof data)) return std::string(data) + "Ambrelle installation.manifest";
    return "installation.manifest";
}

bool read_installation_manifest(InstallationManifest* manifest) {
    *manifest = InstallationManifest{};
    std::string text;
    if (!read_whole_file(installation_manifest_path().c_str(), &text)) return false;
    size_t start = 0;
    bool first = true;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (first) {
            first = false;
            if (line != first_line) return false;
            continue;
        }
        // A line this version does not know is passed over; the rest of the record still counts.
        if (!line.empty()) parse_line(line, manifest);
    }
    return !first;
}

bool write_installation_manifest(const InstallationManifest& manifest) {
    std::string text = std::string(first_line) + "\n";
    for (const std::string& folder : manifest.installation_folders) text += "installation\t" + one_line_text(folder) + "\n";
    for (const std::string& folder : manifest.folders) text += "folder\t" + one_line_text(folder) + "\n";
    for (const ManifestFile& file : manifest.files) {
        if (file.grows) {
            text += "log\t" + one_line_text(file.path) + "\n";
            continue;
        }
        text += "file\t" + std::to_string(file.stamp.size) + "\t" + std::to_string(file.stamp.modified_ns) + "\t" +
                one_line_text(file.path) + "\n";
    }
    std::string path = installation_manifest_path();
    std::string folder = path.substr(0, path.rfind('/'));
    make_missing_folders(folder.c_str());
    return replace_whole_file(path.c_str(), text.data(), text.size());
}

void delete_installation_manifest() { delete_file(installation_manifest_path().c_str()); }

void record_made_folder(InstallationManifest* manifest, const char* path) {
    std::string folder = without_final_slashes(path);
    if (!contains(manifest->folders, folder)) manifest->folders.push_back(folder);
}

void record_made_file(InstallationManifest* manifest, const char* path, bool grows) {
    ManifestFile file{path, FileStamp{}, grows};
    if (!grows && !file_stamp_no_follow(path, &file.stamp)) return;
    auto same = [&](const ManifestFile& f) { return f.path == file.path; };
    auto it = std::find_if(manifest->files.begin(), manifest->files.end(), same);
    if (it != manifest->files.end()) *it = file;
    else manifest->files.push_back(file);
}

void record_installation_folder(InstallationManifest* manifest, const char* path) {
    std::string folder = without_final_slashes(path);
    if (!contains(manifest->installation_folders, folder)) manifest->installation_folders.push_back(folder);
}

bool manifest_lists_file(const InstallationManifest& manifest, const char* path) {
    for (const ManifestFile& file : manifest.files)
        if (file.path == path) return true;
    return false;
}

bool manifest_lists_installation_folder(const InstallationManifest& manifest, const char* path) {
    return contains(manifest.installation_folders, without_final_slashes(path));
}

void forget_changed_entries(InstallationManifest* manifest) {
    std::erase_if(manifest->files, [](const ManifestFile& file) {
        FileStamp now;
        if (!file_stamp_no_follow(file.path.c_str(), &now)) return true;
        return !file.grows && (now.size != file.stamp.size || now.modified_ns != file.stamp.modified_ns);
    });
    std::erase_if(manifest->folders, [](const std::string& folder) {
        return path_kind_no_follow(folder.c_str()) != PathKind::folder;
    });
}

void remove_recorded_entries(const InstallationManifest& manifest, int tries, int wait_ms) {
    for (const ManifestFile& file : manifest.files) {
        RemoveWhat what = file.grows ? RemoveWhat::any_file : RemoveWhat::file_as_stamped;
        for (int attempt = 1; remove_entry(manifest, file.path, what, &file.stamp) == RemoveResult::failed; ++attempt) {
            if (attempt >= tries) break;
            sleep_milliseconds(wait_ms);
        }
    }
    // A folder's path is longer than that of every folder above it: the longest go first.
    std::vector<std::string> folders = manifest.folders;
    std::stable_sort(folders.begin(), folders.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders) remove_entry(manifest, folder, RemoveWhat::empty_folder, nullptr);
}
