#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include <time.h>

struct ThreadHandle {
    std::shared_ptr<std::atomic<bool>> active;
};

static bool launch(int (*proc)(void*), void* argument, std::shared_ptr<std::atomic<bool>> active) {
    try {
        std::thread([proc, argument, active] {
            proc(argument);
            active->store(false, std::memory_order_release);
        }).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

ThreadHandle* start_thread(int (*proc)(void*), void* argument) {
    auto active = std::make_shared<std::atomic<bool>>(true);
    if (!launch(proc, argument, active)) return nullptr;
    return new ThreadHandle{std::move(active)};
}

bool start_detached_thread(int (*proc)(void*), void* argument) {
    return launch(proc, argument, std::make_shared<std::atomic<bool>>(true));
}

bool thread_is_active(const ThreadHandle* handle) {
    return handle && handle->active->load(std::memory_order_acquire);
}

void release_thread(ThreadHandle* handle) { delete handle; }

void sleep_ms(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

long long monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long long boot_clock_ms() {
    timespec now{};
    if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return monotonic_ms();
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
