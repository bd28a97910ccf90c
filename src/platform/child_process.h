// Child processes on pipes, for running CGI programs: start one in a process group of its own,
// watch it, feed and drain its pipes without blocking, and end the whole group.
#pragma once

#include <cstddef>

#include "platform/socket_io.h"
#include "platform/threads.h"  // monotonic_ms

struct ChildProcess {
    int pid;     // also the id of its process group; 0 when no child runs
    int pidfd;   // readable once the child has ended; -1 when the kernel offers none
    int input;   // our end of the child's standard input (non-blocking); -1 once closed
    int output;  // our end of its standard output (non-blocking); -1 once closed
    bool reaped;
    int errors;  // our end of its standard error (non-blocking), apart from the answer; -1 once closed
};

// Starts argv[0] with the arguments argv (null-terminated) and exactly the environment envp, in the
// folder `folder`, as the leader of a new process group, with standard input from a pipe, standard
// output into another and standard error into a third, every other descriptor closed and every
// signal at its default.
// A program name without "/" is looked up in this process's PATH. Returns 1, or 0 with nothing
// left open when a pipe or the process cannot be created.
int child_process_start(const char* const* argv, const char* const* envp, const char* folder,
                        ChildProcess* child);
// 1 when `path` is a regular file that this user may execute, else 0.
int file_is_executable(const char* path);
// 1 once the child has ended (it stays unreaped, so its process group id cannot be reused), else 0.
int child_process_has_ended(const ChildProcess* child);
// Ends the child's whole process group: SIGTERM, up to grace_ms for the leader to end, then SIGKILL
// for whatever is left of the group; reaps the leader.
void child_process_terminate(ChildProcess* child, int grace_ms);
// Reaps the child (waiting for it if it still runs) and closes every descriptor that is still open.
void child_process_close(ChildProcess* child);

// Non-blocking pipe transfers: bytes moved, 0 at end of file (read), -1 on error (a write to a pipe
// whose reader has gone is an error, never a signal), -2 when the call would block.
long pipe_read(int fd, void* data, size_t n);
long pipe_write(int fd, const void* data, size_t n);
// Bytes a pipe can hold (its buffer size).
size_t pipe_capacity(int fd);
// Closes *fd when it is open and marks it closed.
void pipe_close(int* fd);

// One descriptor to wait on; negative fds are skipped.
struct WaitItem {
    int fd;
    bool want_read;
    bool want_write;
    bool readable;  // results: readable also covers end of file, hang-up and error
    bool writable;
};
// The client's socket as an item's fd (a request body that feeds the child).
int socket_wait_fd(Socket s);
// Waits until one of the items is ready or timeout_ms passes (negative: no limit); the number of
// ready items, 0 on time-out, -1 on error.
int wait_for_items(WaitItem* items, int count, int timeout_ms);
