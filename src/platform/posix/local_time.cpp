/*
 * Converts instants to local calendar fields and describes the process's time zone, relying on the
 * C library's zone state. A LocalZoneIdentity is a snapshot of that state, and same_local_zone
 * tells whether two snapshots match.
 */
#include "platform/local_time.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

int64_t current_time() { return static_cast<int64_t>(std::time(nullptr)); }

bool local_calendar_time(int64_t time, CalendarTime* out) {
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    if (!localtime_r(&t, &parts)) return false;
    out->year = static_cast<int64_t>(parts.tm_year) + 1900;
    // The month stays zero-based, so January is 0, while the year above is made whole: tm_year 124
    // gives 2024.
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
    for (time_t probe : {now, now + 183 * 86400, now - 183 * 86400}) {
        struct tm parts;
        // tm_gmtoff counts seconds east of UTC and the bias is its opposite: one hour east gives
        // -3600.
        if (localtime_r(&probe, &parts) && parts.tm_isdst <= 0)
            return static_cast<int32_t>(-parts.tm_gmtoff);
    }
    struct tm parts;
    // With no standard-time probe found, one hour of daylight saving is assumed: an offset of 7200
    // gives -7200 + 3600 = -3600.
    if (localtime_r(&now, &parts)) return static_cast<int32_t>(-parts.tm_gmtoff + 3600);
    return 0;
}

void read_local_zone_identity(LocalZoneIdentity* out) {
    const char* tz = std::getenv("TZ");
    size_t length = tz ? std::strlen(tz) : 0;
    out->tz_set = tz != nullptr;
    // A TZ too long for the buffer with its terminator is stored as empty, and the cleared flag
    // keeps same_local_zone from matching it.
    out->tz_fits = length < sizeof out->tz;
    size_t kept = out->tz_fits ? length : 0;
    if (kept > 0) std::memcpy(out->tz, tz, kept);
    out->tz[kept] = '\0';
    out->names[0] = tzname[0];
    out->names[1] = tzname[1];
    out->standard_offset = timezone;
    out->daylight = daylight;
}

bool same_local_zone(const LocalZoneIdentity& a, const LocalZoneIdentity& b) {
    return a.tz_fits && b.tz_fits && a.tz_set == b.tz_set && std::strcmp(a.tz, b.tz) == 0 &&
           a.names[0] == b.names[0] && a.names[1] == b.names[1] && a.standard_offset == b.standard_offset &&
           a.daylight == b.daylight;
}
