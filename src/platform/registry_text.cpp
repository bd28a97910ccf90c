/*
 * Turns a tree of registry keys into REGEDIT4 text and back, and looks up its nodes and values by
 * name. serialize walks the roots depth first, writing one section for each key that needs it,
 * while parse_store cuts the text into lines and rebuilds keys through split_path and
 * child_or_new. The two directions mirror each other: each form a writer emits must be one that
 * the matching parser accepts, so quoting, hex and section rules change in pairs. The functions
 * share no state and take no lock, so callers must keep other threads off a tree while it is used
 * here.
 */
#include "platform/registry_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"

// The length test comes first because the loop indexes b by a's length.
bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

// ---- Tree -------------------------------------------------------------------------------------

RegistryNode* find_child(std::vector<std::unique_ptr<RegistryNode>>& list, std::string_view name) {
    // A linear search, where the first match wins. The pointer is borrowed: the list's unique_ptr
    // still owns the node, and the node stays put when the list grows.
    for (auto& node : list)
        if (same_name(node->name, name)) return node.get();
    return nullptr;
}

// Looks before adding, so two spellings that differ only in ASCII case lead to one node, which
// keeps the spelling it was first created with.
RegistryNode* child_or_new(std::vector<std::unique_ptr<RegistryNode>>& list, std::string_view name) {
    if (RegistryNode* node = find_child(list, name)) return node;
    list.push_back(std::make_unique<RegistryNode>());
    list.back()->name = std::string(name);
    return list.back().get();
}

// The result points into node->values itself, so adding or removing values can leave it dangling;
// use it before changing the list.
RegistryValue* find_value(RegistryNode* node, std::string_view name) {
    for (RegistryValue& value : node->values)
        if (same_name(value.name, name)) return &value;
    return nullptr;
}

// Cuts the path at each backslash and appends the pieces: "A\B" gives "A" and "B". An empty path,
// a doubled backslash and a leading or trailing one all produce an empty part and return false.
// Parts found before the bad one are already in the vector by then, so callers must ignore it on
// failure.
bool split_path(std::string_view path, std::vector<std::string>* parts) {
    while (true) {
        size_t end = path.find('\\');
        std::string_view part = path.substr(0, end);
        if (part.empty()) return false;
        // A key name is written bare inside [ ]: a control byte would break the file's lines.
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
        parts->emplace_back(part);
        if (end == std::string_view::npos) return true;
        path = path.substr(end + 1);
    }
}

// ---- Text form ---------------------------------------------------------------------------------

