#include "server/access_log.h"

#include <cstdio>
#include <cstring>

#include "core/http_dates.h"
#include "core/server_config.h"
#include "platform/auto_reset_event.h"
#include "platform/file_io.h"
#include "server/server_lifecycle.h"
#include "ui/message_hub.h"

static bool is_page(const RequestRecord* record) {
    return record->content_type && std::strcmp(record->content_type, "text/html") == 0;
}

// Appends text to a bounded buffer; the buffer stays terminated and never overflows.
struct LineBuilder {
    char* buffer;
    size_t capacity;
    size_t length;

    void raw(const char* text) {
        for (; *text; ++text) put(*text);
    }
    void value(const char* text) {
        static constexpr char hex[] = "0123456789abcdef";
        for (; text && *text; ++text) {
            auto byte = static_cast<unsigned char>(*text);
            if (byte < 32 || byte == 127) {
                put('\\');
                put('x');
                put(hex[byte >> 4]);
                put(hex[byte & 15]);
            } else {
                put(*text);
            }
        }
    }
    void put(char c) {
        if (length + 1 < capacity) buffer[length++] = c;
        buffer[length] = '\0';
    }
};

size_t format_log_line(const RequestRecord* record, bool add_referer, bool add_user_agent, char* buffer,
                       size_t capacity) {
    if (capacity == 0) return 0;
    LineBuilder line{buffer, capacity, 0};
    buffer[0] = '\0';
    char timestamp[100];
    char numbers[48];
    line.value(record->remote_host);
    line.raw(" - ");
    if (record->user && record->user[0]) {
        line.value(record->user);
        line.raw(" ");
    }
    line.raw("- [");
    line.raw(log_timestamp(timestamp));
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

// The log stays open between lines but follows its path (see AppendFile): each line still reaches
// the file with its own write, and a log that another program moved or deleted is created anew.
// Opening and closing it for every line was the largest part of a report's cost on the
// user-interface thread. Only that thread writes the log.
static AppendFile log_file;

static bool write_line(const char* path, const char* text, size_t length, bool* opened) {
    bool ok = append_file_write(&log_file, path, text, length, opened);
    // A failed write is retried once on a freshly opened file.
    if (!ok) append_file_close(&log_file);
    return ok;
}

void append_log_line(const RequestRecord* record) {
    const char* path = server_config.LogFilename;
    if (!path[0]) return;
    // Escaping may make each value up to four times longer than received.
    char text[16384];
    size_t length = format_log_line(record, server_config.AddReferer, server_config.AddUserAgent, text, sizeof text);
    bool opened = false;
    if (write_line(path, text, length, &opened) || !opened) return;
    write_line(path, text, length, &opened);
}

void record_request(Window* main_window, const RequestRecord* record) {
    if (!record) return;
    char number[11];
    bool page = is_page(record);
    if (page) {
        if (server_config.BeepOnPageRequest) beep();
        ++server_config.PageHits;
        set_control_text(main_window, control_page_hits, number_text(number, server_config.PageHits));
    }
    ClockText now = clock_text();
    std::snprintf(server_config.LastRequestDate, sizeof server_config.LastRequestDate, "%s", now.text);
    set_control_text(main_window, control_last_request, server_config.LastRequestDate);
    // The persistent counter keeps 32 bits and wraps; the record itself carries the full size.
    server_config.BytesSent += static_cast<uint32_t>(record->bytes_sent);
    set_control_text(main_window, control_bytes_sent, number_text(number, server_config.BytesSent));
    event_set(find_event("hitWS"));
    ++server_config.TotalHits;
    set_control_text(main_window, control_total_hits, number_text(number, server_config.TotalHits));
    if (!server_config.LogRequests || record->peer_address == 0) return;
    if (server_config.LogOnlyPages && !page) return;
    append_log_line(record);
}
