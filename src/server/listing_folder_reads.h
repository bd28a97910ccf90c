// The rows of a listing and how they are read: a folder's entries with their statuses (helper
// threads share the reads of a large folder while it is the only listing under way). The page
// itself is written by directory_listing.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "platform/folder_enumeration.h"

// Sort orders, in the order the query keys are tried.
enum SortOrder { file_up, file_down, size_up, size_down, date_up, date_down, type_up, type_down };

struct ListingEntry {
    const char* name;  // a folder's name ends in "/"
    const char* folded;  // the name in ASCII lower case (the name itself when it has no capitals)
    size_t name_bytes;
    const char* type;
    size_t type_bytes;
    size_t name_width;  // characters the reader sees
    size_t type_width;
    size_t size_width;
    uint64_t size;
    bool has_time;
    FileTime write_time;
    ListingEntry* next;
};

struct EntryCollection {
    ListingEntry* head;
    uint64_t entries;
    uint64_t folders;
    uint64_t total_size;
};
// A row with its own copy of the name, in `arena`; null when memory runs out.
ListingEntry* new_entry(RequestArena* arena, const char* name, size_t name_bytes, bool is_folder,
                        uint64_t size, bool has_time, FileTime time);
void add_entry(EntryCollection* all, ListingEntry* entry, bool is_folder);
// Every row of the folder (its own "." and, at the root, ".." left out, and hidden names unless
// `show_hidden`), read through `buffer`.
void collect_folder_entries(RequestArena* arena, EntryCollection* all, const char* folder_path,
                            const char* uri, bool show_hidden, char* buffer, size_t capacity);
