// Counting and logging the requests that the workers report (user-interface thread only).
#pragma once

#include <cstddef>

#include "server/http_types.h"

struct Window;

// Counts a batch of reported requests (null entries are skipped): counters, beep and log line for
// each, then the status display and the hit event once. The batch's log lines go to LogFilename in
// as few writes as fit (each write holds whole lines; one retry on a freshly opened file); the file
// stays open between writes but is opened anew whenever its path names another file.
void record_requests(Window* main_window, const RequestRecord* const* records, size_t count);
// The same for one request (nothing for a null record).
void record_request(Window* main_window, const RequestRecord* record);
// Appends the record's line to LogFilename in one write, as record_requests does.
void append_log_line(const RequestRecord* record);
// Formats the record's log line (with its line end) into `buffer`; the length. Bytes below 32 and
// byte 127 inside the values are written as \xNN, so the log cannot carry terminal controls.
size_t format_log_line(const RequestRecord* record, bool add_referer, bool add_user_agent, char* buffer,
                       size_t capacity);
// The record's line in the combined format of log tools (CombinedLogFormat), with the same escapes.
size_t format_combined_log_line(const RequestRecord* record, char* buffer, size_t capacity);
// Closes the log file, so that the next line opens LogFilename afresh (SIGUSR1 after a rotation).
void reopen_access_log();
// With echo on, every line is also written to standard output (--log-requests), even while
// LogRequests is off. User-interface thread.
void set_access_log_echo(bool echo);
// Told once when lines cannot be written to LogFilename (with the system's reason), and again only
// after a write has succeeded since. User-interface thread.
using AccessLogProblemHook = void (*)(const char* path, const char* reason);
void set_access_log_problem_hook(AccessLogProblemHook hook);
