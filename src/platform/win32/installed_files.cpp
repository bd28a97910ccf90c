// What the installer records of the files it made and what the uninstaller checks before it removes
// one, on Windows: sizes and last-write times, whole-file reads and replacements, and the removal
// that keeps to one volume and passes no reparse point (link or junction).
#include <string>

#include "platform/file_tree.h"
#include "platform/win32/wide_text.h"

namespace {

// FILETIME counts 100 ns from 1601; the stamps count nanoseconds from 1970, as on the other side.
int64_t nanoseconds_since_1970(const FILETIME& time) {
    int64_t ticks = (static_cast<int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    // One second after the start of 1970 is 116444736010000000 ticks and gives 1000000000; earlier
    // times come out negative.
    return (ticks - 116444736000000000LL) * 100;
}

// The entry itself, a reparse point not followed; false when it cannot be opened.
bool entry_information(const std::wstring& path, BY_HANDLE_FILE_INFORMATION* information) {
    // Asks for attributes only and shares everything, so other users of the file are not blocked.
    // Backup semantics are what lets CreateFileW open a folder.
    HANDLE entry = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                               nullptr);
    if (entry == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(entry, information) != 0;
    CloseHandle(entry);
    return ok;
}

bool is_plain_file(const BY_HANDLE_FILE_INFORMATION& information) {
    return !(information.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

}  // namespace

bool file_stamp_no_follow(const char* path, FileStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION information;
    // On false the stamp keeps its previous content.
    if (!entry_information(long_path(path), &information) || !is_plain_file(information)) return false;
    stamp->size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    stamp->modified_ns = nanoseconds_since_1970(information.ftLastWriteTime);
    return true;
}

// Walks `relative` one part at a time, because opening a path without following links covers just
// its last part: an earlier part is known to be no link only if it was checked itself. `kept`
// means that a check or the folder removal refused, `failed` that deleting the file did not work.
RemoveResult remove_below(const char* anchor, const char* relative, RemoveWhat what, const FileStamp* stamp) {
    BY_HANDLE_FILE_INFORMATION information;
    std::wstring path = long_path(anchor);
    // The anchor is reached as the user set it up, links included; below it nothing is.
    HANDLE top = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (top == INVALID_HANDLE_VALUE) return RemoveResult::kept;
    bool known = GetFileInformationByHandle(top, &information) != 0;
    CloseHandle(top);
    if (!known) return RemoveResult::kept;
    // Saved now, as `information` is overwritten for each part below.
    const DWORD volume = information.dwVolumeSerialNumber;
    std::string rest = relative;
    for (size_t start = 0; start < rest.size();) {
        size_t slash = rest.find_first_of("/\\", start);
        std::string part = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // Trailing slashes don't hide the last part: in "bin//app.exe" the parts are "bin", an
        // empty one that is skipped, and "app.exe"; in "bin/" the part "bin" is already the last.
        bool last = slash == std::string::npos || rest.find_first_not_of("/\\", slash) == std::string::npos;
        start = slash == std::string::npos ? rest.size() : slash + 1;
        if (part.empty()) continue;
        // ".." could climb above the anchor.
        if (part == "." || part == "..") return RemoveResult::kept;
        path += L"\\" + wide_from_utf8(part.c_str());
        // An entry that is already gone can't be opened, so it counts as kept here.
        if (!entry_information(path, &information) || information.dwVolumeSerialNumber != volume)
            return RemoveResult::kept;
        if (!last) {
            if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return RemoveResult::kept;
            continue;
        }
        if (what == RemoveWhat::empty_folder) {
            if (!(information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
                return RemoveResult::kept;
            // Windows refuses to remove a folder that still has entries, so its content is never
            // lost this way.
            return RemoveDirectoryW(path.c_str()) ? RemoveResult::removed : RemoveResult::kept;
        }
        if (!is_plain_file(information)) return RemoveResult::kept;
        if (what == RemoveWhat::file_as_stamped) {
            uint64_t size = (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
            // Without a stamp there is nothing to compare with, so the file stays. Times must
            // match to the full 100 ns.
            if (!stamp || size != stamp->size || nanoseconds_since_1970(information.ftLastWriteTime) != stamp->modified_ns)
                return RemoveResult::kept;
        }
        // A program file still running cannot be deleted yet: worth another try.
        return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ? RemoveResult::removed
                                                                                  : RemoveResult::failed;
    }
    // Reached when `relative` is empty or only slashes: the anchor itself is not removed.
    return RemoveResult::kept;
}

bool replace_whole_file(const char* path, const void* data, size_t size) {
    std::wstring target = long_path(path);
    // Written beside the target, so the final move stays a rename within one folder. The process
    // id keeps two processes from writing to the same part file.
    std::wstring part = target + L".part-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char* bytes = static_cast<const char*>(data);
    bool ok = true;
    while (ok && size > 0) {
        // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB. With size 0 the
        // loop is skipped and the result is an empty file.
        DWORD step = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30), written = 0;
        // A write that takes nothing counts as a failure; otherwise the loop might not end.
        ok = WriteFile(file, bytes, step, &written, nullptr) && written > 0;
        bytes += written;
        size -= written;
    }
    // The calls stand before `&& ok` so that they run after a failed write too; the other way
    // round, the handle would stay open. Flushing comes before the move, so that the target's name
    // doesn't pass to data not yet written out.
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    if (ok) ok = MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    // Whichever step failed, the part file goes and the target keeps its old content.
    if (!ok) DeleteFileW(part.c_str());
    return ok;
}

bool read_whole_file(const char* path, std::string* text) {
    text->clear();
    std::wstring wide = long_path(path);
    BY_HANDLE_FILE_INFORMATION information;
    if (!entry_information(wide, &information) || !is_plain_file(information)) return false;
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    char buffer[65536];
    DWORD read = 0;
    bool ok = true;
    while ((ok = ReadFile(file, buffer, sizeof buffer, &read, nullptr) != 0) && read > 0) text->append(buffer, read);
    CloseHandle(file);
    // A successful read of 0 bytes is the end of the file and gives true. After a read error
    // `text` holds what came before it, so callers must check the result.
    return ok;
}
