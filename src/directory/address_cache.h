// A short-lived memory of public-address look-ups, so that the redirects of a busy member do not
// each ask the database. A process forgets a member's entry itself whenever it links, unlinks or
// changes that member; changes made by another process sharing the database (or by the operator's
// commands) show after at most the cache's lifetime.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

struct CachedAddress {
    bool member = false;   // false: no member of that name
    std::string name;      // as the member wrote it
    bool disabled = false;
    bool linked = false;
    std::string address;
    int64_t port = 0;
    int64_t renewed_at = 0;
};

class AddressCache {
public:
    // Entries live `lifetime_ms`; 0 turns the cache off.
    explicit AddressCache(int lifetime_ms) : lifetime_(std::chrono::milliseconds(lifetime_ms)) {}
    bool find(const std::string& key, CachedAddress* out);
    void store(const std::string& key, const CachedAddress& entry);
    void forget(const std::string& key);

private:
    struct Entry {
        CachedAddress value;
        std::chrono::steady_clock::time_point fetched;
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_map<std::string, Entry> entries;
    };
    Shard& shard_of(const std::string& key) { return shards_[std::hash<std::string>{}(key) % shards_.size()]; }

    std::chrono::milliseconds lifetime_;
    std::array<Shard, 16> shards_;
};
