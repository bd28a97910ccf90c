// What an installation made, as the installer notes it while it works: every file it wrote (with
// its size and last change), every folder it had to create and the installation folders. The notes
// are kept in memory here; installer/installation_manifest.h stores them and removes what they name.
#pragma once

#include <string>
#include <vector>

#include "platform/file_tree.h"

struct ManifestFile {
    std::string path;
    FileStamp stamp;
    bool grows = false;  // the program keeps writing it (the access log): removed whatever its size
};

struct InstallationManifest {
    std::vector<std::string> installation_folders;  // where the program was installed (no final "/")
    std::vector<std::string> folders;               // made by an installation (no final "/")
    std::vector<ManifestFile> files;
};

// Notes a folder the installation just created.
void record_made_folder(InstallationManifest* manifest, const char* path);
// Notes a file the installation just wrote, as it is now; a file already noted is noted anew.
void record_made_file(InstallationManifest* manifest, const char* path, bool grows = false);
void record_installation_folder(InstallationManifest* manifest, const char* path);
// Whether `path` names a file or installation folder of the record (compared as paths, without a
// final "/").
bool manifest_lists_file(const InstallationManifest& manifest, const char* path);
bool manifest_lists_installation_folder(const InstallationManifest& manifest, const char* path);
// Forgets the files that are no longer what the installation wrote (the user's now) and the
// folders that are gone, before a new installation adds to an earlier one.
void forget_changed_entries(InstallationManifest* manifest);
