// The per-thread zone table against the C library's own conversion, instant by instant, in zones
// with daylight saving, half-hour and odd offsets, across their changes of offset.
#include "core/zone_offsets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

void set_zone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

struct Restore {
    ~Restore() { set_zone("UTC0"); }
};

std::string text_of(const CalendarTime& t) {
    char text[96];
    std::snprintf(text, sizeof text, "%lld-%02d-%02d %02d:%02d:%02d wd%d", static_cast<long long>(t.year), t.month + 1,
                  t.day, t.hour, t.minute, t.second, t.weekday);
    return text;
}

// What localtime_r says, in the same fields; "unconvertible" when it cannot.
std::string expected_at(int64_t time) {
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    if (!localtime_r(&t, &parts)) return "unconvertible";
    CalendarTime c{static_cast<int64_t>(parts.tm_year) + 1900, parts.tm_mon, parts.tm_mday, parts.tm_hour,
                   parts.tm_min, parts.tm_sec, parts.tm_wday};
    return text_of(c);
}

std::string converted_at(int64_t time) {
    CalendarTime c;
    if (!zone_local_calendar_time(time, &c)) return "unconvertible";
    return text_of(c);
}

long offset_at(int64_t time) {
    time_t t = static_cast<time_t>(time);
    struct tm parts;
    return localtime_r(&t, &parts) ? parts.tm_gmtoff : 0;
}

// Every `step` seconds from `from` to `to`, and second by second for two hours around each change of
// offset met on the way. Returns the number of changes found, so a zone without any shows up.
int compare_range(int64_t from, int64_t to, int64_t step, int* mismatches) {
    int changes = 0;
    long previous = offset_at(from);
    for (int64_t t = from; t <= to; t += step) {
        if (*mismatches < 5 && converted_at(t) != expected_at(t)) {
            ADD_FAILURE() << "at " << t << ": " << converted_at(t) << " instead of " << expected_at(t);
            ++*mismatches;
        }
        long now = offset_at(t);
        if (now == previous) continue;
        previous = now;
        ++changes;
        for (int64_t s = t - step - 3600; s <= t + 3600 && *mismatches < 5; ++s) {
            if (converted_at(s) == expected_at(s)) continue;
            ADD_FAILURE() << "at " << s << ": " << converted_at(s) << " instead of " << expected_at(s);
            ++*mismatches;
        }
    }
    return changes;
}

constexpr int64_t year_2024 = 1704067200;
constexpr int64_t year_1916 = -1704067200;
constexpr int64_t two_years = 2 * 366 * 86400;

TEST(ZoneOffsets, AgreesWithTheLibraryAcrossChangesOfOffset) {
    Restore restore;
    struct Zone {
        const char* tz;
        int64_t from;
        int changes;  // in two years from `from`
    };
    const Zone zones[] = {
        {"Europe/Berlin", year_2024, 4},
        {"America/New_York", year_2024, 4},
        {"Australia/Lord_Howe", year_2024, 4},  // +10:30, and half an hour more in summer
        {"Asia/Kolkata", year_2024, 0},         // +5:30 all year
        {"Asia/Kathmandu", year_2024, 0},       // +5:45
        {"Europe/Berlin", year_1916, 4},        // the first summer times, and 1916's local mean time end
        {"America/Sao_Paulo", year_2024 - 6 * 366 * 86400, 3},  // its last summer times
        {"CET-1CEST,M3.5.0,M10.5.0/3", year_2024, 4},
        {"<+0130>-1:30<+0230>,M3.5.0,M10.5.0/3", year_2024, 4},
        {"UTC0", year_2024, 0},
    };
    for (const Zone& zone : zones) {
        SCOPED_TRACE(zone.tz);
        std::string file = std::string("/usr/share/zoneinfo/") + zone.tz;
        if (std::string(zone.tz).find(',') == std::string::npos && std::string(zone.tz) != "UTC0") {
            ASSERT_EQ(access(file.c_str(), R_OK), 0) << "time zone data missing: install tzdata";
        }
        set_zone(zone.tz);
        check_local_zone();
        int mismatches = 0;
        // An odd step, so the instants fall on every minute and second of the hour in turn.
        int changes = compare_range(zone.from, zone.from + two_years, 997, &mismatches);
        EXPECT_GE(changes, zone.changes);
        EXPECT_EQ(mismatches, 0);
    }
}

// Leap seconds are counted in the "right/" zones: 23:59:60 comes from the library, never from the table.
TEST(ZoneOffsets, LeapSecondsOfTheRightZones) {
    if (access("/usr/share/zoneinfo/right/Europe/Berlin", R_OK) != 0) GTEST_SKIP() << "no right/ zones here";
    Restore restore;
    set_zone("right/Europe/Berlin");
    check_local_zone();
    int mismatches = 0;
    // 2016-12-31 23:59:60 UTC, the last leap second so far, lies in this range.
    compare_range(1483228800 - 86400, 1483228800 + 86400 + 27, 1, &mismatches);
    EXPECT_EQ(mismatches, 0);
}

// What the table learnt in one zone is forgotten when the zone changes.
TEST(ZoneOffsets, AChangeOfZoneIsNoticed) {
    Restore restore;
    std::vector<int64_t> instants;
    for (int64_t t = year_2024; t < year_2024 + 86400 * 3; t += 1800 + 7) instants.push_back(t);
    for (const char* zone : {"Asia/Tokyo", "America/Los_Angeles", "Asia/Kolkata", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        set_zone(zone);
        check_local_zone();
        for (int64_t t : instants) ASSERT_EQ(converted_at(t), expected_at(t)) << t;
    }
}

// The edges of what the table takes, and times the library cannot convert at all.
TEST(ZoneOffsets, ExtremeTimesAreTheLibrarysOwn) {
    Restore restore;
    set_zone("Europe/Berlin");
    check_local_zone();
    const int64_t edge = int64_t{1} << 40;
    for (int64_t t : {int64_t{-62167219200}, int64_t{253402300799}, int64_t{-1}, int64_t{0}, edge - 1, edge,
                      -edge + 1, -edge, int64_t{67767976233532799}, int64_t{67767976233532800},
                      int64_t{INT64_MAX}, int64_t{INT64_MIN}}) {
        EXPECT_EQ(converted_at(t), expected_at(t)) << t;
    }
}

}  // namespace
