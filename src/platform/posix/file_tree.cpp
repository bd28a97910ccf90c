/*
 * Creates, reads, copies, replaces and removes files and folders, with care for links and
 * half-written results. Copies and replacements go to a .part- file beside the target, which is
 * renamed over it once the data is synced. Removal walks down from an anchor folder one descriptor
 * at a time and refuses what does not match the request. Folder names come from a series of open,
 * next and close calls on one FolderNames handle.
 */
#include "platform/file_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

// lstat looks at the link itself, so a link to a folder is a link here, while is_folder follows it
// and says true.
PathKind path_kind_no_follow(const char* path) {
    struct stat st;
    if (::lstat(path, &st) != 0) return PathKind::missing;
    if (S_ISLNK(st.st_mode)) return PathKind::link;
    if (S_ISDIR(st.st_mode)) return PathKind::folder;
    if (S_ISREG(st.st_mode)) return PathKind::file;
    return PathKind::other;
}

bool is_folder(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool make_folder(const char* path) {
    if (::mkdir(path, 0755) == 0) return true;
    // An existing folder counts as success, also one reached through a link; an existing file does
    // not.
    return errno == EEXIST && is_folder(path);
}

bool remove_folder(const char* path) { return ::rmdir(path) == 0; }

bool delete_file(const char* path) { return ::unlink(path) == 0; }

static bool write_all(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The process id in the part name keeps two processes copying to the same target apart. An
// existing target stays untouched until the rename, which works only within one file system, hence
// a part file in the target's own folder.
bool copy_file_replacing(const char* from, const char* to, unsigned mode) {
    int in = ::open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    char part[4200];
    if (std::snprintf(part, sizeof part, "%s.part-%d", to, static_cast<int>(::getpid())) >= static_cast<int>(sizeof part)) {
        ::close(in);
        return false;
    }
    int out = ::open(part, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode & 07777);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (!write_all(out, buffer, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    ::close(in);
    // The umask must not take the execute bits of a program away.
    ok = ok && ::fchmod(out, mode & 07777) == 0 && ::fsync(out) == 0;
    // close comes first in the expression so that it runs even after a failure, and its own error
    // still counts.
    ok = ::close(out) == 0 && ok;
    if (ok) ok = ::rename(part, to) == 0;
    if (!ok) ::unlink(part);
    return ok;
}

// Writes in place, unlike replace_whole_file: other hard links to the file see the new data, and
// 0644 matters only when the file is created.
bool write_whole_file(const char* path, const void* data, size_t size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, static_cast<const char*>(data), size);
    return ::close(fd) == 0 && ok;
}

bool replace_whole_file(const char* path, const void* data, size_t size) {
    std::string part = std::string(path) + ".part-" + std::to_string(::getpid());
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    // Without fsync before the rename, a power cut could leave the final name on a file whose data
    // never reached the disk.
    bool ok = write_all(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(part.c_str(), path) == 0;
    if (!ok) ::unlink(part.c_str());
    return ok;
}

// A link as the last path component is refused, and so is anything but a regular file. After a
// failed read, text keeps what had arrived.
bool read_whole_file(const char* path, std::string* text) {
    text->clear();
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[65536];
    while (ok) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

bool set_file_mode(const char* path, unsigned mode) { return ::chmod(path, mode & 07777) == 0; }

bool file_stamp_no_follow(const char* path, FileStamp* stamp) {
    struct stat st;
    if (::lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp->size = static_cast<uint64_t>(st.st_size);
    stamp->modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return true;
}

namespace {
// An open folder descriptor, closed when it goes.
struct FolderFd {
    int fd = -1;
    ~FolderFd() {
        if (fd >= 0) ::close(fd);
    }
};
}  // namespace

// For a/b/c the loop opens a and then b, each relative to the folder before it and never through a
// link, and leaves part at c for the checks below. A refused check gives kept, whereas a file that
// passes them but cannot be unlinked gives failed.
RemoveResult remove_below(const char* anchor, const char* relative, RemoveWhat what, const FileStamp* stamp) {
    FolderFd folder;
    folder.fd = ::open(anchor, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st;
    if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0) return RemoveResult::kept;
    const dev_t device = st.st_dev;
    const char* part = relative;
    for (;;) {
        while (*part == '/') ++part;
        const char* end = std::strchr(part, '/');
        if (!end) break;
        std::string name(part, end);
        int next = ::openat(folder.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) return RemoveResult::kept;
        ::close(folder.fd);
        folder.fd = next;
        // A different device means that a mount point was crossed, and nothing is removed beyond
        // one.
        if (::fstat(folder.fd, &st) != 0 || st.st_dev != device) return RemoveResult::kept;
        part = end + 1;
    }
    // A trailing slash, as in a/b/, leaves an empty name here and removes nothing.
    if (!*part || std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0) return RemoveResult::kept;
    if (::fstatat(folder.fd, part, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != device) return RemoveResult::kept;
    if (what == RemoveWhat::empty_folder) {
        if (!S_ISDIR(st.st_mode)) return RemoveResult::kept;
        // A folder that is not empty, or a mount point, is simply not removed.
        return ::unlinkat(folder.fd, part, AT_REMOVEDIR) == 0 ? RemoveResult::removed : RemoveResult::kept;
    }
    if (!S_ISREG(st.st_mode)) return RemoveResult::kept;
    if (what == RemoveWhat::file_as_stamped &&
        (!stamp || static_cast<uint64_t>(st.st_size) != stamp->size ||
         static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec != stamp->modified_ns))
        return RemoveResult::kept;
    // If the file vanished after the check, the wanted outcome is there already, so ENOENT counts
    // as removed.
    return ::unlinkat(folder.fd, part, 0) == 0 || errno == ENOENT ? RemoveResult::removed : RemoveResult::failed;
}

bool folder_names_open(FolderNames* names, const char* path) {
    names->handle = nullptr;
    int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    names->handle = dir;
    return true;
}

// The name belongs to the stream and lasts until the next call or the close; a read error ends the
// list just like its real end.
const char* folder_names_next(FolderNames* names) {
    auto* dir = static_cast<DIR*>(names->handle);
    if (!dir) return nullptr;
    while (dirent* d = ::readdir(dir)) {
        if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
        return d->d_name;
    }
    return nullptr;
}

void folder_names_close(FolderNames* names) {
    if (names->handle) ::closedir(static_cast<DIR*>(names->handle));
    names->handle = nullptr;
}

bool make_private_temporary_folder(const char* prefix, char* buffer, size_t capacity) {
    const char* base = std::getenv("TMPDIR");
    if (!base || !*base) base = "/tmp";
    char pattern[4096];
    // TMPDIR /var/tmp/ and prefix job- give /var/tmp/job-XXXXXX, without a doubled slash; mkdtemp
    // then replaces the X's to get a unique name.
    int n = std::snprintf(pattern, sizeof pattern, "%s%s%sXXXXXX", base, base[std::strlen(base) - 1] == '/' ? "" : "/",
                          prefix);
    if (n < 0 || static_cast<size_t>(n) >= sizeof pattern) return false;
    if (!::mkdtemp(pattern)) return false;
    if (std::snprintf(buffer, capacity, "%s/", pattern) >= static_cast<int>(capacity)) {
        ::rmdir(pattern);
        return false;
    }
    return true;
}

void sleep_milliseconds(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
