// Threads started with a plain procedure and argument, and whether they are still running.
#pragma once

struct ThreadHandle;

// Starts `proc(argument)` on a new thread; null when no thread could be made.
ThreadHandle* start_thread(int (*proc)(void* argument), void* argument);
// Starts a thread that nobody waits for; false when no thread could be made.
bool start_detached_thread(int (*proc)(void* argument), void* argument);
// True until the procedure has returned.
bool thread_is_active(const ThreadHandle* handle);
// Gives the handle up; the thread itself goes on until its procedure returns.
void release_thread(ThreadHandle* handle);
// Sleeps the calling thread.
void sleep_ms(int milliseconds);
// Milliseconds of a monotonic clock.
long long monotonic_ms();
// Milliseconds of a monotonic clock that goes on while the computer sleeps (suspend counts), for
// schedules that must keep pace with the wall clock of someone else, such as the directory service.
long long boot_clock_ms();
