#include "directory/rate_limit.h"

#include "directory/address_class.h"
#include "directory/database.h"

std::string RateLimiter::address_key(uint32_t address) { return "from " + format_ipv4(address); }

int64_t RateLimiter::shared_count(const std::string& key, int64_t now, bool add) {
    std::string error;
    auto connection = pool_->take(&error);
    if (!connection) return -1;
    std::vector<DbRow> rows;
    bool ok = add ? connection->run(Query::count_use, {db_text(name_ + key), db_integer(now), db_integer(window_)}, &rows,
                                    nullptr, &error)
                  : connection->run(Query::read_uses, {db_text(name_ + key), db_integer(now - window_)}, &rows, nullptr,
                                    &error);
    pool_->give_back(std::move(connection), ok);
    if (!ok) return -1;
    return rows.empty() ? 0 : rows[0][0].as_integer();
}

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
    // Shared counts are counted first and judged after: one statement, whatever the other
    // processes do meanwhile; a refused use counts too, within its window.
    if (pool_)
        if (int64_t used = shared_count(key, now, true); used >= 0) return used <= limit_;
    std::lock_guard<std::mutex> lock(mutex_);
    Window& w = window_of(key, now);
    if (w.count >= limit_) return false;
    ++w.count;
    return true;
}

bool RateLimiter::exhausted(const std::string& key, int64_t now) {
    if (limit_ == 0) return false;
    if (pool_)
        if (int64_t used = shared_count(key, now, false); used >= 0) return used >= limit_;
    std::lock_guard<std::mutex> lock(mutex_);
    return window_of(key, now).count >= limit_;
}

void RateLimiter::record(const std::string& key, int64_t now) {
    if (limit_ == 0) return;
    if (pool_ && shared_count(key, now, true) >= 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    ++window_of(key, now).count;
}
