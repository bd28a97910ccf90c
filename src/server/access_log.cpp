#include "server/access_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/http_dates.h"
#include "core/server_config.h"
#include "platform/auto_reset_event.h"
#include "platform/file_io.h"
#include "server/secure_listener.h"
#include "server/status_block.h"
#include "ui/message_hub.h"

static bool is_page(const RequestRecord* record) {
    return record->content_type && std::strcmp(record->content_type, "text/html") == 0;
}

// Appends text to a bounded buffer; the buffer stays terminated and never overflows.
struct LineBuilder {
    char* buffer;
    size_t capacity;
    size_t length;
    bool full = false;  // nothing more fits

    void raw(const char* text) {
        for (; *text; ++text) put(*text);
    }
    void value(const char* text) {
        static constexpr char hex[] = "0123456789abcdef";
        for (; text && *text; ++text) {
            auto byte = static_cast<unsigned char>(*text);
            size_t need = byte < 32 || byte == 127 ? 4 : (byte == '"' || byte == '\\') ? 2 : 1;
            // An escape is written whole or not at all: half of one would escape what follows.
            if (length + need >= capacity) {
                full = true;
                return;
            }
            if (byte < 32 || byte == 127) {
                put('\\');
                put('x');
                put(hex[byte >> 4]);
                put(hex[byte & 15]);
            } else if (byte == '"' || byte == '\\') {
                // A quote would end the field early and let the client write fields of its own; a
                // backslash of its own would read like one of our escapes.
                put('\\');
                put(*text);
            } else {
                put(*text);
            }
        }
    }
    void put(char c) {
        if (full) return;
        if (length + 1 < capacity) buffer[length++] = c;
        buffer[length] = '\0';
    }
};

// The line for `record` stamped with `timestamp` (see format_log_line).
static size_t format_line(const RequestRecord* record, bool add_referer, bool add_user_agent, const char* timestamp,
                          char* buffer, size_t capacity) {
    if (capacity == 0) return 0;
    LineBuilder line{buffer, capacity, 0};
    buffer[0] = '\0';
    char numbers[48];
    line.value(record->remote_host);
    line.raw(" - ");
    if (record->user && record->user[0]) {
        line.value(record->user);
        line.raw(" ");
    }
    line.raw("- [");
    line.raw(timestamp);
    line.raw("] \"");
    line.value(record->request_line);
    std::snprintf(numbers, sizeof numbers, "\" %d %llu", record->status,
                  static_cast<unsigned long long>(record->bytes_sent));
    line.raw(numbers);
    if (add_referer) {
        line.raw(" \"");
        line.value(record->referer);
        line.raw("\"");
    }
    if (add_user_agent) {
        line.raw(" \"");
        line.value(record->user_agent);
        line.raw("\"");
    }
    // The line end always fits: the values give way to it.
    if (line.length + 1 >= capacity) line.length = capacity - 2;
    buffer[line.length++] = '\n';
    buffer[line.length] = '\0';
    return line.length;
}

// The combined format of log tools: host, "-", user or "-", [time with zone], "request", status,
// body bytes or "-", "referer", "user agent" (each "-" when absent). Values are escaped as in the
// program's own line, which the tools' "\"" and "\\" readings undo.
static size_t format_combined_line(const RequestRecord* record, const char* timestamp, char* buffer,
                                   size_t capacity) {
    if (capacity == 0) return 0;
    LineBuilder line{buffer, capacity, 0};
    buffer[0] = '\0';
    auto field = [&](const char* text) {
        if (text && text[0]) line.value(text);
        else line.raw("-");
    };
    char numbers[48];
    field(record->remote_host);
    line.raw(" - ");
    field(record->user);
    line.raw(" [");
    line.raw(timestamp);
    line.raw("] \"");
    line.value(record->request_line);
    if (record->bytes_sent) std::snprintf(numbers, sizeof numbers, "\" %d %llu \"", record->status,
                                          static_cast<unsigned long long>(record->bytes_sent));
    else std::snprintf(numbers, sizeof numbers, "\" %d - \"", record->status);
    line.raw(numbers);
    field(record->referer);
    line.raw("\" \"");
    field(record->user_agent);
    line.raw("\"");
    if (line.length + 1 >= capacity) line.length = capacity - 2;
    buffer[line.length++] = '\n';
    buffer[line.length] = '\0';
    return line.length;
}

size_t format_combined_log_line(const RequestRecord* record, char* buffer, size_t capacity) {
    char timestamp[100];
    return format_combined_line(record, zoned_log_timestamp(timestamp), buffer, capacity);
}

size_t format_log_line(const RequestRecord* record, bool add_referer, bool add_user_agent, char* buffer,
                       size_t capacity) {
    char timestamp[100];
    return format_line(record, add_referer, add_user_agent, log_timestamp(timestamp), buffer, capacity);
}

// The log stays open between writes but follows its path (see AppendFile): a log that another
// program moved or deleted is created anew. Opening and closing it for every line was the largest
// part of a report's cost on the user-interface thread. Only that thread writes the log.
static AppendFile log_file;

// Lines not yet written. Every write holds whole lines only, and what a batch of reports added is
// written before that batch is done, so a line is never torn and never waits for the next batch.
static struct {
    char text[128 * 1024];
    size_t length;
} pending_lines;

// True when the last write ended inside a line.
static bool log_line_torn = false;

