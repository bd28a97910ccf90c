// Additions to the end-to-end library for load tests: what the running program holds (descriptors,
// resident memory), the open-file limit, complete answers and the status of an access-log line.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/e2e.h"

namespace load_support {

struct ProcessUsage {
    long descriptors = 0;   // entries of /proc/PID/fd
    long resident_kib = 0;  // VmRSS
};
ProcessUsage process_usage(pid_t pid);

// Raises the soft limit of open files towards `wanted` (within the hard limit); the new soft limit.
// Children started afterwards inherit it.
long raise_open_file_limit(long wanted);

// The server closed the connection after the whole body (its Content-Length, when it sent one).
bool complete(const e2e::Answer& answer);

// The status code of an access-log line, or -1 when the line is not whole.
int log_line_status(const std::string& line);

}  // namespace load_support
