/*
 * Wraps the Windows find calls, which deliver the first entry on opening, as a plain open, next
 * and close sequence.
 */
#include "platform/win32/folder_search.h"

#include "platform/win32/wide_text.h"

bool folder_search_open(FolderSearch* search, const char* path) {
    search->folder = long_path(path);
    // Stops here because back() below needs at least one character.
    if (search->folder.empty()) return false;
    if (search->folder.back() != L'\\') search->folder += L'\\';
    DWORD attributes = GetFileAttributesW(search->folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    std::wstring pattern = search->folder + L"*";
    search->handle = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &search->found, FindExSearchNameMatch, nullptr,
                                      FIND_FIRST_EX_LARGE_FETCH);
    // Success without a handle: the folder is known to exist from the check above, and
    // folder_search_next then reports the end at once.
    if (search->handle == INVALID_HANDLE_VALUE) {
        // An empty root folder has no entry at all, not even ".".
        return GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    search->first_pending = true;
    return true;
}

bool folder_search_next(FolderSearch* search) {
    if (search->handle == INVALID_HANDLE_VALUE) return false;
    // The first call hands out what the open already fetched; advancing then would lose that
    // entry. A read error ends the listing just as the last entry does.
    if (!search->first_pending && !FindNextFileW(search->handle, &search->found)) return false;
    search->first_pending = false;
    search->name = utf8_from_wide(search->found.cFileName);
    return true;
}

void folder_search_close(FolderSearch* search) {
    if (search->handle != INVALID_HANDLE_VALUE) FindClose(search->handle);
    search->handle = INVALID_HANDLE_VALUE;
}
