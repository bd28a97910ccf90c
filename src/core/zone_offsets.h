// Local time for many instants at once (a listing's rows) without the C library's time-zone lock
// for each one.
#pragma once

#include <cstdint>

#include "platform/local_time.h"

// Forgets what this thread has learnt of the zone when the zone in force is no longer the one it
// was learnt in. Cheap (no lock): call it before each run of conversions.
void check_local_zone();

// `time` as local_calendar_time gives it. Each thread keeps the zone's offset at the whole hours it
// has met; a time whose hour has the same offset at both ends is converted by arithmetic (an offset
// change inside the hour would make the ends differ, and no zone has two changes that cancel out
// within one hour). Other times, the ones with an offset change in their hour and the ones the
// platform cannot convert, take local_calendar_time itself: false when it fails.
bool zone_local_calendar_time(int64_t time, CalendarTime* out);
