// File status and sending a file's bytes to a socket.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/socket_io.h"

struct FileStatus {
    bool is_folder;
    uint64_t size;
    int64_t modified;  // last write, seconds since 1970 (UTC)
};

// True when `path` names something that exists (file, folder or other); fills *status if given.
bool file_status(const char* path, FileStatus* status);
// True when both paths exist and name the same file or folder (same device and inode).
bool same_file(const char* a, const char* b);
// True when the file can be opened for reading right now.
bool file_is_readable(const char* path);
constexpr uint64_t whole_file = UINT64_MAX;
// Sends the file with sendfile, as much per call as the kernel takes: its first `length` bytes, or
// the whole file (a folder is refused). Returns the bytes sent: 0 when it cannot be opened; fewer
// when the peer stops taking bytes or the file shrinks meanwhile (the body then simply ends). A
// caller that announced a length passes it: a file that grew since is not sent beyond it, and the
// status is not read a second time. `offset` starts the body further in (a range of the file).
uint64_t send_file_to_socket(Socket s, const char* path, uint64_t length = whole_file, uint64_t offset = 0);
// A file opened for sending parts of it without blocking (a body handed from one thread to another);
// `length` is what will be sent of it (for read-ahead). -1 when it cannot be opened for reading.
int open_file_for_sending(const char* path, uint64_t length);
void close_file_for_sending(int file);
// Sends up to `*left` bytes of the open file from `*offset` on a non-blocking socket, as many as the
// socket takes now, advancing both. Returns the bytes sent; would_block_send when the socket took
// none; -1 when the peer is gone or the file ended early (it was truncated meanwhile).
constexpr long would_block_send = -2;
long send_file_part_nowait(Socket s, int file, uint64_t* offset, uint64_t* left);
// Reads up to n bytes of the open file at `offset` (a body that is encrypted before it is sent);
// bytes read, fewer at the end of the file, -1 on error.
long read_file_part(int file, void* data, size_t n, uint64_t offset);

// A file kept open for appending, that still follows its path: before every write the path is
// looked up again, and the file is opened anew when the path names another file than the open one
// (moved, deleted or replaced by another program) or another path is given. So a log costs one
// lookup and one write per line instead of open, seek, status, write and close, and other programs
// may still move or delete it at any time.
struct AppendFile {
    int fd = -1;
    uint64_t device = 0, inode = 0;
    char path[4096] = {};
};
// Appends the n bytes (the file is created when missing; its folder is not) and returns how many of
// them reached the file: n on success, fewer when a write failed part of the way, so that a caller
// trying again sends only the rest. *opened tells whether the file could be opened.
size_t append_file_write(AppendFile* file, const char* path, const char* data, size_t n, bool* opened);
void append_file_close(AppendFile* file);
// Absolute path of the running program file; false when it cannot be told.
bool program_file_path(char* buffer, size_t capacity);
// Absolute form of an existing path (links resolved); false when it does not exist.
bool absolute_path(const char* path, char* buffer, size_t capacity);