// Escaping may make each value up to four times longer than received; a line is cut at this length.
static constexpr size_t max_line_length = 16384;

static AccessLogProblemHook log_problem_hook = nullptr;
// Set once a failure was told, until a write succeeds again: a failing log is told once, not per line.
static bool log_problem_told = false;

void set_access_log_problem_hook(AccessLogProblemHook hook) { log_problem_hook = hook; }

static void note_log_result(const char* path, bool written, int error) {
    if (written) {
        log_problem_told = false;
        return;
    }
    if (log_problem_told || !log_problem_hook) return;
    log_problem_told = true;
    log_problem_hook(path, std::strerror(error ? error : EIO));
}

// Set by set_access_log_echo: every line also goes to standard output.
static bool echo_lines = false;

void set_access_log_echo(bool echo) { echo_lines = echo; }

static void write_pending_lines() {
    size_t length = pending_lines.length;
    pending_lines.length = 0;
    const char* path = server_config.LogFilename;
    if (length && echo_lines) {
        std::fwrite(pending_lines.text, 1, length, stdout);
        std::fflush(stdout);
        // Lines only the echo asked for.
        if (!server_config.LogRequests) return;
    }
    if (length == 0 || !path[0]) return;
    // A write that failed is tried once more on a freshly opened file, from the first byte that did
    // not reach the file (sending the lines again from the start would log their head twice); after
    // that the rest is lost.
    // After lines that stopped inside a line (a full disk, the file-size limit) and were given up,
    // the next line starts on a line of its own instead of being glued onto the torn one.
    errno = 0;
    if (log_line_torn) {
        bool opened = false;
        if (append_file_write(&log_file, path, "\n", 1, &opened) != 1) {
            note_log_result(path, false, errno);
            append_file_close(&log_file);
            return;
        }
        log_line_torn = false;
    }
    size_t done = 0;
    for (int attempt = 0; attempt < 2 && done < length; ++attempt) {
        bool opened = false;
        size_t written = append_file_write(&log_file, path, pending_lines.text + done, length - done, &opened);
        done += written;
        if (written > 0) log_line_torn = pending_lines.text[done - 1] != '\n';
        if (done == length) break;
        int error = errno;
        append_file_close(&log_file);
        errno = error;
        if (!opened) break;
    }
    note_log_result(path, done == length, errno);
}

// The time stamp of the format the settings ask for.
static char* stamp_for_log(char* timestamp) {
    return server_config.CombinedLogFormat ? zoned_log_timestamp(timestamp) : log_timestamp(timestamp);
}

static void add_log_line(const RequestRecord* record, const char* timestamp) {
    if (!server_config.LogFilename[0] && !echo_lines) return;
    if (sizeof pending_lines.text - pending_lines.length < max_line_length) write_pending_lines();
    char* end = pending_lines.text + pending_lines.length;
    pending_lines.length += server_config.CombinedLogFormat
                                ? format_combined_line(record, timestamp, end, max_line_length)
                                : format_line(record, server_config.AddReferer, server_config.AddUserAgent, timestamp,
                                              end, max_line_length);
}

void append_log_line(const RequestRecord* record) {
    char timestamp[100];
    add_log_line(record, stamp_for_log(timestamp));
    write_pending_lines();
}

void record_requests(Window* main_window, const RequestRecord* const* records, size_t count) {
    bool counted = false, pages = false;
    char timestamp[100] = "";
    for (size_t i = 0; i < count; ++i) {
        const RequestRecord* record = records[i];
        if (!record) continue;
        counted = true;
        bool page = is_page(record);
        if (page) {
            if (server_config.BeepOnPageRequest) beep();
            ++server_config.PageHits;
            pages = true;
        }
        // The persistent counter keeps 32 bits and wraps; the record itself carries the full size.
        server_config.BytesSent += static_cast<uint32_t>(record->bytes_sent);
        ++server_config.TotalHits;
        // A request that could not be read has no peer in its record and no line.
        if ((!server_config.LogRequests && !echo_lines) || !record->remote_host || !record->remote_host[0]) continue;
        if (server_config.LogOnlyPages && !page) continue;
        // The reports of a batch arrived together: their lines share one time stamp.
        if (!timestamp[0]) stamp_for_log(timestamp);
        add_log_line(record, timestamp);
    }
    if (!counted) return;
    // Shown and signalled once per batch: nothing can draw in between, and the auto-reset event set
    // several times in a row is the same as set once.
    char number[11];
    if (pages) set_control_text(main_window, control_page_hits, number_text(number, server_config.PageHits));
    ClockText now = clock_text();
    std::snprintf(server_config.LastRequestDate, sizeof server_config.LastRequestDate, "%s", now.text);
    set_control_text(main_window, control_last_request, server_config.LastRequestDate);
    set_control_text(main_window, control_bytes_sent, number_text(number, server_config.BytesSent));
    event_set(find_event("hitWS"));
    set_control_text(main_window, control_total_hits, number_text(number, server_config.TotalHits));
    // The certificate may have changed since the start (a renewal, a refused order).
    if (server_config.ServeSecure) {
        char secure[320];
        secure_listener_status(secure, sizeof secure);
        set_control_text(main_window, control_secure_status, secure);
    }
    write_pending_lines();
}

void record_request(Window* main_window, const RequestRecord* record) {
    record_requests(main_window, &record, 1);
}

void reopen_access_log() { append_file_close(&log_file); }
