// The installer's manifest on Windows: whole files read and replaced, the stamps of what was made,
// and removal below a folder that never follows a junction, a symbolic link or a mount point.
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

namespace {
// An open handle, closed when it goes.
struct OwnHandle {
    HANDLE handle = INVALID_HANDLE_VALUE;
    OwnHandle() = default;
    explicit OwnHandle(HANDLE h) : handle(h) {}
    OwnHandle(OwnHandle&& other) noexcept : handle(other.handle) { other.handle = INVALID_HANDLE_VALUE; }
    OwnHandle(const OwnHandle&) = delete;
    OwnHandle& operator=(const OwnHandle&) = delete;
    ~OwnHandle() {
        if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    }
    bool ok() const { return handle != INVALID_HANDLE_VALUE; }
};

int64_t stamp_nanoseconds(const FILETIME& time) {
    int nanoseconds = 0;
    long long seconds = filetime_seconds(time, &nanoseconds);
    return static_cast<int64_t>(seconds) * 1000000000 + nanoseconds;
}

// Opens `path` itself: a reparse point (junction, symbolic link, mount point) is opened as what it
// is, never as its target. Folders open too (backup semantics); `access` adds DELETE when the entry
// is to go. Sharing leaves out delete, so that nobody renames or replaces a folder we stand in.
HANDLE open_no_follow(const std::wstring& path, DWORD access) {
    return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool is_plain_folder(const BY_HANDLE_FILE_INFORMATION& info) {
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool is_plain_file(const BY_HANDLE_FILE_INFORMATION& info) {
    return !(info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}
}  // namespace

bool replace_whole_file(const char* path, const void* data, size_t size) {
    std::wstring target = long_path(path);
    std::wstring part = target + L".part-" + std::to_wstring(GetCurrentProcessId());
    HANDLE file = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char* next = static_cast<const char*>(data);
    bool ok = true;
    while (ok && size > 0) {
        DWORD step = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30), written = 0;
        ok = WriteFile(file, next, step, &written, nullptr) && written > 0;
        next += written;
        size -= written;
    }
    ok = FlushFileBuffers(file) && ok;
    ok = CloseHandle(file) && ok;
    if (ok) ok = MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileW(part.c_str());
    return ok;
}

bool read_whole_file(const char* path, std::string* text) {
    text->clear();
    OwnHandle file(CreateFileW(long_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.ok() || !GetFileInformationByHandle(file.handle, &info) || !is_plain_file(info) ||
        GetFileType(file.handle) != FILE_TYPE_DISK)
        return false;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.handle, buffer, sizeof buffer, &got, nullptr)) return false;
        if (got == 0) return true;
        text->append(buffer, got);
    }
}

bool file_stamp_no_follow(const char* path, FileStamp* stamp) {
    OwnHandle file(open_no_follow(long_path(path), FILE_READ_ATTRIBUTES));
    BY_HANDLE_FILE_INFORMATION info;
    if (!file.ok() || !GetFileInformationByHandle(file.handle, &info) || !is_plain_file(info)) return false;
    stamp->size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    stamp->modified_ns = stamp_nanoseconds(info.ftLastWriteTime);
    return true;
}

RemoveResult remove_below(const char* anchor, const char* relative, RemoveWhat what, const FileStamp* stamp) {
    // The anchor may be reached through links the user set up; below it, nothing is followed. Every
    // folder on the way stays open, without delete sharing, until the removal is done.
    std::wstring path = long_path(anchor);
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    std::vector<OwnHandle> held;
    held.emplace_back(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    BY_HANDLE_FILE_INFORMATION info;
    if (!held.back().ok() || !GetFileInformationByHandle(held.back().handle, &info) ||
        !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveResult::kept;
    const DWORD volume = info.dwVolumeSerialNumber;
    const char* part = relative;
    for (;;) {
        while (*part == '/' || *part == '\\') ++part;
        const char* end = std::strpbrk(part, "/\\");
        if (!end) break;
        std::string name(part, end);
        if (name.empty() || name == "." || name == "..") return RemoveResult::kept;
        path += L'\\' + wide_from_utf8(name.c_str());
        held.emplace_back(open_no_follow(path, FILE_READ_ATTRIBUTES));
        if (!held.back().ok() || !GetFileInformationByHandle(held.back().handle, &info) || !is_plain_folder(info) ||
            info.dwVolumeSerialNumber != volume)
            return RemoveResult::kept;
        part = end + 1;
    }
    if (!*part || std::strcmp(part, ".") == 0 || std::strcmp(part, "..") == 0 || std::strchr(part, ':'))
        return RemoveResult::kept;
    path += L'\\' + wide_from_utf8(part);
    OwnHandle entry(open_no_follow(path, FILE_READ_ATTRIBUTES | DELETE));
    if (!entry.ok()) {
        DWORD error = GetLastError();
        bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
        // Present but in use (a running program, an open file): worth another try later.
        return missing || what == RemoveWhat::empty_folder ? RemoveResult::kept : RemoveResult::failed;
    }
    if (!GetFileInformationByHandle(entry.handle, &info) || info.dwVolumeSerialNumber != volume)
        return RemoveResult::kept;
    if (what == RemoveWhat::empty_folder) {
        if (!is_plain_folder(info)) return RemoveResult::kept;
    } else {
        if (!is_plain_file(info)) return RemoveResult::kept;
        uint64_t size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
        if (what == RemoveWhat::file_as_stamped &&
            (!stamp || size != stamp->size || stamp_nanoseconds(info.ftLastWriteTime) != stamp->modified_ns))
            return RemoveResult::kept;
        // A read-only file would refuse to go; the installation made it, so the flag goes first.
        if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
            FILE_BASIC_INFO basic{};
            basic.FileAttributes = info.dwFileAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
            // No attribute at all would mean "leave them"; a plain file says so with NORMAL.
            if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
            SetFileInformationByHandle(entry.handle, FileBasicInfo, &basic, sizeof basic);
        }
    }
    // Deleting through the handle removes exactly the entry that was checked.
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (SetFileInformationByHandle(entry.handle, FileDispositionInfo, &disposition, sizeof disposition))
        return RemoveResult::removed;
    // A folder that is not empty is simply not removed.
    return what == RemoveWhat::empty_folder ? RemoveResult::kept : RemoveResult::failed;
}
