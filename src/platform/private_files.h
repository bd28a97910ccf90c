// Files that only the program's own user may read: secrets such as a service key, and a database
// with its companion files.
#pragma once

#include <cstddef>

// Creates `path` exclusively with mode 0600 from its first moment (it must not exist yet), writes
// the n bytes and flushes them to the disk. False when the file exists or cannot be made or
// written; *error_number receives the system's error, and a file left half-written is removed.
bool create_private_file(const char* path, const void* data, size_t n, int* error_number);
// Every file the process makes from now on is open to its own user only (the creation mask), so
// that files made by libraries (a database's journal) are as private as the database. Call once
// at start, before other threads.
void make_new_files_private();
