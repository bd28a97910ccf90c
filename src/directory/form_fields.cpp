/*
 * Splits a form body at "&" and at the first "=" of each pair, and only then decodes each half, so
 * an encoded "%26" or "%3D" becomes part of a name or value and never a separator. Fields keep
 * their order and duplicates, and lookup is a linear search that returns the first match.
 */
#include "directory/form_fields.h"

static int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::string decode_form_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
            continue;
        }
        // Both digits must lie inside the text: "%41" gives "A", while a trailing "%4" is copied
        // as it stands.
        if (c == '%' && i + 2 < text.size()) {
            int high = hex_digit(text[i + 1]);
            int low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

bool parse_form(std::string_view text, FormFields* out) {
    out->fields.clear();
    if (text.size() > form_max_bytes) return false;
    size_t start = 0;
    // With "<=", empty text takes one pass, finds an empty pair and succeeds with no fields. The
    // last pair sets start to size + 1, which ends the loop.
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (!pair.empty()) {
            if (out->fields.size() == form_max_fields) {
                out->fields.clear();
                return false;
            }
            size_t equals = pair.find('=');
            FormField field;
            field.name = decode_form_text(pair.substr(0, equals));
            if (equals != std::string_view::npos) field.value = decode_form_text(pair.substr(equals + 1));
            out->fields.push_back(std::move(field));
        }
        start = end + 1;
    }
    return true;
}

const std::string* form_value(const FormFields& form, std::string_view name) {
    // The returned pointer refers into form, so it lasts only while form's fields stay unchanged.
    for (const FormField& field : form.fields)
        if (field.name == name) return &field.value;
    return nullptr;
}
