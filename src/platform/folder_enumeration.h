// Reading a folder's entries with their status, one at a time, without holding the whole folder.
#pragma once

#include <cstddef>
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

// A folder read for a listing: the names come in large batches read straight into the caller's
// buffer, and an entry's status is read only when asked for, relative to the open folder.
struct FolderScan {
    int fd;  // -1 when none is open
    char* buffer;
    size_t capacity;
    size_t filled;
    size_t next;
    void* state;  // the system's own search, where it has one
};

// Opens `path` and reads through `buffer` (at least 1 KiB, kept by the caller until folder_scan_close);
// false (and the scan left closed) when the folder cannot be read.
bool folder_scan_open(FolderScan* scan, const char* path, char* buffer, size_t capacity);
// The next entry, "." and ".." included: `name` and `name_bytes` are set, valid until the next call,
// and `is_folder` as the folder's own record tells it; the status fields are left unset. False at
// the end or on error.
bool folder_scan_next(FolderScan* scan, FolderEntry* entry, size_t* name_bytes);
// Fills the status of the entry folder_scan_next gave as folder_read reports it (a link as what it
// points to, a dangling one as itself, an unreadable one as a file of 0 bytes without a time).
void folder_scan_status(const FolderScan* scan, FolderEntry* entry);
void folder_scan_close(FolderScan* scan);
