/*
 * Turns a Range header value into one offset and length in a single left-to-right pass. Syntax is
 * settled before the size is consulted, so a malformed header means the whole file even when that
 * file is empty. The output is preset to the whole file and overwritten only for a satisfiable
 * range.
 */
#include "server/byte_ranges.h"

#include "platform/ascii_case.h"

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Decimal digits at *at, moved past; false without any or on overflow.
static bool read_number(const char** at, uint64_t* value) {
    const char* c = *at;
    if (*c < '0' || *c > '9') return false;
    uint64_t n = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        // Tested before multiplying, so n * 10 + 9 cannot wrap. On overflow *at stays on the first
        // digit, and the caller's next check for '-' or the end then fails.
        if (n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + static_cast<uint64_t>(*c - '0');
    }
    *value = n;
    *at = c;
    return true;
}

RangeRequest parse_byte_range(const char* header, uint64_t size, ByteRange* range) {
    *range = ByteRange{0, size};
    if (!header) return RangeRequest::whole;
    const char* c = header;
    while (is_blank(*c)) ++c;
    if (!ascii_starts_with_ignoring_case(c, "bytes")) return RangeRequest::whole;
    c += 5;
    while (is_blank(*c)) ++c;
    if (*c++ != '=') return RangeRequest::whole;
    while (is_blank(*c)) ++c;

    uint64_t first = 0, last = 0;
    bool has_first = read_number(&c, &first);
    while (is_blank(*c)) ++c;
    if (*c++ != '-') return RangeRequest::whole;
    while (is_blank(*c)) ++c;
    bool has_last = read_number(&c, &last);
    while (is_blank(*c)) ++c;
    // Several ranges would need a multipart answer; the whole file is a correct answer to them.
    if (*c != '\0') return RangeRequest::whole;
    if (!has_first && !has_last) return RangeRequest::whole;
    if (has_first && has_last && last < first) return RangeRequest::whole;

    if (!has_first) {
        // "-N": the last N bytes.
        if (last == 0 || size == 0) return RangeRequest::unsatisfiable;
        // A suffix longer than the file is cut to it: "-500" of 200 bytes gives offset 0, length
        // 200.
        uint64_t length = last < size ? last : size;
        *range = ByteRange{size - length, length};
        return RangeRequest::part;
    }
    if (first >= size) return RangeRequest::unsatisfiable;
    // Here size is above first, so size - 1 cannot wrap. With size 1000, "900-5000" ends at 999,
    // length 100.
    uint64_t end = has_last && last < size - 1 ? last : size - 1;
    *range = ByteRange{first, end - first + 1};
    return RangeRequest::part;
}
