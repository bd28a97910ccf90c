#include "installer/installation_manifest.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "installer/folder_making.h"
#include "platform/file_io.h"
#include "platform/registry_store.h"
#include "platform/user_folders.h"

namespace {

constexpr const char* first_line = "Ambrelle installation manifest 1";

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

// The nearest folder above `path` that no installation made: what stood before, and whose file
// system the removal keeps to.
std::string anchor_of(const InstallationManifest& manifest, const std::string& path) {
    std::string folder = path;
    do {
        size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash);
    } while (!folder.empty() && std::ranges::find(manifest.folders, folder) != manifest.folders.end());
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

void remove_recorded_entries(const InstallationManifest& manifest, int tries, int wait_ms) {
    // The files that could not be removed are tried again together, so that a folder of files that
    // cannot go (read-only, say) costs the retries once, not once per file.
    std::vector<const ManifestFile*> pending;
    for (const ManifestFile& file : manifest.files) pending.push_back(&file);
    for (int attempt = 1; !pending.empty(); ++attempt) {
        std::erase_if(pending, [&](const ManifestFile* file) {
            RemoveWhat what = file->grows ? RemoveWhat::any_file : RemoveWhat::file_as_stamped;
            return remove_entry(manifest, file->path, what, &file->stamp) != RemoveResult::failed;
        });
        if (pending.empty() || attempt >= tries) break;
        sleep_milliseconds(wait_ms);
    }
    // A folder's path is longer than that of every folder above it: the longest go first.
    std::vector<std::string> folders = manifest.folders;
    std::stable_sort(folders.begin(), folders.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& folder : folders) remove_entry(manifest, folder, RemoveWhat::empty_folder, nullptr);
}
