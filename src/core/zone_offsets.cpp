#include "core/zone_offsets.h"

#include "core/http_dates.h"

static constexpr int64_t span_seconds = 3600;
static constexpr int table_size = 256;  // whole hours kept per thread, direct-mapped
// Far beyond any four-digit year, and small enough that no sum below can overflow.
static constexpr int64_t fast_limit = int64_t{1} << 40;

struct HourOffset {
    int64_t hour;    // the boundary hour * span_seconds
    int32_t offset;  // local minus UTC at that instant, in seconds
    uint32_t epoch;  // valid when equal to the table's epoch
};

// One per thread, so lookups take no lock. Epoch 0 marks a table never checked against the zone.
struct ZoneTable {
    uint32_t epoch;
    LocalZoneIdentity zone;
    HourOffset hours[table_size];
};

static thread_local ZoneTable table;

void check_local_zone() {
    LocalZoneIdentity now;
    read_local_zone_identity(&now);
    if (table.epoch != 0 && same_local_zone(now, table.zone)) return;
    table.zone = now;
    // A new epoch forgets every entry at once; 0 stays reserved for "never checked".
    if (++table.epoch == 0) table.epoch = 1;
}

// Local minus UTC at `time`, taken from the platform's own broken-down time so that whatever it
// counts (a leap second included) is in it.
static bool platform_offset(int64_t time, int32_t* offset) {
    CalendarTime t;
    if (!local_calendar_time(time, &t)) return false;
    if (t.year < -(int64_t{1} << 30) || t.year > (int64_t{1} << 30)) return false;
    int64_t local = days_from_civil(t.year, t.month + 1, t.day) * 86400 + int64_t{t.hour} * 3600 +
                    int64_t{t.minute} * 60 + t.second;
    int64_t difference = local - time;
    if (difference < -(int64_t{1} << 30) || difference > (int64_t{1} << 30)) return false;
    *offset = static_cast<int32_t>(difference);
    return true;
}

static bool offset_at_hour(int64_t hour, int32_t* offset) {
    HourOffset& slot = table.hours[static_cast<uint64_t>(hour) % table_size];
    if (slot.epoch == table.epoch && slot.hour == hour) {
        *offset = slot.offset;
        return true;
    }
    if (!platform_offset(hour * span_seconds, offset)) return false;
    slot = {hour, *offset, table.epoch};
    return true;
}

bool zone_local_calendar_time(int64_t time, CalendarTime* out) {
    if (table.epoch == 0) check_local_zone();
    if (time > -fast_limit && time < fast_limit) {
        int64_t hour = time >= 0 ? time / span_seconds : -((-time + span_seconds - 1) / span_seconds);
        int32_t start = 0, end = 0;
        if (offset_at_hour(hour, &start) && offset_at_hour(hour + 1, &end) && start == end) {
            utc_calendar_time(time + start, out);
            return true;
        }
    }
    return local_calendar_time(time, out);
}
