/*
 * Creates the missing levels of a folder path and notes the ones it made, so folders that were
 * there before stay out of the record. make_folder_path adds a message box to the silent
 * make_missing_folders.
 */
#include "installer/folder_making.h"

#include <cstring>

#include "installer/manifest_entries.h"
#include "platform/file_tree.h"
#include "ui/message_hub.h"

bool make_missing_folders(const char* path, InstallationManifest* made) {
    if (!*path || is_folder(path)) return true;
    char partial[4096];
    size_t length = std::strlen(path);
    if (length >= sizeof partial) return false;
    // One level at a time from the first piece on; a piece that exists already is simply passed.
    for (size_t i = 1; i <= length; ++i) {
        // A piece ends at a "/" or at the end of the path: "/a//b" tries "/a", skips "/a/" and
        // then tries "/a//b".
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
