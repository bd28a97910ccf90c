// Making and removing files and folders, as installing and uninstalling the program needs it:
// copies that replace a file (even a running program) in one step, folders one level at a time,
// and a look at a path that never follows a symbolic link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class PathKind { missing, file, folder, link, other };

// What `path` itself is; a symbolic link is reported as a link, whatever it points to.
PathKind path_kind_no_follow(const char* path);
// True when `path` names a folder (links followed), that is, when it can be entered.
bool is_folder(const char* path);
// Creates one folder (mode 0755 less the umask); true when it exists as a folder afterwards.
bool make_folder(const char* path);
// Removes an empty folder; false when it is not empty or cannot be removed.
bool remove_folder(const char* path);
// Removes a file, or a symbolic link as a link; false when it cannot be removed.
bool delete_file(const char* path);
// Copies `from` to `to` with the given permission bits: the copy is written beside `to` and renamed
// over it, so a program that runs from `to` keeps running and the file is never seen half written.
bool copy_file_replacing(const char* from, const char* to, unsigned mode);
// Writes `size` bytes as the whole content of `path` (created or truncated, mode 0644 less the umask).
bool write_whole_file(const char* path, const void* data, size_t size);
// The same, written beside `path` and renamed over it, so that a crash leaves the old or the new
// file whole.
bool replace_whole_file(const char* path, const void* data, size_t size);
// The whole content of a regular file (a link is not followed); false when it cannot be read.
bool read_whole_file(const char* path, std::string* text);
bool set_file_mode(const char* path, unsigned mode);

// What the installation made, to be told again at uninstall: a file's size and its last change to
// the nanosecond, as the file system keeps them.
struct FileStamp {
    uint64_t size = 0;
    int64_t modified_ns = 0;
};
// The stamp of `path` itself when it is a regular file (a symbolic link is not followed).
bool file_stamp_no_follow(const char* path, FileStamp* stamp);

// Removing one entry below a folder that the removal may not leave: `anchor` is opened (links in
// it followed, as the user set them up), then each folder of `relative` in turn without following a
// link, and each must lie on the anchor's file system; the last part is removed only when it is
// what was asked for: a regular file with that stamp, any regular file, or an empty folder. So a
// link put in place of a folder, a file system mounted inside, or a file changed since is never
// touched.
enum class RemoveWhat { file_as_stamped, any_file, empty_folder };
enum class RemoveResult {
    removed,
    kept,    // missing, not what was asked for, behind a link or on another file system
    failed,  // it is what was asked for but could not be removed (worth another try)
};
RemoveResult remove_below(const char* anchor, const char* relative, RemoveWhat what, const FileStamp* stamp);

// The names in a folder (without "." and ".."), one at a time, read without following the folder
// itself when it is a symbolic link.
struct FolderNames {
    void* handle = nullptr;
};
// False when `path` is not a folder (a link to one included) or cannot be read.
bool folder_names_open(FolderNames* names, const char* path);
// The next name, valid until the next call; null at the end.
const char* folder_names_next(FolderNames* names);
void folder_names_close(FolderNames* names);

// A new folder only this user can enter, `prefix` followed by six random characters, in the system's
// temporary folder; its path (with a final "/") goes into `buffer`.
bool make_private_temporary_folder(const char* prefix, char* buffer, size_t capacity);
// Sleeps the calling thread.
void sleep_milliseconds(int milliseconds);
