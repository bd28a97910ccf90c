#include "ui/console_backend.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace {

class ConsoleBackend final : public UiBackend {
public:
    void wake() override {
        std::lock_guard lock(mutex_);
        woken_ = true;
        changed_.notify_one();
    }

    int run_loop() override {
        std::unique_lock lock(mutex_);
        quit_ = false;
        while (!quit_) {
            changed_.wait(lock, [this] { return woken_ || quit_; });
            woken_ = false;
            lock.unlock();
            dispatch_pending_messages();
            lock.lock();
        }
        return code_;
    }

    void quit_loop(int code) override {
        std::lock_guard lock(mutex_);
        quit_ = true;
        code_ = code;
        changed_.notify_one();
    }

    int message_box(Window*, const char* text, const char* title, unsigned style) override {
        std::fprintf(stderr, "[%s] %s\n", title ? title : "", text ? text : "");
        return (style & MB_YESNO) ? IDNO : IDOK;
    }

    void beep() override {}

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool woken_ = false;
    bool quit_ = false;
    int code_ = 0;
};

}  // namespace

UiBackend* console_backend() {
    static ConsoleBackend backend;
    return &backend;
}
