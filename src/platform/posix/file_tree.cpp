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
#include <thread>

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
    ok = ::close(out) == 0 && ok;
    if (ok) ok = ::rename(part, to) == 0;
    if (!ok) ::unlink(part);
    return ok;
}

bool write_whole_file(const char* path, const void* data, size_t size) {
    int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, static_cast<const char*>(data), size);
    return ::close(fd) == 0 && ok;
}

bool set_file_mode(const char* path, unsigned mode) { return ::chmod(path, mode & 07777) == 0; }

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
