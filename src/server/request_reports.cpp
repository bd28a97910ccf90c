#include "server/request_reports.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "server/access_log.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

namespace {

// The queued reports, oldest first; the main window always takes them all. Each is one
// allocation: the record, followed by its texts.
struct ReportQueue {
    std::mutex mutex;
    RequestRecord* slots[request_report_capacity];
    size_t count = 0;
    size_t bytes = 0;
};

ReportQueue& queue() {
    static ReportQueue instance;
    return instance;
}

// Copies the record and every text it points to into one allocation of *size bytes; null when
// memory is out.
RequestRecord* copy_record(const RequestRecord& record, size_t* size) {
    const char* RequestRecord::*const texts[] = {&RequestRecord::remote_host, &RequestRecord::request_line,
                                                 &RequestRecord::uri,         &RequestRecord::content_type,
                                                 &RequestRecord::user,        &RequestRecord::user_agent,
                                                 &RequestRecord::referer};
    size_t lengths[sizeof texts / sizeof texts[0]];
    size_t total = sizeof(RequestRecord);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        const char* text = record.*texts[i];
        lengths[i] = text ? std::strlen(text) : 0;
        total += lengths[i] + 1;
    }
    *size = total;
    auto* copy = static_cast<RequestRecord*>(std::malloc(total));
    if (!copy) return nullptr;
    *copy = record;
    char* place = reinterpret_cast<char*>(copy + 1);
    for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
        const char* text = record.*texts[i];
        if (lengths[i]) std::memcpy(place, text, lengths[i]);
        place[lengths[i]] = '\0';
        copy->*texts[i] = place;
        place += lengths[i] + 1;
    }
    return copy;
}

}  // namespace

void report_request(Window* main_window, const RequestRecord& record) {
    if (!main_window) return;
    size_t size = 0;
    RequestRecord* copy = copy_record(record, &size);
    if (!copy) {
        send_message(main_window, WMU_REQUEST_DONE, reinterpret_cast<uintptr_t>(&record), 0);
        return;
    }
    ReportQueue& q = queue();
    for (;;) {
        bool was_empty = false;
        {
            std::lock_guard lock(q.mutex);
            if (q.count == 0 || (q.count < request_report_capacity && q.bytes + size <= request_report_byte_budget)) {
                was_empty = q.count == 0;
                q.slots[q.count++] = copy;
                q.bytes += size;
                copy = nullptr;
            }
        }
        if (!copy) {
            // Whoever fills an empty queue wakes the main window; the others join that batch.
            if (was_empty) post_message(main_window, WMU_REQUEST_DONE, 0, 0);
            return;
        }
        // Full: wait until the main window has drained, then try again.
        send_message(main_window, WMU_REQUEST_DONE, 0, 0);
    }
}

// Accepted minus closed connections not yet taken by the main window, and whether a message that
// will take them is on its way.
static std::atomic<int32_t> unshown_activity{0};
static std::atomic<bool> activity_posted{false};

void report_worker_activity(Window* main_window, bool busy) {
    if (!main_window) return;
    // Added before the flag is looked at: a handler that cleared the flag before this exchange
    // takes the change, or the exchange finds the flag clear and posts a new message.
    unshown_activity.fetch_add(busy ? 1 : -1);
    if (!activity_posted.exchange(true)) post_message(main_window, busy ? WMU_WORKER_BUSY : WMU_WORKER_IDLE, 1, 0);
}

int32_t take_worker_activity() {
    activity_posted.store(false);
    return unshown_activity.exchange(0);
}

size_t drain_request_reports(Window* main_window) {
    ReportQueue& q = queue();
    RequestRecord* batch[request_report_capacity];
    size_t count;
    {
        std::lock_guard lock(q.mutex);
        count = q.count;
        std::copy(q.slots, q.slots + count, batch);
        q.count = 0;
        q.bytes = 0;
    }
    if (count == 0) return 0;
    record_requests(main_window, batch, count);
    for (size_t i = 0; i < count; ++i) std::free(batch[i]);
    return count;
}
