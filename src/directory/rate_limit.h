// Counts of uses per key (a source address, a member, or both) in fixed windows of time, kept in
// memory by each process.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

class RateLimiter {
public:
    // `limit` uses per `window_seconds`; a limit of 0 allows everything.
    RateLimiter(int limit, int64_t window_seconds) : limit_(limit), window_(window_seconds) {}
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
    static std::string address_key(uint32_t address) { return std::string(reinterpret_cast<const char*>(&address), 4); }

private:
    struct Window {
        int64_t start = 0;
        int count = 0;
    };
    Window& window_of(const std::string& key, int64_t now);

    int limit_;
    int64_t window_;
    std::mutex mutex_;
    std::unordered_map<std::string, Window> windows_;
};
