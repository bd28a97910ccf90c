#include "directory/access_log.h"

#include <cstdio>

#include "core/http_dates.h"
#include "directory/address_class.h"

// A value between quotes: bytes below 32 and 127 as \xNN, the quote and the backslash escaped, so
// that no client can add fields of its own or drive a terminal that shows the log.
static std::string escaped(const std::string& value) {
    if (value.empty()) return "-";
    std::string out;
    char code[5];
    for (unsigned char c : value) {
        if (c < 32 || c == 127) {
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string access_log_line(const AccessLine& line, bool combined, const char* timestamp) {
    std::string request = escaped(line.method + " " + line.target + " " + line.version);
    std::string text = format_ipv4(line.source) + " - - [" + timestamp + "] \"" + request + "\" " +
                       std::to_string(line.status) + " " + std::to_string(line.bytes);
    if (combined || !line.referer.empty() || !line.user_agent.empty())
        text += " \"" + escaped(line.referer) + "\" \"" + escaped(line.user_agent) + "\"";
    return text;
}

void AccessLog::write(const AccessLine& line) {
    char timestamp[100];
    if (combined_)
        zoned_log_timestamp(timestamp);
    else
        log_timestamp(timestamp);
    std::string text = access_log_line(line, combined_, timestamp) + "\n";
    std::lock_guard<std::mutex> lock(mutex_);
    bool opened = false;
    append_file_write(&file_, path_.c_str(), text.data(), text.size(), &opened);
}
