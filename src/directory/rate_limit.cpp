#include "directory/rate_limit.h"

RateLimiter::Window& RateLimiter::window_of(const std::string& key, int64_t now) {
    // Forgetting the finished windows now and then keeps a flood of sources from growing the map
    // without end.
    if (windows_.size() > 100000) std::erase_if(windows_, [&](const auto& e) { return now - e.second.start >= window_; });
    Window& w = windows_[key];
    if (now - w.start >= window_) {
        w.start = now;
        w.count = 0;
    }
    return w;
}

bool RateLimiter::allow(const std::string& key, int64_t now) {
    if (limit_ == 0) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    Window& w = window_of(key, now);
    if (w.count >= limit_) return false;
    ++w.count;
    return true;
}

bool RateLimiter::exhausted(const std::string& key, int64_t now) {
    if (limit_ == 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    return window_of(key, now).count >= limit_;
}

void RateLimiter::record(const std::string& key, int64_t now) {
    if (limit_ == 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++window_of(key, now).count;
}
