/*
 * Finds, reads, sets aside and saves the registry file. A save goes to a temporary file that is
 * flushed and then renamed over the real one, so a reader sees the old text or the new, not a
 * mixture. Setting aside renames the current file to a stamped name and avoids names already in
 * use. Failures come back as a false result, in most cases with the system's error text.
 */
#include "platform/registry_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

std::string registry_default_file() {
    if (const char* explicit_path = std::getenv("AMBRELLE_REGISTRY"); explicit_path && *explicit_path)
        return explicit_path;
    std::string folder;
    // Only an absolute XDG_CONFIG_HOME counts; a relative or empty one falls through to HOME, and
    // without HOME to the current folder.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
        folder = config;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::string(home && *home ? home : ".") + "/.config";
    }
    return folder + "/ambrelle/registry.reg";
}

static std::string utc_stamp() {
    time_t now = std::time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

// True with an empty *kept_as means there was no file to keep; true with a name means the file now
// has that name.
bool registry_file_keep_aside(const std::string& path, const char* suffix, std::string* kept_as) {
    kept_as->clear();
    struct stat present;
    if (lstat(path.c_str(), &present) != 0) return errno == ENOENT;
    std::string base = path + suffix + utc_stamp();
    for (int attempt = 1; attempt < 1000; ++attempt) {
        // The first try has no number, later ones count from 2: base, base-2, base-3, up to
        // base-999.
        std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        struct stat status;
        if (lstat(candidate.c_str(), &status) == 0) continue;
        // link + unlink never replaces an existing file, unlike rename.
        if (link(path.c_str(), candidate.c_str()) == 0) {
            unlink(path.c_str());
            *kept_as = candidate;
            return true;
        }
        // Another process took the name after the lstat above, so the next number is tried.
        if (errno == EEXIST) continue;
        // Reached when link fails for another reason, such as a file system without hard links.
        // The lstat check is then what keeps an existing file from being replaced.
        if (rename(path.c_str(), candidate.c_str()) == 0) {
            *kept_as = candidate;
            return true;
        }
        return false;
    }
    return false;
}

// A true result does not mean the text is complete: the caller must look at *too_large too. The
// text is appended to what *text already holds, and the limit counts that as well. *missing
// separates a file that does not exist from one that cannot be opened.
bool registry_file_read(const std::string& path, size_t largest, std::string* text, bool* too_large, bool* missing,
                        std::string* error) {
    *too_large = *missing = false;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *missing = errno == ENOENT;
        *error = std::strerror(errno);
        return false;
    }
    struct stat status;
    // A file known to be too big is turned away before any of it is read.
    if (fstat(fd, &status) == 0 && status.st_size > static_cast<off_t>(largest)) {
        *too_large = true;
        close(fd);
        return true;
    }
    char buffer[65536];
    while (true) {
        if (text->size() > largest) {
            // It grew while it was read.
            *too_large = true;
            break;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        text->append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

static bool write_all(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes each folder on the way down: for "/a/b/c" it tries "/a", "/a/b" and "/a/b/c". Results of
// mkdir are ignored because most of these exist already; a folder that is really absent shows up
// when the temporary file is created in it.
static void make_folders(const std::string& folder) {
    for (size_t slash = folder.find('/', 1); ; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        if (!part.empty()) mkdir(part.c_str(), 0700);
        if (slash == std::string::npos) break;
    }
}

bool registry_file_save(const std::string& path, const std::string& text, std::string* why) {
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    make_folders(folder);
    // The temporary file is in the same folder as the target because rename cannot cross file
    // systems.
    std::string temporary = path + ".tmp-XXXXXX";
    int fd = mkostemp(temporary.data(), O_CLOEXEC);  // created with mode 0600
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    bool written = fchmod(fd, 0600) == 0 && write_all(fd, text) && fsync(fd) == 0;
    if (!written) *why = std::strerror(errno);
    // close may report a late write error. It counts only if all went well before, so the first
    // error stays in *why.
    if (close(fd) != 0 && written) {
        written = false;
        *why = std::strerror(errno);
    }
    if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
        if (written) *why = std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    }
    // The rename itself is on disk only once the folder is.
    int folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd >= 0) {
        fsync(folder_fd);
        close(folder_fd);
    }
    return true;
}
