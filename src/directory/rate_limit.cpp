/*
 * Counts uses per source address in fixed windows. Unless the limit is 0, allow, exhausted and
 * record take mutex_ and go through window_of, which restarts a finished window before its count
 * is used. The reference it returns may be used only while the lock is held.
 */
#include "directory/rate_limit.h"

RateLimiter::Window& RateLimiter::window_of(uint32_t address, int64_t now) {
    // Forgetting the finished windows now and then keeps a flood of sources from growing the map
    // without end.
    if (windows_.size() > 100000) std::erase_if(windows_, [&](const auto& e) { return now - e.second.start >= window_; });
    Window& w = windows_[address];
    // With a window of 60 begun at 100, time 159 still belongs to it and 160 begins a new one.
    if (now - w.start >= window_) {
        w.start = now;
        w.count = 0;
    }
    return w;
}

bool RateLimiter::allow(uint32_t address, int64_t now) {
    if (limit_ == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    Window& w = window_of(address, now);
    if (w.count >= limit_) return false;
    ++w.count;
    return true;
}

bool RateLimiter::exhausted(uint32_t address, int64_t now) {
    if (limit_ == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return window_of(address, now).count >= limit_;
}

void RateLimiter::record(uint32_t address, int64_t now) {
    if (limit_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++window_of(address, now).count;
}