// Length of the valid UTF-8 sequence starting at s[i] (overlong forms, surrogates and code points
// past U+10FFFF are not valid), or 0.
static size_t utf8_sequence(std::string_view s, size_t i) {
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    if (c < 0x80) return 1;
    size_t length;
    uint32_t code;
    // The lead byte fixes the length and supplies the top bits. C0 and C1 are left out because
    // they could only start overlong two-byte forms, and F5 and above because they would pass
    // U+10FFFF.
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        code = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        length = 3;
        code = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        code = c & 0x07;
    } else {
        return 0;
    }
    // Without this test a sequence cut off by the end of the text would be read past its end.
    if (i + length > s.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    // Some bad forms have well-shaped bytes and show only in the decoded number: E0 80 80 decodes
    // to 0, below the 0x800 that three bytes must reach.
    if ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) || code > 0x10FFFF ||
        (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

// Decides whether a string may be written in quotes. Control bytes are refused, tab and newline
// included, since a newline would split the value over two lines and string data has no \xHH
// escape.
static bool is_readable_text(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return false;
        size_t n = utf8_sequence(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

static const char hex_digits[] = "0123456789abcdef";

// Names are always quoted; a byte that could not stay readable is written as \xHH.
static void append_quoted_name(std::string* out, std::string_view name) {
    out->push_back('"');
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t n = utf8_sequence(name, i);
        // Escaping the backslash itself keeps the form unambiguous: a name holding the four
        // characters \x41 is written \\x41 and reads back as those characters, not as "A".
        if (c == '\\' || c == '"') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
            ++i;
        } else if (c < 0x20 || c == 0x7F || n == 0) {
            out->append("\\x");
            out->push_back(hex_digits[c >> 4]);
            out->push_back(hex_digits[c & 15]);
            // Only one byte is consumed, so a valid sequence that follows a stray byte is still
            // found and written readably.
            ++i;
        } else {
            out->append(name.substr(i, n));
            i += n;
        }
    }
    out->push_back('"');
}

// Writes the bytes on one line with commas between them, so 0A FF becomes "0a,ff". Empty data
// writes nothing, which parse_hex_bytes reads back as zero bytes.
static void append_hex_bytes(std::string* out, std::string_view data) {
    for (size_t i = 0; i < data.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if (i) out->push_back(',');
        out->push_back(hex_digits[c >> 4]);
        out->push_back(hex_digits[c & 15]);
    }
}

// Picks the readable form only when it loses nothing, and falls back to hex with the type number
// otherwise. A dword whose data is 3 bytes long becomes "hex(4):" and a string without its
// terminator "hex(1):", so type and bytes both survive a reload.
static void append_value(std::string* out, const RegistryValue& value) {
    if (value.name.empty())
        out->push_back('@');
    else
        append_quoted_name(out, value.name);
    out->push_back('=');
    std::string_view data = value.data;
    if (value.type == registry_type_dword && data.size() == 4) {
        // memcpy is used because the bytes need not be aligned for a uint32_t. The text shows the
        // number, not its bytes in memory order.
        uint32_t number = 0;
        std::memcpy(&number, data.data(), 4);
        char text[16];
        std::snprintf(text, sizeof text, "dword:%08x", static_cast<unsigned>(number));
        out->append(text);
    } else if (value.type == registry_type_string && !data.empty() && data.back() == '\0' &&
               data.find('\0') == data.size() - 1 && is_readable_text(data.substr(0, data.size() - 1))) {
        // Reached only when the single NUL is the last byte. It is dropped here and
        // parse_value_data puts it back, so an empty string, stored as one NUL, is written as "".
        out->push_back('"');
        for (char c : data.substr(0, data.size() - 1)) {
            if (c == '\\' || c == '"') out->push_back('\\');
            out->push_back(c);
        }
        out->push_back('"');
    } else {
        if (value.type == registry_type_binary) {
            out->append("hex:");
        } else {
            char prefix[24];
            std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
            out->append(prefix);
        }
        append_hex_bytes(out, data);
    }
    out->push_back('\n');
}

// A key with subkeys but no values gets no section, because parse_store recreates it from its
// children's paths. A leaf without values does get one, or it would vanish on reload. A root
// without values is never given a section, so one that also has no subkeys is not kept.
static void append_node(std::string* out, const RegistryNode& node, const std::string& path,
                        bool is_root) {
    // A key with values, or with nothing below it, needs its own section; the others exist
    // because their subkeys' sections name them.
    if ((!node.values.empty() || node.subkeys.empty()) && !(is_root && node.values.empty())) {
        out->append("[").append(path).append("]\n");
        for (const RegistryValue& value : node.values) append_value(out, value);
        out->push_back('\n');
    }
    for (const auto& child : node.subkeys) append_node(out, *child, path + "\\" + child->name, false);
}

// The two marks frame the body so that parse_store can tell a complete file from a shortened one;
// the start mark must stay directly under the header, where it is looked for.
std::string serialize(const std::vector<std::unique_ptr<RegistryNode>>& roots) {
    std::string out = "REGEDIT4\n";
    out.append(registry_start_mark).append("\n\n");
    for (const auto& root : roots) append_node(&out, *root, root->name, true);
    out.append(registry_end_mark).append("\n");
    return out;
}

// ---- Reading the file -------------------------------------------------------------------------

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = ascii_lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads a quoted text starting at line[*i] == '"'; `names` allows the \xHH escape.
static bool parse_quoted(std::string_view line, size_t* i, bool names, std::string* out) {
    // Steps over the opening quote. On success *i is left just past the closing quote, so the
    // caller can check what follows; on failure `out` may hold part of the text.
    ++*i;
    while (*i < line.size()) {
        char c = line[(*i)++];
        if (c == '"') return true;
        if (c != '\\') {
            out->push_back(c);
            continue;
        }
        if (*i >= line.size()) return false;
        char escaped = line[(*i)++];
        if (escaped == '\\' || escaped == '"') {
            // Only these two characters may follow a backslash in string data. Any other escape
            // fails the line rather than being guessed at.
            out->push_back(escaped);
        } else if (names && escaped == 'x' && *i + 1 < line.size() && hex_value(line[*i]) >= 0 &&
                   hex_value(line[*i + 1]) >= 0) {
            out->push_back(static_cast<char>(hex_value(line[*i]) * 16 + hex_value(line[*i + 1])));
            *i += 2;
        } else {
            return false;
        }
    }
    return false;
}

// Accepts blanks around the pairs, as in "0a, ff", and empty text as zero bytes. Each pair needs
// both digits, and a comma must be followed by another pair, so "0a," fails.
static bool parse_hex_bytes(std::string_view text, std::string* out) {
    size_t i = 0;
    auto skip_space = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    };
    skip_space();
    if (i == text.size()) return true;
    while (true) {
        skip_space();
        if (i + 1 >= text.size() || hex_value(text[i]) < 0 || hex_value(text[i + 1]) < 0) return false;
        out->push_back(static_cast<char>(hex_value(text[i]) * 16 + hex_value(text[i + 1])));
        i += 2;
        skip_space();
        if (i == text.size()) return true;
        if (text[i++] != ',') return false;
    }
}

