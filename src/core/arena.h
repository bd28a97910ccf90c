// Request arenas and pair lists: the two types that carry almost all dynamic data.
//
// An arena is one pointer, empty (null) until the first allocation creates it. Every block it hands
// out is zero-filled; blocks are never given back one by one, and arena_destroy releases all of them
// in one call. Arenas grow in chunks, so an allocation is a pointer bump, not a malloc.
#pragma once

#include <cstddef>

struct ArenaHeap;
using RequestArena = ArenaHeap*;

// Returns a zero-filled block of `size` bytes, creating the arena on first use; null on failure,
// after reporting "Unable to create private heap!" or "Unable to allocate memory in private heap!".
void* arena_alloc(RequestArena* arena, size_t size);
// Copy of `text` in the arena; null when text is null or memory runs out.
char* arena_strdup(RequestArena* arena, const char* text);
// The first n characters of `text` (fewer at an earlier terminator) and a terminator; block n + 1.
char* arena_strndup(RequestArena* arena, const char* text, size_t n);
// Gives a block back. Blocks are reclaimed only by arena_destroy, so this only forgets it.
void arena_free(RequestArena arena, void* block);
// Releases every block. The variable is left as it was: the owner sets it to null before reuse.
void arena_destroy(RequestArena arena);

// Installs the function that shows the two allocation-failure message boxes (text, title).
// Until one is installed they are printed on stderr.
using InternalErrorHook = void (*)(const char* text, const char* title);
void set_internal_error_hook(InternalErrorHook hook);
void report_internal_error(const char* text);

struct PairNode {
    const char* key;
    const char* value;
    PairNode* next;
};
using PairList = PairNode*;

struct PairListIterator {
    PairList head;
    PairNode* next;
};

// Adds (key, value) in front of the list, copying both texts into the arena. Returns 1, or 0 with
// the list unchanged when a text is null or memory runs out.
int pair_list_add(RequestArena* arena, PairList* list, const char* key, const char* value);
// Value of the first (most recently added) entry whose key equals `key`, ASCII case ignored; or null.
const char* pair_list_find(PairList list, const char* key);
// Value of the entry whose key is the longest case-insensitive prefix of `text` (an exact match
// wins at once; of equal lengths the first in list order wins), or null. `matched_key` may be null.
const char* pair_list_find_prefix(PairList list, const char* text, const char** matched_key);
// Unlinks the first entry whose key equals `key` exactly (case counts).
void pair_list_remove(PairList* list, const char* key);
// Empties the list, giving each node back to the arena.
void pair_list_clear(RequestArena arena, PairList* list);
void pair_list_begin(PairList list, PairListIterator* it);
// Hands out the next node; the successor is read first, so the caller may free the node.
bool pair_list_next(PairListIterator* it, PairNode** node);
