/*
 * Reads a process's descriptor count and resident memory from /proc, raises the soft open-file
 * limit, and judges whether an answer or an access-log line is whole. The functions share no state
 * and can be called in any order.
 */
#include "support/load_support.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace load_support {

ProcessUsage process_usage(pid_t pid) {
    ProcessUsage usage;
    std::string fd_folder = "/proc/" + std::to_string(pid) + "/fd";
    // A process that has ended, or whose folder may not be read, leaves the count at 0.
    if (DIR* dir = opendir(fd_folder.c_str())) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') usage.descriptors++;
        closedir(dir);
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    // atol skips the blanks after the six characters of "VmRSS:" and stops at the unit.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) usage.resident_kib = std::atol(line.c_str() + 6);
    return usage;
}

long raise_open_file_limit(long wanted) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < rlim_t(wanted)) {
        // With a hard limit of 1024, a wanted 4096 becomes 1024.
        limit.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= rlim_t(wanted) ? rlim_t(wanted)
                                                                                             : limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back, so that the result is the limit in force even when setrlimit refused.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return long(limit.rlim_cur);
}

bool complete(const e2e::Answer& answer) {
    if (!answer.closed || answer.status == 0) return false;
    std::string length = answer.header("Content-Length");
    return length == "<none>" || std::strtoull(length.c_str(), nullptr, 10) == answer.body.size();
}

int log_line_status(const std::string& line) {
    // host - user - [time] "request line" STATUS BYTES ["referer" "agent"]
    size_t open_quote = line.find("] \"");
    if (open_quote == std::string::npos) return -1;
    size_t close_quote = line.find("\" ", open_quote + 3);
    if (close_quote == std::string::npos) return -1;
    int status = -1;
    unsigned long bytes = 0;
    // Both numbers must be there: a line cut off right after the status gives -1.
    return std::sscanf(line.c_str() + close_quote + 2, "%d %lu", &status, &bytes) == 2 ? status : -1;
}

}  // namespace load_support