// The prefix selects the form and thereby the type. An unknown prefix returns false, and then
// parse_store rejects the whole file.
static bool parse_value_data(std::string_view data, RegistryValue* value) {
    if (!data.empty() && data[0] == '"') {
        size_t i = 0;
        std::string text;
        if (!parse_quoted(data, &i, false, &text)) return false;
        // Only blanks may follow the closing quote; anything else means the line was not
        // understood in full.
        if (data.substr(i).find_first_not_of(" \t") != std::string_view::npos) return false;
        value->type = registry_type_string;
        value->data = text;
        value->data.push_back('\0');
        return true;
    }
    if (data.starts_with("dword:")) {
        std::string_view digits = data.substr(6);
        while (!digits.empty() && (digits.back() == ' ' || digits.back() == '\t')) digits.remove_suffix(1);
        // Eight hex digits are the most that fit 32 bits, so the sum below cannot overflow. Fewer
        // are fine: "dword:1f" gives 1 * 16 + 15 = 31.
        if (digits.empty() || digits.size() > 8) return false;
        uint32_t number = 0;
        for (char c : digits) {
            if (hex_value(c) < 0) return false;
            number = number * 16 + static_cast<uint32_t>(hex_value(c));
        }
        value->type = registry_type_dword;
        value->data.assign(reinterpret_cast<const char*>(&number), 4);
        return true;
    }
    if (data.starts_with("hex:")) {
        value->type = registry_type_binary;
        return parse_hex_bytes(data.substr(4), &value->data);
    }
    if (data.starts_with("hex(")) {
        size_t close = data.find("):");
        // The digits start at offset 4, so a close of 4 means there are none and 12 means eight,
        // the most a 32-bit type can hold.
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        uint32_t type = 0;
        for (char c : data.substr(4, close - 4)) {
            if (hex_value(c) < 0) return false;
            type = type * 16 + static_cast<uint32_t>(hex_value(c));
        }
        value->type = type;
        return parse_hex_bytes(data.substr(close + 2), &value->data);
    }
    return false;
}

