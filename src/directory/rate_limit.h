// Counts of uses per key (a source address, a member, or both) in fixed windows of time: in the
// process's memory, or in the database when several processes share one (PostgreSQL), so that they
// hold one set of limits together.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class ConnectionPool;

class RateLimiter {
public:
    // `limit` uses per `window_seconds`; a limit of 0 allows everything.
    RateLimiter(int limit, int64_t window_seconds) : limit_(limit), window_(window_seconds) {}
    // Keeps the counts in the database of `pool` from now on, under keys that begin with `name`
    // (one name per limiter). When the database fails, the process's memory counts meanwhile.
    void share_through(ConnectionPool* pool, std::string name) {
        pool_ = pool;
        name_ = std::move(name);
    }
    // Counts one use; false (and nothing counted) when the key has used up its window.
    bool allow(const std::string& key, int64_t now);
    // True when the key has used up its window, without counting anything.
    bool exhausted(const std::string& key, int64_t now);
    // Counts one use without asking (a failed link).
    void record(const std::string& key, int64_t now);

    // The same for a source address alone (host byte order).
    bool allow(uint32_t address, int64_t now) { return allow(address_key(address), now); }
    bool exhausted(uint32_t address, int64_t now) { return exhausted(address_key(address), now); }
    void record(uint32_t address, int64_t now) { record(address_key(address), now); }
    static std::string address_key(uint32_t address);

private:
    // The count of the key's window after counting one more (`add`) or none; -1 when the database
    // failed.
    int64_t shared_count(const std::string& key, int64_t now, bool add);
    struct Window {
        int64_t start = 0;
        int count = 0;
    };
    Window& window_of(const std::string& key, int64_t now);

    int limit_;
    int64_t window_;
    ConnectionPool* pool_ = nullptr;
    std::string name_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
};
