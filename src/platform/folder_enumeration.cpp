/*
 * Walks a folder one entry at a time over the C library's directory stream, which the reader
 * carries in its untyped handle from open through read to close. Each read pairs the name from
 * readdir with a status looked up relative to the open folder, so no full path has to be built.
 */
#include "platform/folder_enumeration.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

bool folder_open(FolderReader* reader, const char* path) {
    reader->handle = ::opendir(path);
    return reader->handle != nullptr;
}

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
        // Both look-ups failed, for example because the entry was deleted after readdir returned
        // it; the record's own type is then all there is to go by.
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
    // Cleared so that a second close does nothing and a later read returns false.
    reader->handle = nullptr;
}

bool path_write_time(const char* path, FileTime* time) {
    struct stat st;
    if (::stat(path, &st) != 0) return false;
    *time = {static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<int32_t>(st.st_mtim.tv_nsec)};
    return true;
}
