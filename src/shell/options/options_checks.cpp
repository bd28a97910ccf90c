/*
 * Normalises and judges the texts of the options sheet without touching a window, so the same
 * rules can serve any caller. Normalising functions return the changed text, while checks return
 * null for a pass or the message of the first rule that fails, so the order of tests decides what
 * the user sees. Numeric fields go through leading_number and then an OptionRange. Messages are
 * literals or static strings, so callers need not free them. The certificate checks also look at
 * the disk, through file_is_readable.
 */
#include "shell/options/options_checks.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "platform/file_io.h"
#include "server/url_paths.h"

// The name must match exactly, letter case included. The result points to a constant of the
// program and needs no release.
const OptionRange* option_range(const char* setting) {
    for (const OptionRange* range : {&port_range, &threads_range, &queue_range, &cgi_timeout_range, &secure_port_range})
        if (std::strcmp(range->setting, setting) == 0) return range;
    return nullptr;
}

static std::string with_slashes_around(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    // The front is handled first, so the text is no longer empty when back() is called.
    // "\docs\img" becomes "/docs/img/", and an empty text becomes a single "/".
    if (text.empty() || text.front() != '/') text.insert(text.begin(), '/');
    if (text.back() != '/') text.push_back('/');
    return text;
}

std::string normalise_virtual_folder(std::string key) { return with_slashes_around(std::move(key)); }

// Calling this again on its own result changes nothing, so an entry can be normalised more than
// once.
std::string with_trailing_separator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder.push_back('/');
    return folder;
}

std::string normalise_disk_folder(std::string folder) {
    // A folder that fills the field has no room left for the separator and stays as it is.
    if (folder.size() >= option_text_limit) {
        // A folder of 258 characters still gets its separator and reaches 259; one of 300 is cut
        // to 259 and gets none added.
        folder.resize(option_text_limit);
        return folder;
    }
    return with_trailing_separator(std::move(folder));
}

// One dot goes at most: ".html" becomes "html", and "..gz" becomes ".gz".
std::string drop_leading_dot(std::string extension) {
    if (!extension.empty() && extension.front() == '.') extension.erase(0, 1);
    return extension;
}

bool is_mime_type_form(const std::string& type) {
    // "a/b" is the shortest kind of text that passes; "a/" is too short, and "a/b/c" has one slash
    // too many.
    return type.size() > 2 && std::count(type.begin(), type.end(), '/') == 1;
}

std::string normalise_cgi_prefix(std::string prefix) {
    // convert_slashes changes characters in place, so it gets a writable copy with its own ending
    // zero.
    std::vector<char> buffer(prefix.begin(), prefix.end());
    buffer.push_back('\0');
    convert_slashes(buffer.data(), SlashDirection::to_url);
    return with_slashes_around(buffer.data());
}

void normalise_list_entry(const char* list, std::string* key, std::string* value) {
    // List names are compared exactly, and a name matching none of these leaves key and value
    // untouched.
    if (std::strcmp(list, "MimeTypes") == 0 || std::strcmp(list, "CGIExtensions") == 0) *key = drop_leading_dot(*key);
    if (std::strcmp(list, "VirtualFolders") == 0) {
        *key = normalise_virtual_folder(*key);
        *value = with_trailing_separator(*value);
    }
}

