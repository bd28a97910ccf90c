// The clock and the machine's time zone, broken down without shared buffers.
#pragma once

#include <cstdint>

// A broken-down instant. month 0 = January, weekday 0 = Sunday, year in full (1999).
struct CalendarTime {
    int64_t year;
    int month, day, hour, minute, second, weekday;
};

// Seconds since 1 January 1970 00:00:00 UTC.
int64_t current_time();
// `time` as local time, daylight saving included; false when the platform cannot break it down.
bool local_calendar_time(int64_t time, CalendarTime* out);
// UTC minus local standard time, in seconds; daylight saving is not part of it.
int32_t local_standard_bias_seconds();

// What decides the C library's local time: the TZ text and the zone names and standard offset it
// made of it. The library re-reads the zone only when TZ changes (and then only when asked to),
// so while two readings are equal, local_calendar_time converts alike.
struct LocalZoneIdentity {
    char tz[128];  // TZ as set, "" when unset
    bool tz_set;
    bool tz_fits;  // false when TZ is longer than `tz`: such a zone is never taken as known
    const void* names[2];
    long standard_offset;
    int daylight;
};
void read_local_zone_identity(LocalZoneIdentity* out);
bool same_local_zone(const LocalZoneIdentity& a, const LocalZoneIdentity& b);
