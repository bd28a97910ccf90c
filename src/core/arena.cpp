/*
 * Hands out memory by moving an offset through a chain of chunks, and builds key/value lists on
 * top of it. The first allocation creates a chunk and places the control block inside it; later
 * calls go through that block to the newest chunk. List nodes and their texts come from the arena
 * passed in, so a list is valid only until that arena is destroyed. A failed allocation is
 * reported through one process-wide hook and then returned as null or 0. Nothing here locks, so an
 * arena in use by several threads needs outside locking.
 */
#include "core/arena.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_case.h"

// The arena is a chain of zeroed chunks. Memory from calloc is zero and nothing is ever reused, so
// every block is zero-filled without a memset per allocation.
struct ArenaChunk {
    // The next older chunk, null in the first; arena_destroy follows this link.
    ArenaChunk* previous;
    size_t size;  // usable bytes after the header
    // A multiple of the alignment and never above size, so size - used cannot wrap.
    size_t used;
};

// Lives in the first chunk and never moves, so the caller's pointer stays valid while the arena
// grows.
struct ArenaHeap {
    ArenaChunk* current;
};

static constexpr size_t initial_size = 1024;
static constexpr size_t alignment = alignof(std::max_align_t);

// Rounds up to a multiple of the alignment, which must be a power of two for the mask to work.
// With 16: 1 becomes 16, 16 stays, 17 becomes 32.
static size_t align_up(size_t n) { return (n + alignment - 1) & ~(alignment - 1); }
// Rounded so that the first block after the header is aligned too.
static constexpr size_t chunk_header = (sizeof(ArenaChunk) + alignment - 1) & ~(alignment - 1);

static void print_internal_error(const char* text, const char* title) {
    std::fprintf(stderr, "%s: %s\n", title, text);
}

// Never null, since the setter turns null back into the stderr printer; callers need no check.
static InternalErrorHook error_hook = print_internal_error;

void set_internal_error_hook(InternalErrorHook hook) {
    error_hook = hook ? hook : print_internal_error;
}

void report_internal_error(const char* text) { error_hook(text, "Internal Error"); }

static ArenaChunk* new_chunk(ArenaChunk* previous, size_t size) {
    auto* chunk = static_cast<ArenaChunk*>(std::calloc(1, chunk_header + size));
    if (!chunk) return nullptr;
    chunk->previous = previous;
    chunk->size = size;
    chunk->used = 0;
    return chunk;
}

void* arena_alloc(RequestArena* arena, size_t size) {
    if (!*arena) {
        ArenaChunk* first = new_chunk(nullptr, initial_size);
        if (!first) {
            report_internal_error("Unable to create private heap!");
            return nullptr;
        }
        // The control block is the first allocation of its own heap.
        auto* heap = reinterpret_cast<ArenaHeap*>(reinterpret_cast<char*>(first) + chunk_header);
        // Counts the control block as used; otherwise the first block handed out would overwrite
        // it.
        first->used = align_up(sizeof(ArenaHeap));
        heap->current = first;
        *arena = heap;
    }
    ArenaHeap* heap = *arena;
    // A request for 0 bytes still takes space, so it gets an address of its own.
    size_t need = align_up(size ? size : 1);
    ArenaChunk* chunk = heap->current;
    if (need > chunk->size - chunk->used) {
        // Doubles until the request fits: after a 1024-byte chunk, a 2000-byte request gets one of
        // 2048. The rest of the old chunk stays unused.
        size_t grown = chunk->size * 2;
        while (grown < need) grown *= 2;
        ArenaChunk* next = new_chunk(chunk, grown);
        // The current chunk has not been replaced yet, so earlier blocks stay valid and a smaller
        // request may still succeed.
        if (!next) {
            report_internal_error("Unable to allocate memory in private heap!");
            return nullptr;
        }
        heap->current = chunk = next;
    }
    void* block = reinterpret_cast<char*>(chunk) + chunk_header + chunk->used;
    chunk->used += need;
    return block;
}