// Parses the whole text into `roots`; on failure says which line and why.
bool parse_store(std::string_view text, std::vector<std::unique_ptr<RegistryNode>>* roots,
                        std::string* error) {
    // Some editors put a UTF-8 byte order mark first; it would make the header comparison fail.
    // Keys and values are added to `roots` as they are read, so after a failure it may hold a
    // partial tree.
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    // No text file holds one: it is what a crash or a bad disk leaves behind.
    if (size_t nul = text.find('\0'); nul != std::string_view::npos) {
        *error = "line " + std::to_string(std::count(text.begin(), text.begin() + static_cast<long>(nul), '\n') + 1) +
                 ": the file holds a NUL byte";
        return false;
    }
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Files with CRLF line ends are accepted. The header and the marks are compared exactly,
        // so a \r left in place would make them differ.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text = text.substr(end + 1);
    }
    // n is the zero-based index of the current line, shared with fail, which adds 1 for the
    // message.
    size_t n = 0;
    auto fail = [&](const char* why) {
        *error = "line " + std::to_string(n + 1) + ": " + why;
        return false;
    };
    while (n < lines.size() && lines[n].find_first_not_of(" \t") == std::string_view::npos) ++n;
    if (n == lines.size() || lines[n] != "REGEDIT4") return fail("the file does not begin with REGEDIT4");
    // A file we saved says so on its second line and ends with our end line: without that line it
    // was cut short (a full disk, a copy that stopped), and users or restrictions may be missing
    // from it although every line left reads well. A file without the marks was written by hand.
    if (n + 1 < lines.size() && lines[n + 1] == registry_start_mark) {
        size_t last = lines.size();
        while (last > n + 1 && lines[last - 1].find_first_not_of(" \t") == std::string_view::npos) --last;
        if (lines[last - 1] != registry_end_mark) {
            // Points the message at the last line that still has text, where the file breaks off.
            n = last - 1;
            return fail("the file is cut short: its end line is missing");
        }
    }
    RegistryNode* current = nullptr;
    for (++n; n < lines.size(); ++n) {
        std::string_view line = lines[n];
        size_t first = line.find_first_not_of(" \t");
        if (first == std::string_view::npos || line[first] == ';') continue;
        line = line.substr(first);
        if (line[0] == '[') {
            // The last ] on the line closes the key, so a key name may itself contain one:
            // "[A\b]c]" names the key "b]c" under A.
            size_t close = line.rfind(']');
            if (close == std::string_view::npos || line.substr(close + 1).find_first_not_of(" \t") !=
                                                       std::string_view::npos)
                return fail("a key line has no closing ]");
            std::vector<std::string> parts;
            if (!split_path(line.substr(1, close - 1), &parts)) return fail("a key name has an empty part");
            // Missing parents are created on the way down, and a section that appears twice adds
            // to the same key. `current` stays valid while lists grow because nodes are held by
            // pointer.
            current = child_or_new(*roots, parts[0]);
            for (size_t i = 1; i < parts.size(); ++i) current = child_or_new(current->subkeys, parts[i]);
            continue;
        }
        if (!current) return fail("a value comes before any key");
        RegistryValue value{};
        size_t i = 0;
        if (line[0] == '@') {
            i = 1;
        } else if (line[0] == '"') {
            if (!parse_quoted(line, &i, true, &value.name)) return fail("a value name is not closed");
        } else {
            return fail("the line is neither a key nor a value");
        }
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= line.size() || line[i] != '=') return fail("a value name is not followed by =");
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string data(line.substr(i));
        // Long hex data may continue on the next lines after a trailing backslash.
        if (data.starts_with("hex")) {
            // Joins "hex:01,\" and "  02" into "hex:01,02". Moving n forward keeps the main loop
            // from reading the joined lines again, and an error then names the last line joined.
            // On the file's last line the backslash stays and the hex parser refuses it.
            while (!data.empty() && data.back() == '\\' && n + 1 < lines.size()) {
                data.pop_back();
                std::string_view next = lines[++n];
                size_t start = next.find_first_not_of(" \t");
                data.append(start == std::string_view::npos ? std::string_view{} : next.substr(start));
            }
        }
        if (!parse_value_data(data, &value)) return fail("the value's data cannot be read");
        // When a name is repeated within a key, the later line wins but keeps the earlier one's
        // place in the order.
        if (RegistryValue* existing = find_value(current, value.name)) {
            *existing = std::move(value);
        } else {
            current->values.push_back(std::move(value));
        }
    }
    return true;
}
