/*
 * Keeps look-up results for a limited time in shards, each with its own mutex, so that threads
 * wait for each other only when their keys fall into the same shard. Results are copied in and out
 * under that lock, and no reference to an entry escapes.
 */
#include "directory/address_cache.h"

bool AddressCache::find(const std::string& key, CachedAddress* out) {
    if (lifetime_.count() == 0) return false;
    Shard& shard = shard_of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.entries.find(key);
    if (found == shard.entries.end()) return false;
    // An entry exactly as old as the lifetime is already stale.
    if (std::chrono::steady_clock::now() - found->second.fetched >= lifetime_) {
        shard.entries.erase(found);
        return false;
    }
    *out = found->second.value;
    return true;
}

void AddressCache::store(const std::string& key, const CachedAddress& entry) {
    if (lifetime_.count() == 0) return;
    Shard& shard = shard_of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    // Look-ups of made-up names are cached too; a flood of them empties the shard instead of
    // growing it without end.
    if (shard.entries.size() >= 8192) shard.entries.clear();
    shard.entries[key] = Entry{entry, std::chrono::steady_clock::now()};
}

void AddressCache::forget(const std::string& key) {
    if (lifetime_.count() == 0) return;
    Shard& shard = shard_of(key);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.entries.erase(key);
}
