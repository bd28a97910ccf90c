// parse_http_date reads an If-Modified-Since value that any client can send: any text must give a
// time or -1 without reading past the terminator. Every date that format_http_date writes must
// read back as that instant plus the standard bias, or conditional requests answer wrongly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/http_dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    int64_t parsed = parse_http_date(text.c_str());
    if (parsed < -1) abort();

    if (size >= 4) {
        uint32_t raw;
        memcpy(&raw, data, 4);
        // Whole seconds from 1970 up to a day before the 32-bit end, so the bias cannot overflow.
        int64_t time = 1 + raw % (INT32_MAX - 2 * 86400);
        char buffer[64];
        format_http_date(buffer, time);
        if (strlen(buffer) != 29) abort();
        if (parse_http_date(buffer) != time + standard_bias_seconds()) abort();
    }
    return 0;
}
