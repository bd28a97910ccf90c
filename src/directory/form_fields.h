// The form of a directory request: "name=value" pairs joined by "&", as the program's clients
// encode them (a space as "+", reserved bytes as "%XX", every other byte as itself).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

constexpr size_t form_max_bytes = 8192;   // a client's request is at most 999 bytes in all
constexpr size_t form_max_fields = 32;

struct FormField {
    std::string name;
    std::string value;
};

struct FormFields {
    std::vector<FormField> fields;
};

// Splits and decodes `text` into out (cleared first). A "%" that is not followed by two hexadecimal
// digits stays as it is; a pair without "=" has an empty value; empty pairs ("&&") are skipped.
// False, with out empty, when the text is longer than form_max_bytes or has more than
// form_max_fields pairs.
bool parse_form(std::string_view text, FormFields* out);
// The value of the first field of that name (names are compared exactly), or null when missing.
const std::string* form_value(const FormFields& form, std::string_view name);
// Decodes one encoded name or value.
std::string decode_form_text(std::string_view text);
