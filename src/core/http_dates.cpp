#include "core/http_dates.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/local_time.h"

const char* const weekday_names[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t days_from_civil(int64_t year, int month, int day) {
    year -= month <= 2;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t year_of_era = year - era * 400;
    const int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

static void civil_from_days(int64_t days, CalendarTime* out) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t day_of_era = days - era * 146097;
    const int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const int64_t mp = (5 * day_of_year + 2) / 153;
    out->day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    out->month = month - 1;
    out->year = year_of_era + era * 400 + (month <= 2);
}

void utc_calendar_time(int64_t time, CalendarTime* out) {
    int64_t days = time / 86400;
    int64_t seconds = time % 86400;
    if (seconds < 0) {
        seconds += 86400;
        days -= 1;
    }
    civil_from_days(days, out);
    out->hour = static_cast<int>(seconds / 3600);
    out->minute = static_cast<int>(seconds / 60 % 60);
    out->second = static_cast<int>(seconds % 60);
    // 1970-01-01 was a Thursday.
    out->weekday = static_cast<int>(((days % 7) + 11) % 7);
}

// Formats into room of the widest possible text, then keeps what fits the caller's capacity.
template <typename... Arguments>
static void format_bounded(char* buffer, size_t capacity, const char* format, Arguments... arguments) {
    char text[128];
    int length = std::snprintf(text, sizeof text, format, arguments...);
    size_t n = length < 0 ? 0 : static_cast<size_t>(length);
    if (n > sizeof text - 1) n = sizeof text - 1;
    if (n > capacity - 1) n = capacity - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

char* format_http_date(char* buffer, int64_t time) {
    if (time == 0) time = current_time();
    CalendarTime t;
    utc_calendar_time(time, &t);
    format_bounded(buffer, 30, "%s, %02d %s %lld %02d:%02d:%02d GMT", weekday_names[t.weekday], t.day,
                   month_names[t.month], static_cast<long long>(t.year), t.hour, t.minute, t.second);
    return buffer;
}

// Reads the next token of `*rest`: skips a run of delimiters, takes everything up to the next
// delimiter or the end, and consumes the one delimiter that ended it. False when nothing is left.
static bool next_token(std::string_view* rest, std::string_view delimiters, std::string_view* token) {
    size_t start = rest->find_first_not_of(delimiters);
    if (start == std::string_view::npos) {
        *rest = {};
        return false;
    }
    size_t end = rest->find_first_of(delimiters, start);
    if (end == std::string_view::npos) {
        *token = rest->substr(start);
        *rest = {};
    } else {
        *token = rest->substr(start, end - start);
        *rest = rest->substr(end + 1);
    }
    return true;
}

// Leading white space, a sign and digits, as the C library reads an int; saturates instead of
// overflowing, so absurd digit runs still land outside the accepted years.
static int token_number(std::string_view token) {
    size_t i = 0;
    while (i < token.size() && (token[i] == ' ' || (token[i] >= '\t' && token[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) negative = token[i++] == '-';
    int64_t value = 0;
    for (; i < token.size() && token[i] >= '0' && token[i] <= '9'; ++i) {
        value = value * 10 + (token[i] - '0');
        if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;
    }
    if (negative) value = -value;
    if (value > INT_MAX) value = INT_MAX;
    return static_cast<int>(value);
}

static int month_number(std::string_view token) {
    for (int m = 0; m < 12; ++m) {
        if (token.size() != 3) break;
        bool same = true;
        for (int i = 0; i < 3; ++i) {
            char c = token[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            char n = month_names[m][i];
            if (n >= 'A' && n <= 'Z') n = static_cast<char>(n - 'A' + 'a');
            if (c != n) same = false;
        }
        if (same) return m;
    }
    return 0;
}

struct DateFields {
    int second, minute, hour, day, month, year;  // year counted from 1900, month 0 = January
    bool unusable;
};

static void read_clock(std::string_view* rest, DateFields* f) {
    std::string_view token;
    if (!next_token(rest, " :", &token)) return;
    f->hour = token_number(token);
    if (!next_token(rest, ":", &token)) return;
    f->minute = token_number(token);
    if (!next_token(rest, " ", &token)) return;
    f->second = token_number(token);
}

static void read_date_fields(std::string_view rest, DateFields* f) {
    std::string_view token;
    if (!next_token(&rest, " ", &token)) return;  // the weekday, never used
    std::string_view second_token;
    if (!next_token(&rest, " ", &second_token)) return;
    if (second_token[0] >= '0' && second_token[0] <= '9') {
        if (second_token.size() <= 2) {
            f->day = token_number(second_token);
            if (!next_token(&rest, " ", &token)) return;
            f->month = month_number(token);
            if (!next_token(&rest, " ", &token)) return;
            f->year = token_number(token);
            if (f->year > 0) f->year -= 1900;
        } else {
            size_t first_hyphen = second_token.find('-');
            f->day = token_number(second_token.substr(0, first_hyphen));
            if (first_hyphen == std::string_view::npos) return;
            std::string_view month_and_year = second_token.substr(first_hyphen + 1);
            size_t second_hyphen = month_and_year.find('-');
            if (second_hyphen == std::string_view::npos) return;
            f->month = month_number(month_and_year.substr(0, second_hyphen));
            f->year = token_number(month_and_year.substr(second_hyphen + 1));
            // This form's year counts from 1900, so a full year such as 1994 names year 3894. With
            // 32-bit times that was out of range and gave -1; it still does, rather than reading
            // as a date so far ahead that every file would count as unmodified.
            if (f->year >= 1900) f->unusable = true;
        }
        read_clock(&rest, f);
        return;
    }
    f->month = month_number(second_token);
    if (!next_token(&rest, " ", &token)) return;
    f->day = token_number(token);
    if (!next_token(&rest, " :", &token)) return;
    f->hour = token_number(token);
    if (!next_token(&rest, ":", &token)) return;
    f->minute = token_number(token);
    if (!next_token(&rest, " ", &token)) return;
    f->second = token_number(token);
    if (!next_token(&rest, " ", &token)) return;
    f->year = token_number(token);
    if (f->year > 1900) f->year -= 1900;
}

int64_t parse_http_date(const char* text) {
    if (!text) return -1;
    DateFields f{};
    read_date_fields(text, &f);
    if (f.unusable) return -1;
    // Out-of-range fields carry over as a calendar conversion does (day 0 is the last day of the
    // previous month, 60 seconds are the next minute). The day count is 64-bit, so years past 2038
    // are ordinary; the last accepted year is 9999, the last the four-digit date forms can name.
    int64_t days = days_from_civil(1900 + static_cast<int64_t>(f.year), f.month + 1, 1) + f.day - 1;
    int64_t seconds = days * 86400 + static_cast<int64_t>(f.hour) * 3600 +
                      static_cast<int64_t>(f.minute) * 60 + f.second;
    static const int64_t end_of_year_9999 = days_from_civil(10000, 1, 1) * 86400;
    if (seconds < 0 || seconds >= end_of_year_9999) return -1;
    int64_t result = seconds + standard_bias_seconds();
    return result < 0 ? -1 : result;
}

static CalendarTime local_or_utc(int64_t time) {
    CalendarTime t;
    if (!local_calendar_time(time, &t)) utc_calendar_time(time, &t);
    return t;
}

ClockText clock_text_at(int64_t time) {
    CalendarTime t = local_or_utc(time);
    ClockText clock{};
    format_bounded(clock.text, sizeof clock.text, "%s %s %02d %02d:%02d:%02d %04lld",
                   weekday_names[t.weekday], month_names[t.month], t.day, t.hour, t.minute, t.second,
                   static_cast<long long>(t.year));
    return clock;
}

ClockText clock_text() { return clock_text_at(current_time()); }

char* number_text(char* buffer, uint32_t value) {
    format_bounded(buffer, 11, "%lu", static_cast<unsigned long>(value));
    return buffer;
}

char* log_timestamp_at(char* buffer, int64_t time) {
    CalendarTime t = local_or_utc(time);
    format_bounded(buffer, 100, "%02d/%s/%04lld:%02d:%02d:%02d", t.day, month_names[t.month],
                   static_cast<long long>(t.year), t.hour, t.minute, t.second);
    return buffer;
}

char* log_timestamp(char* buffer) { return log_timestamp_at(buffer, current_time()); }

char* zoned_log_timestamp_at(char* buffer, int64_t time) {
    CalendarTime t = local_or_utc(time);
    // The zone's offset at that instant is what the local clock shows minus the UTC time.
    int64_t local = days_from_civil(t.year, t.month + 1, t.day) * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
    int64_t offset_minutes = (local - time) / 60;
    char sign = offset_minutes < 0 ? '-' : '+';
    if (offset_minutes < 0) offset_minutes = -offset_minutes;
    format_bounded(buffer, 100, "%02d/%s/%04lld:%02d:%02d:%02d %c%02lld%02lld", t.day, month_names[t.month],
                   static_cast<long long>(t.year), t.hour, t.minute, t.second, sign,
                   static_cast<long long>(offset_minutes / 60), static_cast<long long>(offset_minutes % 60));
    return buffer;
}

char* zoned_log_timestamp(char* buffer) { return zoned_log_timestamp_at(buffer, current_time()); }

int32_t standard_bias_seconds() {
    static const int32_t bias = local_standard_bias_seconds();
    return bias;
}
