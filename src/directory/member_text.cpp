/*
 * Accepts or refuses a text by decoding it one code point at a time, stopping at the first
 * malformed or forbidden one.
 */
#include "directory/member_text.h"

// The code point of the UTF-8 sequence at text[i] and its length in *length; -1 when malformed.
static long decode_at(std::string_view text, size_t i, size_t* length) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) {
        *length = 1;
        return lead;
    }
    size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    // Refuses a sequence cut off by the end of the text before its later bytes are read.
    if (n == 0 || lead > 0xF4 || i + n > text.size()) return -1;
    // Keeps the lead byte's payload bits: for two bytes the mask is 0x7F >> 2 = 0x1F.
    long code = lead & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return -1;
        code = code << 6 | (byte(i + k) & 0x3F);
    }
    static constexpr long shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The bytes C0 80 decode to 0, below shortest[2] = 0x80, and are refused.
    if (code < shortest[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
    *length = n;
    return code;
}

bool is_member_text(std::string_view text, size_t most) {
    if (text.size() > most) return false;
    for (size_t i = 0, length = 0; i < text.size(); i += length) {
        long code = decode_at(text, i, &length);
        if (code < 0 || code < 0x20 || (code >= 0x7F && code <= 0x9F)) return false;
        if ((code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) return false;
    }
    return true;
}
