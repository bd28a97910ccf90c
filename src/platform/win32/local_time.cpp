#include "platform/local_time.h"

#include <windows.h>

#include <cstring>

// FILETIME counts 100 ns from 1601; this many seconds lie between 1601 and 1970.
static constexpr int64_t seconds_1601_to_1970 = 11644473600LL;

int64_t current_time() {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{{now.dwLowDateTime, now.dwHighDateTime}};
    return static_cast<int64_t>(ticks.QuadPart / 10000000ULL) - seconds_1601_to_1970;
}

bool local_calendar_time(int64_t time, CalendarTime* out) {
    if (time < -seconds_1601_to_1970) return false;
    ULARGE_INTEGER ticks;
    ticks.QuadPart = static_cast<ULONGLONG>(time + seconds_1601_to_1970) * 10000000ULL;
    FILETIME utc{ticks.LowPart, ticks.HighPart};
    SYSTEMTIME universal, local;
    // The zone's rules of that year, daylight saving included, as the system keeps them.
    if (!FileTimeToSystemTime(&utc, &universal) || !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
        return false;
    out->year = local.wYear;
    out->month = local.wMonth - 1;
    out->day = local.wDay;
    out->hour = local.wHour;
    out->minute = local.wMinute;
    out->second = local.wSecond;
    out->weekday = local.wDayOfWeek;
    return true;
}

int32_t local_standard_bias_seconds() {
    TIME_ZONE_INFORMATION zone;
    if (GetTimeZoneInformation(&zone) == TIME_ZONE_ID_INVALID) return 0;
    // Bias and StandardBias are minutes, UTC minus local.
    return static_cast<int32_t>((zone.Bias + zone.StandardBias) * 60);
}

void read_local_zone_identity(LocalZoneIdentity* out) {
    // The zone is the system's setting (the C library's TZ plays no part in the conversions
    // above): its key name and biases tell one zone from another.
    std::memset(out, 0, sizeof *out);
    DYNAMIC_TIME_ZONE_INFORMATION zone{};
    DWORD got = GetDynamicTimeZoneInformation(&zone);
    out->tz_set = got != TIME_ZONE_ID_INVALID;
    out->tz_fits = out->tz_set;
    int written = WideCharToMultiByte(CP_UTF8, 0, zone.TimeZoneKeyName, -1, out->tz, sizeof out->tz - 1, nullptr, nullptr);
    if (written <= 0) out->tz[0] = 0;
    out->standard_offset = zone.Bias + zone.StandardBias;
    out->daylight = static_cast<int>(zone.DaylightBias) * 1000 + (zone.DynamicDaylightTimeDisabled ? 1 : 0);
}

bool same_local_zone(const LocalZoneIdentity& a, const LocalZoneIdentity& b) {
    return a.tz_fits && b.tz_fits && a.tz_set == b.tz_set && std::strcmp(a.tz, b.tz) == 0 &&
           a.standard_offset == b.standard_offset && a.daylight == b.daylight;
}
