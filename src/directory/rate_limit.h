// Counts of requests per source address in fixed windows of time, kept in memory by each process.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

class RateLimiter {
public:
    // `limit` uses per `window_seconds`; a limit of 0 allows everything.
    RateLimiter(int limit, int64_t window_seconds) : limit_(limit), window_(window_seconds) {}
    // Counts one use; false (and nothing counted) when the address has used up its window.
    bool allow(uint32_t address, int64_t now);
    // True when the address has used up its window, without counting anything.
    bool exhausted(uint32_t address, int64_t now);
    // Counts one use without asking (a failed link).
    void record(uint32_t address, int64_t now);

private:
    struct Window {
        int64_t start = 0;
        int count = 0;
    };
    Window& window_of(uint32_t address, int64_t now);

    int limit_;
    int64_t window_;
    std::mutex mutex_;
    std::unordered_map<uint32_t, Window> windows_;
};
