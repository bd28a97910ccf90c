// Letter case of ASCII only: protocol words, header names, extensions, switches and setting names
// compare this way, and a byte above 127 is never folded (so UTF-8 names stay as they are).
#pragma once

#include <cstddef>

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// <0, 0 or >0 as `a` sorts before, with or after `b`, letters folded to lower case; bytes compare
// unsigned, as strcmp does.
constexpr int ascii_compare_ignoring_case(const char* a, const char* b) {
    for (;; ++a, ++b) {
        auto x = static_cast<unsigned char>(ascii_lower(*a));
        auto y = static_cast<unsigned char>(ascii_lower(*b));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0) return 0;
    }
}

constexpr bool ascii_equals_ignoring_case(const char* a, const char* b) {
    return ascii_compare_ignoring_case(a, b) == 0;
}

// The first `n` bytes of both texts, which must hold at least that many.
constexpr bool ascii_equals_ignoring_case(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

constexpr bool ascii_starts_with_ignoring_case(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (ascii_lower(*text) != ascii_lower(*prefix)) return false;
    return true;
}
