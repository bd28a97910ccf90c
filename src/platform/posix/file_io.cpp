#include "platform/file_io.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

bool file_status(const char* path, FileStatus* status) {
    struct stat info;
    if (!path || ::stat(path, &info) != 0) return false;
    if (status) {
        status->is_folder = S_ISDIR(info.st_mode);
        status->size = static_cast<uint64_t>(info.st_size);
        status->modified = static_cast<int64_t>(info.st_mtime);
    }
    return true;
}

bool same_file(const char* a, const char* b) {
    struct stat first, second;
    return ::stat(a, &first) == 0 && ::stat(b, &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

bool file_is_readable(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    bool ok = ::fstat(fd, &info) == 0 && !S_ISDIR(info.st_mode);
    ::close(fd);
    return ok;
}

// Linux moves at most 0x7ffff000 bytes in one sendfile call; a larger count is cut to that anyway.
static constexpr size_t max_sendfile_chunk = 0x7ffff000;

uint64_t send_file_to_socket(Socket s, const char* path, uint64_t length, uint64_t start) {
    // sendfile has no MSG_NOSIGNAL: a client that leaves in the middle of a body would raise
    // SIGPIPE and end the whole server. Ignoring it makes the call fail with EPIPE instead.
    // Child processes get the default disposition back when they are started.
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    uint64_t size = length;
    if (size == whole_file) {
        struct stat info;
        if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
            ::close(fd);
            return 0;
        }
        size = static_cast<uint64_t>(info.st_size);
        size = start < size ? size - start : 0;
    }
    // Read-ahead only pays for larger files; a small one is one read anyway.
    if (size > 128 * 1024) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    uint64_t total = 0;
    auto offset = static_cast<off_t>(start);
    while (total < size) {
        // Whatever is left, in one call: the kernel fills the socket as fast as the peer empties
        // it and returns early only on a signal or an error. Small chunks would each cost a call
        // and end in a push of a segment shorter than the loopback MSS.
        uint64_t left = size - total;
        size_t chunk = left < max_sendfile_chunk ? static_cast<size_t>(left) : max_sendfile_chunk;
        ssize_t sent = ::sendfile(s, fd, &offset, chunk);
        if (sent < 0 && errno == EINTR) continue;
        // 0: the file ended early (it was truncated meanwhile); <0: the peer is gone.
        if (sent <= 0) break;
        total += static_cast<uint64_t>(sent);
    }
    ::close(fd);
    return total;
}

int open_file_for_sending(const char* path, uint64_t length) {
    static std::once_flag ignore_broken_pipes;
    std::call_once(ignore_broken_pipes, [] { ::signal(SIGPIPE, SIG_IGN); });
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    if (length > 128 * 1024) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    return fd;
}

void close_file_for_sending(int file) {
    if (file >= 0) ::close(file);
}

long send_file_part_nowait(Socket s, int file, uint64_t* offset, uint64_t* left) {
    uint64_t total = 0;
    while (*left > 0) {
        size_t chunk = *left < max_sendfile_chunk ? static_cast<size_t>(*left) : max_sendfile_chunk;
        off_t position = static_cast<off_t>(*offset);
        ssize_t sent = ::sendfile(s, file, &position, chunk);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (sent <= 0) return -1;
        *offset += static_cast<uint64_t>(sent);
        *left -= static_cast<uint64_t>(sent);
        total += static_cast<uint64_t>(sent);
    }
    if (total == 0 && *left > 0) return would_block_send;
    return static_cast<long>(total);
}

long read_file_part(int file, void* data, size_t n, uint64_t offset) {
    size_t total = 0;
    while (total < n) {
        ssize_t got = ::pread(file, static_cast<char*>(data) + total, n - total, static_cast<off_t>(offset + total));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        total += static_cast<size_t>(got);
    }
    return static_cast<long>(total);
}

static bool open_for_appending(AppendFile* file, const char* path) {
    size_t length = std::strlen(path);
    if (length >= sizeof file->path) return false;
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return false;
    }
    file->fd = fd;
    file->device = static_cast<uint64_t>(info.st_dev);
    file->inode = static_cast<uint64_t>(info.st_ino);
    std::memcpy(file->path, path, length + 1);
    return true;
}

size_t append_file_write(AppendFile* file, const char* path, const char* data, size_t n, bool* opened) {
    *opened = false;
    if (file->fd >= 0) {
        struct stat info;
        bool same = std::strcmp(file->path, path) == 0 && ::stat(path, &info) == 0 &&
                    static_cast<uint64_t>(info.st_dev) == file->device &&
                    static_cast<uint64_t>(info.st_ino) == file->inode;
        if (!same) append_file_close(file);
    }
    if (file->fd < 0 && !open_for_appending(file, path)) return 0;
    *opened = true;
    size_t done = 0;
    while (done < n) {
        ssize_t written = ::write(file->fd, data + done, n - done);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        done += static_cast<size_t>(written);
    }
    return done;
}

void append_file_close(AppendFile* file) {
    if (file->fd >= 0) ::close(file->fd);
    file->fd = -1;
    file->path[0] = '\0';
}

bool program_file_path(char* buffer, size_t capacity) {
    if (capacity == 0) return false;
    ssize_t n = ::readlink("/proc/self/exe", buffer, capacity - 1);
    if (n <= 0 || static_cast<size_t>(n) >= capacity - 1) return false;
    buffer[n] = '\0';
    return true;
}

bool absolute_path(const char* path, char* buffer, size_t capacity) {
    char resolved[PATH_MAX];
    if (!::realpath(path, resolved)) return false;
    size_t length = std::strlen(resolved);
    if (length >= capacity) return false;
    std::memcpy(buffer, resolved, length + 1);
    return true;
}
