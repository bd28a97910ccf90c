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
