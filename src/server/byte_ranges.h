// Range requests on files: one byte range of a "Range: bytes=..." header, so that downloads resume
// and media players seek. A request without one is answered exactly as before.
#pragma once

#include <cstdint>

enum class RangeRequest {
    whole,          // no Range, a form this server does not serve (several ranges, other units) or a
                    // broken one: the whole file, 200
    part,           // one satisfiable range: 206 with Content-Range
    unsatisfiable,  // every position lies past the end of the file: 416
};

struct ByteRange {
    uint64_t first;   // offset of the first byte sent
    uint64_t length;  // bytes sent; first + length <= the file's size
};

// Reads the value of a Range header (null: none) against a file of `size` bytes.
RangeRequest parse_byte_range(const char* header, uint64_t size, ByteRange* range);
