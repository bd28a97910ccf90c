// Handing finished requests from the workers to the user-interface thread in batches.
//
// A worker copies its RequestRecord (one allocation: the record and all its texts) into a bounded
// queue and goes on with its next connection; only a report that finds the queue empty posts
// WMU_REQUEST_DONE to the main window, so the user-interface thread wakes once per batch and not
// once per request. The main window's handler drains the whole queue: every report is counted and
// logged there, in the order the reports were queued. A full queue makes the worker wait for room
// by sending WMU_REQUEST_DONE (sent messages are delivered even while the user-interface thread sits
// in a stop, a start or a modal dialog), so nothing is dropped and memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/http_types.h"

struct Window;

// Reports the queue holds at most, and the bytes of their copies (a record carries the client's
// texts, which may be long); a report beyond either waits until the main window has drained. A
// report larger than the whole budget goes into an empty queue.
constexpr size_t request_report_capacity = 4096;
constexpr size_t request_report_byte_budget = 4u << 20;

// Worker: queues a copy of `record` for the main window; `record` may go away once this returns.
// Without a window nothing is reported. When no memory is left for the copy, the record is sent
// on its own (WMU_REQUEST_DONE with the record), so it is counted all the same.
void report_request(Window* main_window, const RequestRecord& record);

// Worker: a connection was accepted (busy) or closed (not busy). The changes are gathered, and
// WMU_WORKER_BUSY or WMU_WORKER_IDLE with wParam 1 is posted only when none is on its way already;
// its handler applies them all (take_worker_activity). Posting one message per change would wake
// the user-interface thread twice more for every request, and would let the messages pile up
// without bound whenever that thread is slower than the workers.
void report_worker_activity(Window* main_window, bool busy);
// User-interface thread, in that handler: the connections accepted minus those closed since the
// last call.
int32_t take_worker_activity();

// User-interface thread: counts, shows and logs every queued report (record_requests) and frees
// them; returns how many there were. Called by the handler of WMU_REQUEST_DONE, and by the stop and
// the shutdown sequence so that no queued report is lost when the server stops or the program ends.
size_t drain_request_reports(Window* main_window);
