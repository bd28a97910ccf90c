/*
 * Lists a folder's entries in two ways over the same FolderSearch, kept on the heap behind an
 * untyped pointer until the matching close frees it. folder_read settles an entry's status before
 * it returns, with a second query for a link. The scan leaves that query to folder_scan_status, so
 * a caller that needs only names doesn't pay for it. Names handed out point into the search and
 * last until the next read or the close.
 */
#include "platform/folder_enumeration.h"

#include <cstring>

#include "platform/win32/folder_search.h"
#include "platform/win32/handles.h"
#include "platform/win32/wide_text.h"

// The search gives each entry's status with its name; a link (a reparse point) is asked about
// again, so that it reports what it points to.
static void fill_from_search(const WIN32_FIND_DATAW& found, FolderEntry* entry) {
    entry->is_folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // The cast comes before the shift because a 32-bit value can't be shifted by 32: high 1 and
    // low 5 give 4294967301.
    entry->size = entry->is_folder ? 0 : (static_cast<uint64_t>(found.nFileSizeHigh) << 32 | found.nFileSizeLow);
    int nanoseconds = 0;
    // Seconds are rounded down, so the nanoseconds are not negative even before 1970: one tick
    // earlier gives -1 s and 999999900 ns.
    entry->write_time.seconds = filetime_seconds(found.ftLastWriteTime, &nanoseconds);
    entry->write_time.nanoseconds = nanoseconds;
    entry->has_time = true;
}

static bool status_of(const std::wstring& path, FolderEntry* entry) {
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &info)) return false;
    // Copied into the search's own structure so that one conversion serves both sources. When the
    // query above fails, the entry is left untouched.
    WIN32_FIND_DATAW found{};
    found.dwFileAttributes = info.dwFileAttributes;
    found.nFileSizeHigh = info.nFileSizeHigh;
    found.nFileSizeLow = info.nFileSizeLow;
    found.ftLastWriteTime = info.ftLastWriteTime;
    fill_from_search(found, entry);
    return true;
}

static bool is_link(const WIN32_FIND_DATAW& found) {
    return (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool folder_open(FolderReader* reader, const char* path) {
    auto* search = new FolderSearch;
    if (!folder_search_open(search, path)) {
        // Deleting is enough here: a failed open leaves no search handle to close. The null handle
        // makes a later folder_read or folder_close return at once.
        delete search;
        reader->handle = nullptr;
        return false;
    }
    reader->handle = search;
    return true;
}

bool folder_read(FolderReader* reader, FolderEntry* entry) {
    auto* search = static_cast<FolderSearch*>(reader->handle);
    if (!search || !folder_search_next(search)) return false;
    entry->name = search->name.c_str();
    fill_from_search(search->found, entry);
    // The folder already ends in a backslash, so the name can be appended directly.
    if (is_link(search->found) && !status_of(search->folder + search->found.cFileName, entry)) {
        // A dangling link: itself, as a file of 0 bytes without a time.
        entry->is_folder = false;
        entry->size = 0;
        // write_time still holds the link's own time here, so callers must look at has_time first.
        entry->has_time = false;
    }
    return true;
}

void folder_close(FolderReader* reader) {
    auto* search = static_cast<FolderSearch*>(reader->handle);
    if (!search) return;
    folder_search_close(search);
    delete search;
    reader->handle = nullptr;
}

bool path_write_time(const char* path, FileTime* time) {
    FolderEntry entry{};
    if (!status_of(long_path(path), &entry)) return false;
    *time = entry.write_time;
    return true;
}

bool folder_scan_open(FolderScan* scan, const char* path, char* buffer, size_t capacity) {
    auto* search = new FolderSearch;
    if (!folder_search_open(search, path)) {
        delete search;
        scan->fd = -1;
        scan->state = nullptr;
        return false;
    }
    scan->fd = 0;
    scan->state = search;
    scan->buffer = buffer;
    scan->capacity = capacity;
    scan->filled = scan->next = 0;
    return true;
}

bool folder_scan_next(FolderScan* scan, FolderEntry* entry, size_t* name_bytes) {
    auto* search = static_cast<FolderSearch*>(scan->state);
    if (!search || !folder_search_next(search)) return false;
    // The name is valid until the next call: it lives in the search itself.
    entry->name = search->name.c_str();
    *name_bytes = search->name.size();
    fill_from_search(search->found, entry);
    // A link's status is read when asked for (folder_scan_status); has_time tells it apart.
    if (is_link(search->found)) entry->has_time = false;
    return true;
}

void folder_scan_status(const FolderScan* scan, FolderEntry* entry) {
    // A set has_time means that the search already gave the full status. Otherwise the scan must
    // still be open, since the path is built from its folder.
    if (entry->has_time) return;
    const auto* search = static_cast<const FolderSearch*>(scan->state);
    std::wstring path = search->folder + wide_from_utf8(entry->name);
    if (!status_of(path, entry)) {
        entry->is_folder = false;
        entry->size = 0;
        entry->has_time = false;
    }
}

void folder_scan_close(FolderScan* scan) {
    auto* search = static_cast<FolderSearch*>(scan->state);
    if (search) {
        folder_search_close(search);
        delete search;
    }
    scan->state = nullptr;
    scan->fd = -1;
}
