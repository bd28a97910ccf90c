#include "shell/options_checks.h"

#include <algorithm>
#include <cstdio>

#include "server/url_paths.h"

// What the settings store reads back of a list entry: names and values of up to 99 characters.
constexpr size_t stored_list_text_limit = 99;

// "pics\cats" becomes "/pics/cats/". An empty text becomes a single "/": the leading slash is
// inserted first, which also makes the later back() valid.
static std::string with_slashes_around(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
    if (text.back() != '/') text.push_back('/');
    return text;
}

std::string normalise_virtual_folder(std::string key) { return with_slashes_around(std::move(key)); }

std::string normalise_disk_folder(std::string folder) {
    char buffer[option_text_limit + 1];
    std::snprintf(buffer, sizeof buffer, "%s", folder.c_str());
    ensure_trailing_backslash(buffer, sizeof buffer);
    return buffer;
}

std::string drop_leading_dot(std::string extension) {
    // Only one dot goes: ".tar.gz" becomes "tar.gz".
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

bool is_mime_type_form(const std::string& type) {
    // The shortest accepted form is like "a/b"; "text" has no slash and "a/b/c" has two, so both
    // fail.
    return type.size() > 2 && std::count(type.begin(), type.end(), '/') == 1;
}

std::string normalise_cgi_prefix(std::string prefix) {
    // convert_slashes changes a zero-terminated text in place, hence the writable copy with its
    // own terminator.
    std::vector<char> buffer(prefix.begin(), prefix.end());
    buffer.push_back('\0');
    convert_slashes(buffer.data(), SlashDirection::to_url);
    return with_slashes_around(buffer.data());
}

int leading_number(const std::string& text) {
    int value = 0;
    // Reading stops at the first non-digit or after nine digits, so the result is at most
    // 999999999 and cannot overflow a 32-bit int. "80abc" gives 80; "abc", "-5" and an empty text
    // give 0.
    for (size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

std::string format_allowed_users(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ',';
        // The names bob and amy become "bob","amy" with the quotes included; no names give an
        // empty text.
        text += '"' + name + '"';
    }
    return text;
}

std::vector<std::string> parse_allowed_users(const std::string& text) {
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        size_t open = text.find('"', at);
        if (open == std::string::npos) break;
        size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        // Only what stands between a pair of quotes counts, so commas and blanks between names
        // need no handling. A name is cut to 50 characters, and an opening quote without a partner
        // ends the list.
        names.push_back(text.substr(open + 1, std::min<size_t>(close - open - 1, 50)));
        // Continuing behind the closing quote keeps it from being taken as the next opening one.
        at = close + 1;
    }
    return names;
}

const char* general_page_problem(const std::string& website_folder, bool server_is_running) {
    if (server_is_running && website_folder.empty())
        return "Your webserver is currently running.  Therefore\nyou need to provide the folder containing your website.";
    return nullptr;
}

const char* cgi_page_problem(bool cgi_allowed, const std::string& folder, const std::string& prefix,
                             const std::string& timeout) {
    if (!cgi_allowed) return nullptr;
    if (folder.empty()) return "You need to provide the folder containing your cgi scripts.";
    if (prefix.empty()) return "You need to provide the virtual cgi subfolder, as in \"/cgi-bin/\".";
    if (timeout.empty()) return "You need to provide the maximum time to wait for scripts.";
    int seconds = leading_number(timeout);
    if (seconds < 1 || seconds > 120)
        return "You need to provide the maximum time to wait for scripts.\nThe timeout value must be between 1 and 120";
    return nullptr;
}

const char* advanced_port_problem(const std::string& port) {
    if (port.empty())
        return "Your webserver is currently running.  Therefore\nyou need to provide the port that serves your website.";
    int value = leading_number(port);
    if (value < 1 || value > 65535) return "The port value must be between 1 and 65535";
    return nullptr;
}

const char* advanced_rest_problem(const std::string& threads, const std::string& queue) {
    if (threads.empty()) return "You need to provide the number of threads.";
    int count = leading_number(threads);
    if (count < 1 || count > 100) return "The number of threads must be between 1 and 100";
    if (queue.empty()) return "You need to provide the queue size.";
    int size = leading_number(queue);
    if (size < 1 || size > 30) return "The queue size must be between 1 and 30";
    return nullptr;
}

const char* virtual_folder_problem(const std::string& key, const std::string& value) {
    if (key.empty() || value.empty()) return "You must specify both the virtual folder and the real folder";
    return nullptr;
}

const char* cgi_mapping_problem(const std::string& key, const std::string& value) {
    if (key.empty() || value.empty()) return "You must specify both the extension and application";
    return nullptr;
}

const char* mime_mapping_problem(const std::string& key, const std::string& value) {
    if (key.empty() || value.empty()) return "You must specify both the extension and type";
    if (!is_mime_type_form(value)) return "Mime type must be in the form:\n\n<type>/<subtype>";
    return nullptr;
}

const char* user_problem(const std::string& name, const std::string& password) {
    if (name.empty() || password.empty()) return "You must specify both the username and password";
    // Quotes delimit names in the allowed users text: a"b would be written as "a"b" and read back
    // as just a.
    if (name.find('"') != std::string::npos) return "Usernames cannot contain quote characters";
    return nullptr;
}

const char* restricted_entry_problem(const std::string& path, size_t allowed_users) {
    if (path.empty()) return "You must specify a file or folder";
    if (allowed_users == 0) return "You must specify at least one allowed user";
    return nullptr;
}

const char* stored_length_problem(const std::string& key, const std::string& value) {
    // Key and value are measured separately, and a text of exactly the limit is accepted.
    if (key.size() > stored_list_text_limit || value.size() > stored_list_text_limit)
        return "This entry is too long to be kept.\n\nEach name, path and value of a list may have at most 99 characters.";
    return nullptr;
}

std::string hash_as_field_text(const std::string& hash) {
    std::string text;
    // The byte must be unsigned: as a signed char, one from 0x80 up would be negative and pass the
    // test below as ASCII.
    for (unsigned char byte : hash) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // A byte from 0x80 up becomes the two UTF-8 bytes of the character with that number:
            // 0xE9 gives 0xC3 0xA9. The text can thus be up to twice as long as the hash.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}