int leading_number(const std::string& text) {
    int value = 0;
    // Stopping after nine characters keeps the value at 999999999 or less, which fits an int.
    // "80abc" gives 80, while "abc" and "-5" give 0, which every range here refuses since each
    // starts at 1.
    for (size_t i = 0; i < text.size() && i < 9 && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

std::string format_allowed_users(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        if (!text.empty()) text += ',';
        // Names are not escaped, so a quote inside one would split it when read back; user_problem
        // refuses such names.
        text += '"' + name + '"';
    }
    return text;
}

std::vector<std::string> parse_allowed_users(const std::string& text) {
    std::vector<std::string> names;
    size_t at = 0;
    for (;;) {
        // For "a","b" the first pair of quotes is at 0 and 2, and the search goes on at 3, past
        // the closing quote, so that quote is not taken for the next opening one. Text outside the
        // quotes is ignored, and a last quote without a partner ends the reading.
        size_t open = text.find('"', at);
        if (open == std::string::npos) break;
        size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        names.push_back(text.substr(open + 1, std::min<size_t>(close - open - 1, 50)));
        at = close + 1;
    }
    return names;
}

const char* general_page_problem(const std::string& website_folder, bool server_is_running) {
    // An empty folder is refused just while the server runs; otherwise the page may be left
    // without one.
    if (server_is_running && website_folder.empty())
        return "Your webserver is currently running.  Therefore\nyou need to provide the folder containing your website.";
    return nullptr;
}

std::string missing_website_folder_question(const std::string& folder) {
    return "The folder \"" + folder +
           "\" does not exist, so every page of your website would be \"Not Found\".\n\n"
           "Do you want to create it?";
}

std::string website_folder_not_made(const std::string& folder) {
    return "The folder \"" + folder + "\" could not be created.";
}

const char* cgi_folder_problem(const std::string& folder) {
    return folder.empty() ? "You need to provide the folder containing your cgi scripts." : nullptr;
}

const char* cgi_prefix_problem(const std::string& prefix) {
    return prefix.empty() ? "You need to provide the virtual cgi subfolder, as in \"/cgi-bin/\"." : nullptr;
}

const char* cgi_page_problem(bool cgi_allowed, const std::string& folder, const std::string& prefix,
                             const std::string& timeout) {
    // While CGI is not allowed the fields are not looked at, so they may be empty or out of range.
    if (!cgi_allowed) return nullptr;
    if (const char* problem = cgi_folder_problem(folder)) return problem;
    if (const char* problem = cgi_prefix_problem(prefix)) return problem;
    // The strings are static because the caller receives a pointer into them, which must stay
    // valid after the return.
    static const std::string timeout_needed = "You need to provide the maximum time to wait for scripts.";
    if (timeout.empty()) return timeout_needed.c_str();
    // The page says what it needs first, then the range.
    static const std::string out_of_range = timeout_needed + "\n" + cgi_timeout_range.text;
    if (!cgi_timeout_range.holds(leading_number(timeout))) return out_of_range.c_str();
    return nullptr;
}

const char* advanced_port_problem(const std::string& port) {
    if (port.empty())
        return "Your webserver is currently running.  Therefore\nyou need to provide the port that serves your website.";
    if (!port_range.holds(leading_number(port))) return port_range.text;
    return nullptr;
}

const char* secure_page_problem(const std::string& port, unsigned web_port, const std::string& certificate,
                                const std::string& key) {
    if (port.empty()) return "You need to provide the port that serves your website over HTTPS.";
    if (!secure_port_range.holds(leading_number(port))) return secure_port_range.text;
    // The range check has passed by now, so the number is at least 1 and the cast cannot wrap.
    if (static_cast<unsigned>(leading_number(port)) == web_port)
        return "The HTTPS port must differ from the port that serves your website";
    // A certificate without a key passes, but a key without a certificate does not. Each file is
    // tried for reading only when its name is given.
    if (certificate.empty() && !key.empty()) return "A key file needs the certificate file it belongs to";
    if (!certificate.empty() && !file_is_readable(certificate.c_str())) return "The certificate file cannot be read";
    if (!key.empty() && !file_is_readable(key.c_str())) return "The key file cannot be read";
    return nullptr;
}

const char* acme_problem_text(const std::string& directory, const std::string& identifier) {
    // An empty address means no certificate service is set, so the identifier is not checked
    // either.
    if (directory.empty()) return nullptr;
    if (directory.rfind("https://", 0) != 0) return "The address of the certificate service must begin with https://";
    if (identifier.empty()) return "You need to provide the name or public address the certificate is for.";
    // Colons let IPv6 addresses through. The cast is needed because isalnum is undefined for
    // negative char values.
    for (char c : identifier)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':')
            return "The name or address may hold only letters, digits, dots, dashes and colons";
    return nullptr;
}

const char* advanced_rest_problem(const std::string& threads, const std::string& queue) {
    if (threads.empty()) return "You need to provide the number of threads.";
    if (!threads_range.holds(leading_number(threads))) return threads_range.text;
    if (queue.empty()) return "You need to provide the queue size.";
    if (!queue_range.holds(leading_number(queue))) return queue_range.text;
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
    // The form is judged last, so an empty type gets the message about missing fields instead.
    return mime_type_problem(value);
}

const char* mime_type_problem(const std::string& type) {
    return is_mime_type_form(type) ? nullptr : "Mime type must be in the form:\n\n<type>/<subtype>";
}

const char* user_problem(const std::string& name, const std::string& password) {
    if (name.empty() || password.empty()) return "You must specify both the username and password";
    if (name.find('"') != std::string::npos) return "Usernames cannot contain quote characters";
    return nullptr;
}

const char* restricted_entry_problem(const std::string& path, size_t allowed_users) {
    if (path.empty()) return "You must specify a file or folder";
    if (allowed_users == 0) return "You must specify at least one allowed user";
    return nullptr;
}

const char* stored_length_problem(const std::string& key, const std::string& value) {
    // Sizes count bytes, so a character stored as two bytes uses two of the 99. Exactly 99 passes
    // and 100 is refused.
    if (key.size() > stored_list_text_limit || value.size() > stored_list_text_limit)
        return "This entry is too long to be kept.\n\nEach name, path and value of a list may have at most 99 characters.";
    return nullptr;
}

std::string hash_as_field_text(const std::string& hash) {
    std::string text;
    // The loop variable must be unsigned: as a signed char, a byte from 0x80 up would be negative
    // and pass for a plain character.
    for (unsigned char byte : hash) {
        if (byte < 0x80) {
            text += static_cast<char>(byte);
        } else {
            // Codes from 0x80 up become two UTF-8 bytes: 231 is 0xE7, its top two bits give 0xC3
            // and its low six give 0xA7. The text can therefore be up to twice as long as the
            // hash.
            text += static_cast<char>(0xC0 | (byte >> 6));
            text += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return text;
}
