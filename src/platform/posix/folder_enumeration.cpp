/*
 * Lists folders in two ways. FolderReader goes through readdir and looks up the status of each
 * entry at once. FolderScan reads raw records in batches into the caller's buffer and leaves the
 * status to a separate folder_scan_status call, which spares that lookup where name and type are
 * enough. Both pass on the . and .. entries as they come.
 */
#include "platform/folder_enumeration.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

bool folder_open(FolderReader* reader, const char* path) {
    reader->handle = ::opendir(path);
    return reader->handle != nullptr;
}

// False means the end, a read error or a reader that did not open. entry->name lasts until the
// next read or the close.
bool folder_read(FolderReader* reader, FolderEntry* entry) {
    auto* dir = static_cast<DIR*>(reader->handle);
    if (!dir) return false;
    dirent* d = ::readdir(dir);
    if (!d) return false;
    entry->name = d->d_name;
    entry->is_folder = false;
    entry->size = 0;
    entry->has_time = false;
    entry->write_time = {0, 0};

    // A link is listed as what it points to; a dangling one still shows, as the link itself.
    struct stat st;
    int fd = ::dirfd(dir);
    if (::fstatat(fd, d->d_name, &st, 0) != 0 &&
        ::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        entry->is_folder = d->d_type == DT_DIR;
        return true;
    }
    entry->is_folder = S_ISDIR(st.st_mode);
    entry->size = entry->is_folder ? 0 : static_cast<uint64_t>(st.st_size);
    entry->has_time = true;
    entry->write_time = {static_cast<int64_t>(st.st_mtim.tv_sec),
                         static_cast<int32_t>(st.st_mtim.tv_nsec)};
    return true;
}

void folder_close(FolderReader* reader) {
    if (reader->handle) ::closedir(static_cast<DIR*>(reader->handle));
    reader->handle = nullptr;
}

bool path_write_time(const char* path, FileTime* time) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *time = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
    return true;
}

bool folder_scan_open(FolderScan* scan, const char* path, char* buffer, size_t capacity) {
    scan->fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    scan->buffer = buffer;
    scan->capacity = capacity;
    scan->filled = 0;
    scan->next = 0;
    return scan->fd >= 0;
}

// One getdents64 call fills the buffer with records of varying length, and next steps through
// them: with records of 24 and 32 bytes it goes 0, 24, 56, and the call after that refills. A
// refill overwrites the names given out before.
bool folder_scan_next(FolderScan* scan, FolderEntry* entry, size_t* name_bytes) {
    if (scan->fd < 0) return false;
    if (scan->next >= scan->filled) {
        ssize_t n = ::getdents64(scan->fd, scan->buffer, scan->capacity);
        if (n <= 0) return false;
        scan->filled = static_cast<size_t>(n);
        scan->next = 0;
    }
    // The records are 8-byte aligned within the buffer, which the caller's allocation aligns.
    auto* d = reinterpret_cast<const dirent64*>(scan->buffer + scan->next);
    scan->next += d->d_reclen;
    entry->name = d->d_name;
    *name_bytes = std::strlen(d->d_name);
    // A link, or a type the file system does not report, shows as no folder until
    // folder_scan_status looks.
    entry->is_folder = d->d_type == DT_DIR;
    entry->size = 0;
    entry->has_time = false;
    entry->write_time = {0, 0};
    return true;
}

// Needs the name as folder_scan_next gave it and the scan still open; when both lookups fail, the
// entry keeps its values.
void folder_scan_status(const FolderScan* scan, FolderEntry* entry) {
    // A link is listed as what it points to; a dangling one still shows, as the link itself.
    struct stat st;
    if (::fstatat(scan->fd, entry->name, &st, 0) != 0 &&
        ::fstatat(scan->fd, entry->name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    entry->is_folder = S_ISDIR(st.st_mode);
    entry->size = entry->is_folder ? 0 : static_cast<uint64_t>(st.st_size);
    entry->has_time = true;
    entry->write_time = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
}

void folder_scan_close(FolderScan* scan) {
    if (scan->fd >= 0) ::close(scan->fd);
    scan->fd = -1;
}
