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
// True when the file can be opened for reading right now.
bool file_is_readable(const char* path);
// Sends the whole file with sendfile, in chunks of at most 32767 bytes. Returns the bytes sent: 0
// when it cannot be opened; fewer than its size when the peer stops taking bytes or the file
// shrinks meanwhile (the body then simply ends).
uint64_t send_file_to_socket(Socket s, const char* path);
// Absolute path of the running program file; false when it cannot be told.
bool program_file_path(char* buffer, size_t capacity);
// Absolute form of an existing path (links resolved); false when it does not exist.
bool absolute_path(const char* path, char* buffer, size_t capacity);
