#include "server/listing_folder_reads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/ascii_case.h"
#include "platform/threads.h"
#include "server/url_paths.h"

// Characters a reader sees: a well-formed UTF-8 sequence is one, and so is every stray byte.
static size_t display_width(const char* text, size_t n) {
    size_t width = 0;
    size_t i = 0;
    while (i < n) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        bool whole = length > 0 && i + length <= n;
        for (size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
        i += whole ? length : 1;
        ++width;
    }
    return width;
}

static size_t decimal_width(uint64_t value) {
    size_t width = 1;
    while (value >= 10) {
        value /= 10;
        ++width;
    }
    return width;
}


static bool has_capitals(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 'A' && text[i] <= 'Z') return true;
    return false;
}

// A row with its own copy of the name (plus "/" for a folder), its folded name and its type text
// ("(folder)", or the extension of the name in capitals, or nothing), all in one block of the
// arena; null when memory runs out.
ListingEntry* new_entry(RequestArena* arena, const char* name, size_t name_bytes, bool is_folder,
                               uint64_t size, bool has_time, FileTime time) {
    bool add_slash = is_folder && (name_bytes == 0 || name[name_bytes - 1] != '/');
    size_t stored_bytes = name_bytes + (add_slash ? 1 : 0);
    const char* dot = nullptr;
    if (!is_folder) {
        for (size_t i = name_bytes; i > 0; --i)
            if (name[i - 1] == '.') {
                dot = name + i - 1;
                break;
            }
    }
    size_t type_bytes = dot ? static_cast<size_t>(name + name_bytes - dot - 1) : 0;
    bool capitals = has_capitals(name, name_bytes);
    size_t block = sizeof(ListingEntry) + (stored_bytes + 1) + (capitals ? stored_bytes + 1 : 0) + type_bytes + 1;
    auto* entry = static_cast<ListingEntry*>(arena_alloc(arena, block));
    if (!entry) return nullptr;

    char* copy = reinterpret_cast<char*>(entry + 1);
    std::memcpy(copy, name, name_bytes);
    if (add_slash) copy[name_bytes] = '/';
    entry->name = copy;
    entry->name_bytes = stored_bytes;
    entry->name_width = display_width(copy, stored_bytes);
    char* next = copy + stored_bytes + 1;
    if (capitals) {
        for (size_t i = 0; i < stored_bytes; ++i) next[i] = ascii_lower(copy[i]);
        entry->folded = next;
        next += stored_bytes + 1;
    } else {
        entry->folded = copy;
    }
    if (is_folder) {
        static constexpr char folder_type[] = "(folder)";
        entry->type = folder_type;
        entry->type_bytes = sizeof(folder_type) - 1;
    } else {
        for (size_t i = 0; i < type_bytes; ++i) {
            char c = dot[1 + i];
            next[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - ('a' - 'A')) : c;
        }
        entry->type = next;
        entry->type_bytes = type_bytes;
    }
    entry->type_width = display_width(entry->type, entry->type_bytes);
    entry->size = size;
    entry->size_width = decimal_width(size);
    entry->has_time = has_time;
    entry->write_time = time;
    return entry;
}


void add_entry(EntryCollection* all, ListingEntry* entry, bool is_folder) {
    entry->next = all->head;
    all->head = entry;
    ++all->entries;
    if (is_folder) ++all->folders;
    all->total_size += entry->size;
}

// An entry of the folder between reading its name and making its row.
struct NamedEntry {
    FolderEntry found;  // the name is the record's own copy
    size_t name_bytes;
    NamedEntry* next;
};

// The statuses of a large folder's entries are read by the listing and by helper threads at once:
// each takes the next few entries until none are left. On a warm cache this divides the time one
// listing waits for its statuses; on a cold disk or a network file system the reads overlap.
struct StatusJob {
    const FolderScan* scan;
    NamedEntry** entries;
    size_t count;
    std::atomic<size_t> next;  // the first entry nobody has taken
    int helpers;               // working on it, under the pool's lock
};

static constexpr size_t status_chunk = 16;
static constexpr size_t shared_status_threshold = 64;  // fewer entries are read by the listing alone
static constexpr int most_status_helpers = 3;
static constexpr int status_job_slots = 8;

struct StatusPool {
    std::mutex lock;
    std::condition_variable work;
    std::condition_variable helper_left;
    StatusJob* jobs[status_job_slots];
    int helpers;
};

static void read_statuses(StatusJob* job) {
    for (;;) {
        size_t first = job->next.fetch_add(status_chunk, std::memory_order_relaxed);
        if (first >= job->count) return;
        size_t end = std::min(job->count, first + status_chunk);
        for (size_t i = first; i < end; ++i) folder_scan_status(job->scan, &job->entries[i]->found);
    }
}