char* arena_strdup(RequestArena* arena, const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    auto* copy = static_cast<char*>(arena_alloc(arena, n + 1));
    // The terminator is not copied: the zero-filled block already has it.
    if (copy) std::memcpy(copy, text, n);
    return copy;
}

char* arena_strndup(RequestArena* arena, const char* text, size_t n) {
    if (!text) return nullptr;
    auto* copy = static_cast<char*>(arena_alloc(arena, n + 1));
    if (!copy) return nullptr;
    // Stops at n or at the terminator, so text needs no terminator within its first n characters.
    for (size_t i = 0; i < n && text[i]; ++i) copy[i] = text[i];
    return copy;
}

void arena_free(RequestArena, void*) {}

void arena_destroy(RequestArena arena) {
    if (!arena) return;
    // The control block sits in the oldest chunk, so current is read once, before anything is
    // freed.
    ArenaChunk* chunk = arena->current;
    while (chunk) {
        ArenaChunk* previous = chunk->previous;
        std::free(chunk);
        chunk = previous;
    }
}

// Length of `prefix` when it is a case-insensitive prefix of `text`, else -1.
static long prefix_length(const char* prefix, const char* text) {
    // A text shorter than the prefix fails at its terminator, so nothing past it is read. An empty
    // prefix gives 0, which counts as a match.
    long n = 0;
    for (; prefix[n]; ++n)
        if (ascii_lower(prefix[n]) != ascii_lower(text[n]))
            return -1;
    return n;
}

int pair_list_add(RequestArena* arena, PairList* list, const char* key, const char* value) {
    if (!key || !value) return 0;
    auto* node = static_cast<PairNode*>(arena_alloc(arena, sizeof(PairNode)));
    if (!node) return 0;
    node->key = arena_strdup(arena, key);
    node->value = arena_strdup(arena, value);
    // The node is linked only once both copies exist. After a failure its memory simply stays in
    // the arena.
    if (!node->key || !node->value) return 0;
    node->next = *list;
    *list = node;
    return 1;
}

const char* pair_list_find(PairList list, const char* key) {
    for (PairNode* node = list; node; node = node->next)
        if (ascii_equals_ignoring_case(node->key, key)) return node->value;
    return nullptr;
}

const char* pair_list_find_prefix(PairList list, const char* text, const char** matched_key) {
    PairNode* best = nullptr;
    // Starts below 0 so that even an empty key can win.
    long best_length = -1;
    for (PairNode* node = list; node; node = node->next) {
        if (ascii_equals_ignoring_case(node->key, text)) {
            if (matched_key) *matched_key = node->key;
            return node->value;
        }
        long n = prefix_length(node->key, text);
        // Strictly greater, so the earlier of two equal keys is kept. For "/docs/a.html", key "/"
        // scores 1 and "/docs/" scores 6 and wins. With no match, matched_key is left untouched.
        if (n > best_length) {
            best = node;
            best_length = n;
            if (matched_key) *matched_key = node->key;
        }
    }
    return best ? best->value : nullptr;
}

void pair_list_remove(PairList* list, const char* key) {
    // link points at the pointer that leads to the node, so removing the head needs no special
    // case.
    for (PairNode** link = list; *link; link = &(*link)->next) {
        if (std::strcmp((*link)->key, key) == 0) {
            *link = (*link)->next;
            return;
        }
    }
}

void pair_list_clear(RequestArena arena, PairList* list) {
    PairListIterator it;
    PairNode* node;
    pair_list_begin(*list, &it);
    while (pair_list_next(&it, &node)) arena_free(arena, node);
    *list = nullptr;
}

void pair_list_begin(PairList list, PairListIterator* it) {
    it->head = list;
    it->next = list;
}

bool pair_list_next(PairListIterator* it, PairNode** node) {
    if (!it->next) return false;
    *node = it->next;
    // Moves on before the caller sees the node, so the caller may unlink it.
    it->next = it->next->next;
    return true;
}
