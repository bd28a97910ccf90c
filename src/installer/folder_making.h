// Making the folders an installation needs, noting in its record each folder it had to create.
#pragma once

struct InstallationManifest;
struct Window;

// Makes every missing folder of `path` (absolute or relative to the current folder), one level at a
// time, noting each folder it makes in `made` when given. Returns 1 when the folder exists
// afterwards (an empty path counts as existing), 0 after showing "Unable to create destination
// folder".
int make_folder_path(Window* owner, const char* path, InstallationManifest* made = nullptr);
// The same without any message: false when a folder could not be made.
bool make_missing_folders(const char* path, InstallationManifest* made = nullptr);
