/*
 * Inspects, creates, copies, lists and removes files and folders through Win32 calls on widened
 * paths. Removal and listing look at the reparse attribute first, so that they act on a link and
 * not on what it points to. Copying goes through a temporary file beside the target, which takes
 * the target's name once it is complete. A listing runs from folder_names_open through repeated
 * folder_names_next to folder_names_close, with its search object kept behind the handle.
 */
#include "platform/file_tree.h"

#include <cstdio>
#include <string>

#include "platform/win32/folder_search.h"
#include "platform/win32/wide_text.h"

// The order of the tests matters: a junction or a link to a folder carries the directory attribute
// too, so the link test comes first. Whatever stops the attributes from being read is reported as
// missing.
PathKind path_kind_no_follow(const char* path) {
    DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return PathKind::link;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return PathKind::folder;
    if (attributes & FILE_ATTRIBUTE_DEVICE) return PathKind::other;
    return PathKind::file;
}

// Unlike path_kind_no_follow, this also accepts a link to a folder, since the directory attribute
// alone decides.
bool is_folder(const char* path) {
    DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates one level; the parent must exist. A folder already there counts as success, even if
// another process made it a moment ago, but the same error is also given for a file of that name,
// hence the second check.
bool make_folder(const char* path) {
    if (CreateDirectoryW(long_path(path).c_str(), nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS && is_folder(path);
}

// Succeeds only for an empty folder.
bool remove_folder(const char* path) { return RemoveDirectoryW(long_path(path).c_str()) != 0; }

bool delete_file(const char* path) {
    std::wstring wide = long_path(path);
    // A link to a folder is a folder entry of its own: it goes as a folder, its target stays.
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return RemoveDirectoryW(wide.c_str()) != 0;
    return DeleteFileW(wide.c_str()) != 0;
}

// Goes in steps of at most 1 GiB because WriteFile counts in a DWORD. A write of 0 bytes is a
// failure, or the loop would never end.
static bool write_all(HANDLE file, const char* data, size_t size) {
    while (size > 0) {
        DWORD step = size < (1u << 30) ? static_cast<DWORD>(size) : (1u << 30), written = 0;
        if (!WriteFile(file, data, step, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

bool copy_file_replacing(const char* from, const char* to, unsigned) {
    // A running program cannot be overwritten on Windows, but it can be renamed: the old file is
    // moved aside (and deleted when it is no longer running), the copy takes its name.
    std::wstring target = long_path(to);
    // The process id keeps two processes that copy to the same target from sharing a temporary
    // file. Being in the same folder, it can be renamed into place without another copy.
    std::wstring part = target + L".part-" + std::to_wstring(GetCurrentProcessId());
    if (!CopyFileW(long_path(from).c_str(), part.c_str(), FALSE)) return false;
    // The data is flushed before the rename, so that the final name does not lead to contents not
    // yet on disk. If the copy cannot be opened for this, the replacement goes on without it.
    HANDLE flushed = CreateFileW(part.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (flushed != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(flushed);
        CloseHandle(flushed);
    }
    // The usual way; the steps below are for a target that cannot be replaced directly.
    if (MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
    std::wstring old = target + L".old-" + std::to_wstring(GetCurrentProcessId());
    bool moved = MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_REPLACE_EXISTING) &&
                 MoveFileExW(part.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
    if (moved) {
        // While the old program runs its file cannot be deleted, so Windows is asked to do it at
        // the next start.
        if (!DeleteFileW(old.c_str())) MoveFileExW(old.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
        return true;
    }
    DeleteFileW(part.c_str());
    return false;
}

// Writes straight into the target: CREATE_ALWAYS empties an existing file before the first byte
// goes in. Others may read it meanwhile but not write.
bool write_whole_file(const char* path, const void* data, size_t size) {
    HANDLE file = CreateFileW(long_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = write_all(file, static_cast<const char*>(data), size);
    // The close comes first in the condition so that it also runs after a failed write.
    return CloseHandle(file) && ok;
}

// Windows files have no permission bits; a file whose owner may not write it is read-only.
bool set_file_mode(const char* path, unsigned mode) {
    std::wstring wide = long_path(path);
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    // Only the owner's write bit counts: 0644 clears the read-only attribute, 0444 sets it. The
    // other attributes are kept.
    attributes = (mode & 0200) ? attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY)
                               : attributes | FILE_ATTRIBUTE_READONLY;
    return SetFileAttributesW(wide.c_str(), attributes) != 0;
}

bool folder_names_open(FolderNames* names, const char* path) {
    // Cleared first, so that folder_names_next and folder_names_close do nothing after a failed
    // open.
    names->handle = nullptr;
    // Not through a link to a folder.
    DWORD attributes = GetFileAttributesW(long_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    auto* search = new FolderSearch;
    if (!folder_search_open(search, path)) {
        delete search;
        return false;
    }
    names->handle = search;
    return true;
}

// The name belongs to the search object: copy it before the next call or the close. Null means the
// end, or that no search is open.
const char* folder_names_next(FolderNames* names) {
    auto* search = static_cast<FolderSearch*>(names->handle);
    if (!search) return nullptr;
    while (folder_search_next(search)) {
        if (search->name == "." || search->name == "..") continue;
        return search->name.c_str();
    }
    return nullptr;
}

void folder_names_close(FolderNames* names) {
    auto* search = static_cast<FolderSearch*>(names->handle);
    if (!search) return;
    folder_search_close(search);
    delete search;
    names->handle = nullptr;
}

// On success the buffer holds the new folder's path with a slash at the end, and removing the
// folder is up to the caller.
bool make_private_temporary_folder(const char* prefix, char* buffer, size_t capacity) {
    wchar_t base[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, base);
    if (length == 0 || length > MAX_PATH) return false;
    // The user's own temporary folder is private to the user already.
    for (int attempt = 0; attempt < 100; ++attempt) {
        LARGE_INTEGER counter;
        QueryPerformanceCounter(&counter);
        wchar_t suffix[16];
        // The low 24 bits give six hexadecimal digits, so 0x1f becomes "00001f". If that name is
        // taken, the loop tries again with a new counter value; another error ends it at once.
        std::swprintf(suffix, 16, L"%06lx", static_cast<unsigned long>((counter.QuadPart ^ GetCurrentProcessId() * 2654435761u) & 0xffffff));
        std::wstring folder = std::wstring(base) + wide_from_utf8(prefix) + suffix;
        if (!CreateDirectoryW(folder.c_str(), nullptr)) {
            if (GetLastError() == ERROR_ALREADY_EXISTS) continue;
            return false;
        }
        std::string path = program_path_from_wide(folder.c_str()) + "/";
        // A path that does not fit with its null is useless to the caller, so the folder just made
        // is removed again.
        if (path.size() >= capacity) {
            RemoveDirectoryW(folder.c_str());
            return false;
        }
        std::snprintf(buffer, capacity, "%s", path.c_str());
        return true;
    }
    return false;
}

// A negative time becomes 0; cast directly, -1 would be INFINITE and never return.
void sleep_milliseconds(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }
