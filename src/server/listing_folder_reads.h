// The rows of a listing and how they are read: a folder's entries with their statuses (helper
// threads share the reads of a large folder) and one read shared by the listings of the same folder
// at the same time. The page itself is written by directory_listing.cpp.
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
// Listings of the same folder at the same time share one read of it. A listing may use a read
// only when that read began after the listing did, so what it shows is never older than the
// request: a file written before the request came is seen as written. A listing that finds no such
// read starts one, unless two reads of the folder are under way already: then it waits for one of
// them to end and shares the next read with the listings that came meanwhile. With a single read at
// a time, a listing that came just after a read began waited for all of it before its own began.
struct FolderSnapshot {
    RequestArena arena;  // the snapshot itself and its rows
    EntryCollection all;
    // The head and rows of the page as the listing that made the read asked for it, or null: the
    // listings that want the same page send it as it is.
    const char* page;
    size_t page_bytes;
    const char* page_uri;
    SortOrder page_order;
    int users;  // listings using it, under shared_folders_lock
    bool held;  // a SharedFolder's latest
};

// Makes the page `uri` asks for in `order` from the snapshot's rows, in `arena`, and keeps it in the
// snapshot when it fits.
using KeepPage = void (*)(FolderSnapshot* snapshot, RequestArena* arena, const char* uri, SortOrder order);

// A row with its own copy of the name, in `arena`; null when memory runs out.
ListingEntry* new_entry(RequestArena* arena, const char* name, size_t name_bytes, bool is_folder,
                        uint64_t size, bool has_time, FileTime time);
void add_entry(EntryCollection* all, ListingEntry* entry, bool is_folder);
// Every row of the folder (its own "." and, at the root, ".." left out, and hidden names unless
// `show_hidden`), read through `buffer`.
void collect_folder_entries(RequestArena* arena, EntryCollection* all, const char* folder_path,
                            const char* uri, bool show_hidden, char* buffer, size_t capacity);

// A read of `folder_path` that began after this call did, shared or made here; null when none can
// be had (every slot taken, or memory ran out), and the caller reads the folder itself. The reading
// listing keeps the page `wanted_uri` asks for through `keep_page` (null `wanted_uri`: its page is
// its own). Every snapshot returned is released once.
FolderSnapshot* use_shared_read(const char* folder_path, const char* uri, bool show_hidden, char* buffer,
                                size_t capacity, const char* wanted_uri, SortOrder order, KeepPage keep_page);
void release_shared_read(FolderSnapshot* snapshot);
