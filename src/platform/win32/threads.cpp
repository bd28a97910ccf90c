/*
 * Starts threads, tracks them by handle and supplies the process's clocks. Both start functions go
 * through launch, which passes the procedure and its argument to the new thread in a heap block. A
 * ThreadHandle owns the system handle until release_thread, which neither stops the thread nor
 * waits for it.
 */
#include "platform/threads.h"

#include <windows.h>

#include <process.h>

struct ThreadHandle {
    HANDLE thread;
};

namespace {
struct Start {
    int (*proc)(void*);
    void* argument;
};
}  // namespace

// _beginthreadex, not CreateThread: the C runtime's per-thread state is set up and freed with it.
static unsigned __stdcall run(void* start) {
    // The new thread owns the block and frees it before the procedure runs, however long that
    // takes.
    Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    return static_cast<unsigned>(s.proc(s.argument));
}

static HANDLE launch(int (*proc)(void*), void* argument) {
    auto* start = new Start{proc, argument};
    auto handle = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, run, start, 0, nullptr));
    // No thread began, so run will never free the block.
    if (!handle) delete start;
    return handle;
}

ThreadHandle* start_thread(int (*proc)(void*), void* argument) {
    HANDLE thread = launch(proc, argument);
    return thread ? new ThreadHandle{thread} : nullptr;
}

bool start_detached_thread(int (*proc)(void*), void* argument) {
    HANDLE thread = launch(proc, argument);
    if (thread) CloseHandle(thread);
    return thread != nullptr;
}

bool thread_is_active(const ThreadHandle* handle) {
    // A thread's handle is signalled once it has ended; a zero wait only asks.
    return handle && WaitForSingleObject(handle->thread, 0) == WAIT_TIMEOUT;
}

void release_thread(ThreadHandle* handle) {
    if (!handle) return;
    CloseHandle(handle->thread);
    delete handle;
}

void sleep_ms(int milliseconds) { Sleep(milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0); }

long long monotonic_ms() {
    static const long long frequency = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return f.QuadPart;
    }();
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    // Whole seconds and the remainder are scaled apart so that the product cannot overflow early:
    // 25,000,000 ticks at 10,000,000 a second give 2000 + 500 ms.
    return now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency;
}

// GetTickCount64 goes on while the computer sleeps.
long long boot_clock_ms() { return static_cast<long long>(GetTickCount64()); }
