// HTTP dates, clock texts and counter texts. Every routine keeps its state local to the call.
#pragma once

#include <cstdint>

#include "platform/local_time.h"

extern const char* const weekday_names[7];
extern const char* const month_names[12];

// Writes the HTTP date of `time` (0: now) as "Sun, 06 Nov 1994 08:49:37 GMT"; buffer >= 30 bytes.
char* format_http_date(char* buffer, int64_t time);
// Reads the three HTTP date forms; the instant read as local standard time (UTC + standard bias),
// or -1 when the fields do not form a time at or after 1970.
int64_t parse_http_date(const char* text);

struct ClockText {
    char text[25];
};
// The current local time as 'Fri Dec 03 17:05:09 1999' (24 characters).
ClockText clock_text();
// The same text for a given time (seconds since 1970, UTC).
ClockText clock_text_at(int64_t time);
// Decimal text of an unsigned 32-bit value; buffer >= 11 bytes.
char* number_text(char* buffer, uint32_t value);
// The current local time as '03/Dec/1999:17:05:09'; buffer >= 100 bytes.
char* log_timestamp(char* buffer);
// The same text for a given time.
char* log_timestamp_at(char* buffer, int64_t time);
// The same with the zone's offset from UTC at that instant, as the combined log format writes it:
// "06/Nov/1994:09:49:37 +0100" (100 bytes).
char* zoned_log_timestamp(char* buffer);
char* zoned_log_timestamp_at(char* buffer, int64_t time);
// UTC minus local standard time, in seconds (daylight saving not included); read from the
// machine's time zone once per process.
int32_t standard_bias_seconds();

// Days from 1970-01-01 to `day` of `month` (1-12) of `year`, proleptic Gregorian calendar, exact for
// any year a 64-bit count can hold.
int64_t days_from_civil(int64_t year, int month, int day);
// `time` broken down as UTC (no zone, no platform calendar).
void utc_calendar_time(int64_t time, CalendarTime* out);
