/*
 * Runs parse_byte_range over a table of Range header texts and file sizes, and checks both the
 * kind of answer and the resulting first byte and length. Whole-file answers must fill in the
 * range as well, as 0 and the full size; for unsatisfiable ones only the kind is compared.
 */
#include "server/byte_ranges.h"

#include <gtest/gtest.h>

namespace {

TEST(ByteRanges, OneRangeOfAHeader) {
    struct Case {
        const char* header;
        uint64_t size;
        RangeRequest expected;
        uint64_t first, length;
    };
    // Above 4294967296, so offsets kept in 32 bits would fail: the last byte is 4999999999, which
    // leaves a length of 1.
    constexpr uint64_t big = 5'000'000'000ull;  // beyond 32 bits
    const Case cases[] = {
        {nullptr, 100, RangeRequest::whole, 0, 100},
        {"bytes=0-9", 100, RangeRequest::part, 0, 10},
        {"bytes=10-", 100, RangeRequest::part, 10, 90},
        {"bytes=-10", 100, RangeRequest::part, 90, 10},
        {"bytes=-1000", 100, RangeRequest::part, 0, 100},
        {"bytes=90-1000", 100, RangeRequest::part, 90, 10},
        {"bytes=99-99", 100, RangeRequest::part, 99, 1},
        {"Bytes = 5 - 6", 100, RangeRequest::part, 5, 2},
        {"bytes=4999999999-", big, RangeRequest::part, 4999999999ull, 1},
        {"bytes=100-", 100, RangeRequest::unsatisfiable, 0, 100},
        {"bytes=100-200", 100, RangeRequest::unsatisfiable, 0, 100},
        {"bytes=-0", 100, RangeRequest::unsatisfiable, 0, 100},
        {"bytes=0-", 0, RangeRequest::unsatisfiable, 0, 0},
        {"bytes=-5", 0, RangeRequest::unsatisfiable, 0, 0},
        // Forms this server answers with the whole file.
        {"bytes=0-1,5-6", 100, RangeRequest::whole, 0, 100},
        {"bytes=9-2", 100, RangeRequest::whole, 0, 100},
        {"bytes=-", 100, RangeRequest::whole, 0, 100},
        {"bytes=x-", 100, RangeRequest::whole, 0, 100},
        {"items=0-9", 100, RangeRequest::whole, 0, 100},
        {"bytes 0-9", 100, RangeRequest::whole, 0, 100},
        {"bytes=99999999999999999999-", 100, RangeRequest::whole, 0, 100},
        {"", 100, RangeRequest::whole, 0, 100},
    };
    for (const Case& c : cases) {
        // No row expects a 7 in either field, so a parser that leaves the range untouched is
        // caught.
        ByteRange range{7, 7};
        EXPECT_EQ(parse_byte_range(c.header, c.size, &range), c.expected) << (c.header ? c.header : "(none)");
        // The range columns of these rows are never compared.
        if (c.expected == RangeRequest::unsatisfiable) continue;
        EXPECT_EQ(range.first, c.first) << c.header;
        EXPECT_EQ(range.length, c.length) << c.header;
    }
}

}  // namespace
