/*
 * Finds, reads, sets aside and saves the settings store, which is a text file or, under the name
 * system_registry_name, the Windows registry itself. registry_default_file picks the place, and
 * the other functions compare the path with that name first and take the registry's way when it
 * matches. A file is saved under a temporary name and then moved over the old one, so a failed
 * write leaves the old settings in place.
 */
#include "platform/registry_files.h"

#include <cstdlib>
#include <ctime>

#include "platform/file_io.h"
#include "platform/win32/system_registry.h"
#include "platform/win32/wide_text.h"

// The first match wins: a non-empty AMBRELLE_REGISTRY, then an existing file beside the program,
// then the system registry.
std::string registry_default_file() {
    if (const char* explicit_path = std::getenv("AMBRELLE_REGISTRY"); explicit_path && *explicit_path) {
        // In the program's own form ("/" between the parts), as every other path it keeps.
        std::string path = explicit_path;
        for (char& c : path)
            if (c == '\\') c = '/';
        return path;
    }
    // The portable mode: a settings file beside the program (a web server on a USB stick).
    char program[4096];
    if (program_file_path(program, sizeof program)) {
        std::string beside = program;
        size_t slash = beside.rfind('/');
        if (slash != std::string::npos) {
            // The slash is kept: "C:/web/server.exe" gives "C:/web/ambrelle.reg".
            beside = beside.substr(0, slash + 1) + "ambrelle.reg";
            if (GetFileAttributesW(long_path(beside.c_str()).c_str()) != INVALID_FILE_ATTRIBUTES) return beside;
        }
    }
    return system_registry_name;
}

static bool is_system_registry(const std::string& path) { return path == system_registry_name; }

// True does not yet mean usable text: a file over `largest` also returns true, with *too_large set
// and *text untouched or cut short. On false, *missing tells an absent file from one that could
// not be read. File contents are appended, so *text has to come in empty.
bool registry_file_read(const std::string& path, size_t largest, std::string* text, bool* too_large, bool* missing,
                        std::string* error) {
    *too_large = *missing = false;
    if (is_system_registry(path)) return system_registry_read(text, missing, error);
    HANDLE file = CreateFileW(long_path(path.c_str()).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        *missing = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
        *error = system_error_text(code);
        return false;
    }
    LARGE_INTEGER size;
    if (GetFileSizeEx(file, &size) && static_cast<unsigned long long>(size.QuadPart) > largest) {
        *too_large = true;
        CloseHandle(file);
        return true;
    }
    char buffer[65536];
    for (;;) {
        // Checked again on each round, because the file may have grown since its size was asked;
        // the text passes `largest` by at most one buffer.
        if (text->size() > largest) {
            *too_large = true;
            break;
        }
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            *error = system_error_text(GetLastError());
            CloseHandle(file);
            return false;
        }
        if (got == 0) break;
        text->append(buffer, got);
    }
    CloseHandle(file);
    return true;
}

// True with an empty *kept_as means there was nothing to move; after a move it holds the new name.
bool registry_file_keep_aside(const std::string& path, const char* suffix, std::string* kept_as) {
    kept_as->clear();
    // The registry's keys are never unreadable text; there is no file to move.
    if (is_system_registry(path)) return true;
    if (GetFileAttributesW(long_path(path.c_str()).c_str()) == INVALID_FILE_ATTRIBUTES)
        return GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND;
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_s(&parts, &now);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &parts);
    std::string base = path + suffix + stamp;
    std::wstring from = long_path(path.c_str());
    // A second file set aside within the same second gets "-2" after the stamp, the next "-3", up
    // to "-999". Only a taken name leads to another try; other errors end the search.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        // Without MOVEFILE_REPLACE_EXISTING a taken name is never written over.
        if (MoveFileExW(from.c_str(), long_path(candidate.c_str()).c_str(), 0)) {
            *kept_as = candidate;
            return true;
        }
        if (GetLastError() != ERROR_ALREADY_EXISTS && GetLastError() != ERROR_FILE_EXISTS) return false;
    }
    return false;
}

static void make_folders(const std::string& folder) {
    // CreateDirectoryW makes one level at a time, so "C:/a/b" is made as "C:/a", then "C:/a/b".
    // Its failures are ignored, since a folder that already exists is one of them; a folder that
    // is truly lacking shows when the temporary file cannot be created.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        std::string part = folder.substr(0, slash);
        // "C:" alone is a drive, not a folder to make.
        if (!part.empty() && part.back() != ':') CreateDirectoryW(long_path(part.c_str()).c_str(), nullptr);
        if (slash == std::string::npos) break;
    }
}

bool registry_file_save(const std::string& path, const std::string& text, std::string* why) {
    if (is_system_registry(path)) return system_registry_write(text, why);
    size_t slash = path.find_last_of("/\\");
    if (slash != std::string::npos) make_folders(path.substr(0, slash));
    std::wstring target = long_path(path.c_str());
    // Beside the target, because a move to another volume would fail without
    // MOVEFILE_COPY_ALLOWED. The process and thread numbers keep two simultaneous savers off each
    // other's file.
    std::wstring temporary = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetCurrentThreadId());
    // The user's own folder keeps the file from other users; nobody else may open it meanwhile.
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = system_error_text(GetLastError());
        return false;
    }
    size_t done = 0;
    bool written = true;
    while (written && done < text.size()) {
        DWORD step = text.size() - done < (1u << 30) ? static_cast<DWORD>(text.size() - done) : (1u << 30), put = 0;
        // A write that takes no bytes counts as a failure, or the loop could go on forever.
        written = WriteFile(file, text.data() + done, step, &put, nullptr) && put > 0;
        done += put;
    }
    // Flushed before the move, so that the final name does not come to stand for data still
    // waiting in the cache.
    written = written && FlushFileBuffers(file);
    if (!written) *why = system_error_text(GetLastError());
    // The handle shares nothing, so the move below would fail while it is open.
    CloseHandle(file);
    if (!written || !MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (written) *why = system_error_text(GetLastError());
        DeleteFileW(temporary.c_str());
        return false;
    }
    return true;
}