static int status_helper(void* argument) {
    auto* pool = static_cast<StatusPool*>(argument);
    std::unique_lock<std::mutex> lock(pool->lock);
    for (;;) {
        StatusJob* job = nullptr;
        for (StatusJob* candidate : pool->jobs)
            if (candidate && candidate->next.load(std::memory_order_relaxed) < candidate->count) job = candidate;
        if (!job) {
            pool->work.wait(lock);
            continue;
        }
        ++job->helpers;
        lock.unlock();
        read_statuses(job);
        lock.lock();
        if (--job->helpers == 0) pool->helper_left.notify_all();
    }
}

// Started on the first large listing and kept for the life of the process; null when this machine
// has no core to spare or no thread could be made.
static StatusPool* status_pool() {
    static StatusPool* pool = [] {
        unsigned cores = std::thread::hardware_concurrency();
        int helpers = std::min<int>(most_status_helpers, cores > 1 ? static_cast<int>(cores) - 1 : 0);
        if (helpers == 0) return static_cast<StatusPool*>(nullptr);
        auto* made = new StatusPool{};
        for (int i = 0; i < helpers; ++i)
            if (start_detached_thread(status_helper, made)) ++made->helpers;
        return made;
    }();
    return pool && pool->helpers > 0 ? pool : nullptr;
}

// Listings reading statuses right now, in every worker. The helpers pay only for a listing that is
// alone: with several at once the workers keep the cores busy themselves, and handing entries to
// helpers and waiting for them cost more than it saved (with helpers for every large folder, 16
// clients got about a third fewer listings of 200 files a second; 1 client a fifth more).
static std::atomic<int> status_reads_under_way{0};

namespace {
struct StatusReadUnderWay {
    int others = status_reads_under_way.fetch_add(1, std::memory_order_relaxed);
    StatusReadUnderWay() = default;
    StatusReadUnderWay(const StatusReadUnderWay&) = delete;
    StatusReadUnderWay& operator=(const StatusReadUnderWay&) = delete;
    ~StatusReadUnderWay() { status_reads_under_way.fetch_sub(1, std::memory_order_relaxed); }
};
}  // namespace

static void read_all_statuses(const FolderScan* scan, NamedEntry** entries, size_t count) {
    StatusJob job{scan, entries, count, {0}, 0};
    StatusReadUnderWay under_way;
    StatusPool* pool = count >= shared_status_threshold && under_way.others == 0 ? status_pool() : nullptr;
    int slot = -1;
    if (pool) {
        std::lock_guard<std::mutex> guard(pool->lock);
        for (int i = 0; i < status_job_slots && slot < 0; ++i)
            if (!pool->jobs[i]) slot = i;
        if (slot >= 0) pool->jobs[slot] = &job;
    }
    if (slot >= 0) pool->work.notify_all();
    read_statuses(&job);
    if (slot < 0) return;
    // Every entry is taken; the job leaves the pool, and the helpers still at it are waited for.
    std::unique_lock<std::mutex> lock(pool->lock);
    pool->jobs[slot] = nullptr;
    pool->helper_left.wait(lock, [&] { return job.helpers == 0; });
}

// `buffer` carries the folder's records while it is read; nothing else is in it meanwhile. All
// names come first, then all statuses, then the rows, in the order the folder gave the names.
void collect_folder_entries(RequestArena* arena, EntryCollection* all, const char* folder_path,
                                   const char* uri, bool show_hidden, char* buffer, size_t capacity) {
    FolderScan scan;
    if (!folder_scan_open(&scan, folder_path, buffer, capacity)) return;
    bool at_root = std::strcmp(uri, "/") == 0;
    FolderEntry found;
    size_t name_bytes = 0;
    NamedEntry* first = nullptr;
    NamedEntry** link = &first;
    size_t count = 0;
    while (folder_scan_next(&scan, &found, &name_bytes)) {
        // The rows that are never shown are dropped before their status is read.
        if (found.name[0] == '.' && (name_bytes == 1 || (name_bytes == 2 && found.name[1] == '.' && at_root)))
            continue;
        if (!show_hidden && is_hidden_name(found.name, name_bytes, at_root)) continue;
        auto* named = static_cast<NamedEntry*>(arena_alloc(arena, sizeof(NamedEntry) + name_bytes + 1));
        if (!named) continue;
        auto* name = reinterpret_cast<char*>(named + 1);
        std::memcpy(name, found.name, name_bytes);
        named->found = found;
        named->found.name = name;
        named->name_bytes = name_bytes;
        *link = named;
        link = &named->next;
        ++count;
    }
    auto** entries = count ? static_cast<NamedEntry**>(arena_alloc(arena, sizeof(NamedEntry*) * count)) : nullptr;
    if (entries) {
        size_t i = 0;
        for (NamedEntry* e = first; e; e = e->next) entries[i++] = e;
        read_all_statuses(&scan, entries, count);
        for (i = 0; i < count; ++i) {
            const FolderEntry& f = entries[i]->found;
            ListingEntry* entry =
                new_entry(arena, f.name, entries[i]->name_bytes, f.is_folder, f.size, f.has_time, f.write_time);
            if (entry) add_entry(all, entry, f.is_folder);
        }
    }
    folder_scan_close(&scan);
}
