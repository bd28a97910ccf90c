// The texts members give the service to show to others (a website's description): valid UTF-8 on
// one line, without the controls that turn the direction of the text around it.
#pragma once

#include <cstddef>
#include <string_view>

// True for text of at most `most` bytes that is valid UTF-8 (shortest forms, no surrogates, nothing
// past U+10FFFF), holds no control character (C0, DEL, C1) and no direction embedding, override or
// isolate (U+202A to U+202E, U+2066 to U+2069), which would make a listed name read as another.
bool is_member_text(std::string_view text, size_t most);
