// Counting and logging the requests that the workers report (user-interface thread only).
#pragma once

#include <cstddef>

#include "server/http_types.h"

struct Window;

// Handler of WMU_REQUEST_DONE: counters, status display, hit event, beep and log line.
void record_request(Window* main_window, const RequestRecord* record);
// Appends the record's line to LogFilename in one write (one retry on a freshly opened file); the
// file stays open between lines but is opened anew whenever its path names another file.
void append_log_line(const RequestRecord* record);
// Formats the record's log line (with its line end) into `buffer`; the length. Bytes below 32 and
// byte 127 inside the values are written as \xNN, so the log cannot carry terminal controls.
size_t format_log_line(const RequestRecord* record, bool add_referer, bool add_user_agent, char* buffer,
                       size_t capacity);
