// One search of a folder's entries (FindFirstFileExW), shared by the folder readers.
#pragma once

#include <string>

#include <windows.h>

struct FolderSearch {
    std::wstring folder;  // long form, with a final "\"
    HANDLE handle = INVALID_HANDLE_VALUE;
    WIN32_FIND_DATAW found{};
    bool first_pending = false;  // `found` holds an entry not handed out yet
    std::string name;             // UTF-8 name of the entry handed out last
};

// Starts the search; false when `path` is not a folder that can be read.
bool folder_search_open(FolderSearch* search, const char* path);
// The next entry into search->found and search->name; false at the end.
bool folder_search_next(FolderSearch* search);
void folder_search_close(FolderSearch* search);
