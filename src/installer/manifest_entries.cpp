#include "installer/manifest_entries.h"

#include <algorithm>

namespace {

std::string without_final_slashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool contains(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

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
