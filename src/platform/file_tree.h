// Making and removing files and folders, as installing and uninstalling the program needs it:
// copies that replace a file (even a running program) in one step, folders one level at a time,
// and a look at a path that never follows a symbolic link.
#pragma once

#include <cstddef>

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
bool set_file_mode(const char* path, unsigned mode);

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
