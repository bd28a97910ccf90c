#include "core/http_dates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "platform/local_time.h"

// Parse results are the UTC instant plus the standard bias; the table holds the UTC instant, or -1.
TEST(HttpDates, ParsesTheThreeFormsAndTheirMisreadings) {
    struct Case {
        const char* text;
        int64_t utc;
    };
    const Case cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
        {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
        {"Sun Nov  6 08:49:37 1994", 784111777},
        {"Sun, 06 nov 1994 08:49:37 GMT", 784111777},
        {"Sun,   06   NOV   1994   08:49:37   GMT", 784111777},
        {"Sun, 06 Nov 1994 08:49:37 GMT; length=1234", 784111777},
        {"Sun, 06 Xyz 1994 08:49:37 GMT", 757846177},  // an unknown month is January
        {"Sun, 06 Nov 1994", 784080000},               // no clock: midnight
        {"Sun, 00 Dec 1994 00:00:60 GMT", 786153660},  // day 0 and second 60 carry over
        {"Tue, 29 Feb 2000 12:00:00 GMT", 951825600},
        // Past January 2038, where a 32-bit time ends.
        {"Tue, 19 Jan 2038 03:14:08 GMT", 2147483648},
        {"Fri, 01 Jan 2100 00:00:00 GMT", 4102444800},
        // The second form's year counts from 1900: 138 is 2038, and a four-digit year is refused.
        {"Wednesday, 19-Jan-138 03:14:08 GMT", 2147483648},
        {"Sunday, 06-Nov-1994 08:49:37 GMT", -1},
        {"", -1},
        {"Sunday", -1},
        {"Sun,", -1},
        {"Sun, 06 Nov 1969 08:49:37 GMT", -1},
        {"Fri, 31 Dec 10000 23:59:59 GMT", -1},
        // Without the weekday the first word is still skipped: read as the third form, year 1900.
        {"06 Nov 1994 08:49:37 GMT", -1},
        // A two-digit year in the first form is year 94.
        {"Sun, 06 Nov 94 08:49:37 GMT", -1},
        {"Sunday, 06Nov94 08:49:37 GMT", -1},
        {"Sun, 99999999999999999999 Nov 1994", -1},
        {"Sun, 06 Nov 99999999999999999999 08:49:37 GMT", -1},
    };
    const int64_t bias = standard_bias_seconds();
    for (const Case& c : cases) {
        int64_t expected = c.utc < 0 || c.utc + bias < 0 ? -1 : c.utc + bias;
        EXPECT_EQ(parse_http_date(c.text), expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(parse_http_date(nullptr), -1);
}

TEST(HttpDates, FormatsAndReadsBackEveryKindOfDay) {
    char buffer[30];
    EXPECT_STREQ(format_http_date(buffer, 784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_STREQ(format_http_date(buffer, 2147483648), "Tue, 19 Jan 2038 03:14:08 GMT");
    EXPECT_STREQ(format_http_date(buffer, 4102444800), "Fri, 01 Jan 2100 00:00:00 GMT");
    EXPECT_STREQ(format_http_date(buffer, 951825600), "Tue, 29 Feb 2000 12:00:00 GMT");
    EXPECT_STREQ(format_http_date(buffer, -1), "Wed, 31 Dec 1969 23:59:59 GMT");

    const int64_t bias = standard_bias_seconds();
    // Steps of a prime number of seconds visit every weekday, month, leap day and clock field.
    for (int64_t t = 86400; t < 8'000'000'000; t += 7'777'777) {
        format_http_date(buffer, t);
        ASSERT_EQ(std::string(buffer).size(), 29u) << buffer;
        ASSERT_EQ(parse_http_date(buffer), t + bias) << buffer;
    }

    // 0 is the current time.
    int64_t before = std::time(nullptr);
    int64_t now = parse_http_date(format_http_date(buffer, 0)) - bias;
    EXPECT_GE(now, before);
    EXPECT_LE(now, before + 5);
}

TEST(HttpDates, LocalTextsAndNumbers) {
    setenv("TZ", "UTC0", 1);
    tzset();
    EXPECT_STREQ(clock_text_at(944211903).text, "Fri Dec 03 09:05:03 1999");
    EXPECT_STREQ(clock_text_at(4102444800).text, "Fri Jan 01 00:00:00 2100");
    char stamp[100];
    EXPECT_STREQ(log_timestamp_at(stamp, 944211903), "03/Dec/1999:09:05:03");
    EXPECT_EQ(std::string(clock_text().text).size(), 24u);
    EXPECT_EQ(std::string(log_timestamp(stamp)).size(), 20u);

    // Daylight saving is never part of the standard bias, whatever the season.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    EXPECT_EQ(local_standard_bias_seconds(), 5 * 3600);
    EXPECT_STREQ(clock_text_at(784111777).text, "Sun Nov 06 03:49:37 1994");
    EXPECT_STREQ(clock_text_at(773312400).text, "Mon Jul 04 05:00:00 1994");  // 09:00 UTC, summer time
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    EXPECT_EQ(local_standard_bias_seconds(), -3600);
    unsetenv("TZ");
    tzset();

    char number[11];
    EXPECT_STREQ(number_text(number, 4294967295u), "4294967295");
    EXPECT_STREQ(number_text(number, 0), "0");
}
