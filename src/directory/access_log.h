// The service's access log: one line per answered request, in the combined format that log tools
// read (the default) or in the program's own line, with the same escaping as the program's log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/file_io.h"

struct AccessLine {
    uint32_t source = 0;  // host byte order
    std::string method, target, version;
    int status = 0;
    uint64_t bytes = 0;
    std::string referer, user_agent;
};

// The line as written, without its line end: combined, or the program's own form (no zone, "-" for
// empty fields kept as the program writes them).
std::string access_log_line(const AccessLine& line, bool combined, const char* timestamp);

class AccessLog {
public:
    AccessLog(std::string path, bool combined) : path_(std::move(path)), combined_(combined) {}
    ~AccessLog() { append_file_close(&file_); }
    // Appends the line; the file is made when missing and followed when moved (log rotation).
    void write(const AccessLine& line);

private:
    std::string path_;
    bool combined_;
    std::mutex mutex_;
    AppendFile file_;
};
