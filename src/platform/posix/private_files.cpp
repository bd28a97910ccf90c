/*
 * Creates a file with owner-only access and writes, flushes and closes it, removing it again if
 * any of those steps fails.
 */
#include "platform/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

bool create_private_file(const char* path, const void* data, size_t n, int* error_number) {
    // O_EXCL makes an existing path fail with EEXIST, so the unlink below is reached only for a
    // file this call created.
    int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *error_number = errno;
        return false;
    }
    const char* bytes = static_cast<const char*>(data);
    size_t written = 0;
    while (written < n) {
        ssize_t got = ::write(fd, bytes + written, n - written);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        written += static_cast<size_t>(got);
    }
    bool ok = written == n && ::fsync(fd) == 0;
    if (!ok) *error_number = errno ? errno : EIO;
    if (::close(fd) != 0 && ok) {
        ok = false;
        *error_number = errno;
    }
    if (!ok) ::unlink(path);
    return ok;
}

void make_new_files_private() { ::umask(077); }
