// url_decode turns a client's escapes into the path that every later check sees. It must decode
// exactly as documented (the contract's rules, written out here independently), in place, never
// growing the text and never reading past its end.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/request_reader.h"

namespace {

int digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

// "%" and two characters (neither the end) make one byte, "+" a space, all else stays; a decoded
// zero byte ends the text.
std::string expected_decoding(const std::string& in) {
    std::string out;
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            out += static_cast<char>(16 * digit(in[i + 1]) + digit(in[i + 2]));
            i += 2;
        } else if (in[i] == '+') {
            out += ' ';
        } else {
            out += in[i];
        }
    }
    return out.substr(0, out.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.substr(0, text.find('\0'));
    std::string buffer = text;  // exactly the text and its terminator: ASan sees any read beyond
    char* decoded = url_decode(buffer.data());
    if (decoded != buffer.data()) abort();
    if (std::string(decoded) != expected_decoding(text)) abort();
    for (char c = 0;; ++c) {
        int value = hex_digit_value(c);
        if (value != digit(c)) abort();
        if (c == 127) break;
    }
    return 0;
}
