#include "platform/local_time.h"

#include <ctime>
#include <initializer_list>

int64_t current_time() { return static_cast<int64_t>(std::time(nullptr)); }

bool local_calendar_time(int64_t time, CalendarTime* out) {
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    if (!localtime_r(&t, &parts)) return false;
    out->year = static_cast<int64_t>(parts.tm_year) + 1900;
    out->month = parts.tm_mon;
    out->day = parts.tm_mday;
    out->hour = parts.tm_hour;
    out->minute = parts.tm_min;
    out->second = parts.tm_sec;
    out->weekday = parts.tm_wday;
    return true;
}

int32_t local_standard_bias_seconds() {
    // The offset of an instant outside daylight saving is the standard one. Half a year apart, one
    // of two instants always is (both are where the zone has no daylight saving at all).
    time_t now = std::time(nullptr);
    // In a zone one hour east of UTC with summer time, a July start is skipped (tm_isdst 1); the
    // probe 183 days later falls in January, where tm_gmtoff is 3600 and the result -3600.
    for (time_t probe : {now, now + 183 * 86400, now - 183 * 86400}) {
        struct tm parts;
        if (localtime_r(&probe, &parts) && parts.tm_isdst <= 0)
            return static_cast<int32_t>(-parts.tm_gmtoff);
    }
    struct tm parts;
    if (localtime_r(&now, &parts)) return static_cast<int32_t>(-parts.tm_gmtoff + 3600);
    return 0;
}
