// Reading a folder's entries with their status, one at a time, without holding the whole folder.
#pragma once

#include <cstdint>

// A file system time: seconds since 1 January 1970 UTC and the nanoseconds within that second.
struct FileTime {
    int64_t seconds;
    int32_t nanoseconds;
};

struct FolderEntry {
    const char* name;   // valid until the next folder_read or folder_close
    bool is_folder;     // a link to a folder counts as a folder
    uint64_t size;      // bytes of a file; 0 for folders
    bool has_time;      // false when the entry's status could not be read
    FileTime write_time;
};

// An open folder; `handle` is null when none is open.
struct FolderReader {
    void* handle;
};

// Opens `path` for enumeration; false (and the reader left closed) when it cannot be read.
bool folder_open(FolderReader* reader, const char* path);
// The next entry, "." and ".." included, in the file system's order; false at the end or on error.
// An entry whose status cannot be read is still reported, as a file of 0 bytes without a time.
bool folder_read(FolderReader* reader, FolderEntry* entry);
void folder_close(FolderReader* reader);

// Last write time of `path` (links followed); false when its status cannot be read.
bool path_write_time(const char* path, FileTime* time);
