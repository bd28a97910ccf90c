// The rules of the options sheet that need no window: how the item editors and pages normalise what
// the user typed, which of it they refuse and with which message, and the stored form of a
// restricted entry's allowed users. The page and editor procedures only move texts between their
// fields and these functions.
#pragma once

#include <string>
#include <vector>

// Longest text an editor or page field takes.
constexpr size_t option_text_limit = 259;
// What the settings store reads back of a list entry: names and values of up to 99 characters.
constexpr size_t stored_list_text_limit = 99;

// A number the Advanced and CGI pages check, which --set checks alike: the range the sheet accepts
// (the same the settings store keeps) and the sheet's words for a number outside it.
struct OptionRange {
    const char* setting;  // as stored
    int minimum;
    int maximum;
    const char* text;

    bool holds(long long value) const { return value >= minimum && value <= maximum; }
};
inline constexpr OptionRange port_range{"WSPort", 1, 65535, "The port value must be between 1 and 65535"};
inline constexpr OptionRange threads_range{"NumWSThreads", 1, 100, "The number of threads must be between 1 and 100"};
inline constexpr OptionRange queue_range{"WSQueueDepth", 1, 30, "The queue size must be between 1 and 30"};
inline constexpr OptionRange cgi_timeout_range{"CGITimeoutValue", 1, 120, "The timeout value must be between 1 and 120"};
inline constexpr OptionRange secure_port_range{"SecurePort", 1, 65535, "The HTTPS port value must be between 1 and 65535"};
// The row of a stored setting name, or null for a setting the sheet has no range of.
const OptionRange* option_range(const char* setting);
// The HTTPS page: its port (another than the website's) and, when given, certificate and key files
// that can be read. Null when all is well.
const char* secure_page_problem(const std::string& port, unsigned web_port, const std::string& certificate,
                                const std::string& key);
// The certificate service: an https:// address, and the name or address a certificate is for.
const char* acme_problem_text(const std::string& directory, const std::string& identifier);

// A virtual folder's URL prefix: every "\" becomes "/", and it begins and ends with "/".
std::string normalise_virtual_folder(std::string key);
// A folder on the disk, ending in the separator (an empty text stays empty).
std::string with_trailing_separator(std::string folder);
// A folder typed into a field: cut to the field's length and ending in the separator when there is
// room for it.
std::string normalise_disk_folder(std::string folder);
// An extension as the lists keep it: one leading "." dropped.
std::string drop_leading_dot(std::string extension);
// A MIME type is longer than two characters and holds exactly one "/".
bool is_mime_type_form(const std::string& type);
// The CGI subfolder's URL prefix: "\" becomes "/", and it begins and ends with "/" ("" gives "/").
std::string normalise_cgi_prefix(std::string prefix);
// A list entry (by the list's stored name) as the list keeps it, normalised as the list's editor does:
// an extension loses a leading ".", a virtual folder is "/.../" with a real folder that ends in the
// separator; other lists keep the entry as it is. An empty value stays empty.
void normalise_list_entry(const char* list, std::string* key, std::string* value);
// The decimal number at the start of a field (at most nine characters read); 0 without digits.
int leading_number(const std::string& text);

// The allowed users of a restricted entry as stored: each name in double quotes, joined by ",".
std::string format_allowed_users(const std::vector<std::string>& names);
// The names of a stored allowed-users text: each the text between a pair of double quotes, cut to
// fifty characters.
std::vector<std::string> parse_allowed_users(const std::string& text);

// The leaving checks of the General, CGI and Advanced pages, in the order the user meets them:
// null when the fields pass, else the message to show (titled "Ambrelle Options Error").
const char* general_page_problem(const std::string& website_folder, bool server_is_running);
// The question when the website folder does not exist, and what is said when it cannot be made.
std::string missing_website_folder_question(const std::string& folder);
std::string website_folder_not_made(const std::string& folder);
// The CGI page's folder and subfolder, each alone, as they are checked while CGI is allowed.
const char* cgi_folder_problem(const std::string& folder);
const char* cgi_prefix_problem(const std::string& prefix);
const char* cgi_page_problem(bool cgi_allowed, const std::string& folder, const std::string& prefix,
                             const std::string& timeout);
// The port's own check comes first and alone: the probe of a new port follows only when it passes.
const char* advanced_port_problem(const std::string& port);
const char* advanced_rest_problem(const std::string& threads, const std::string& queue);

// The item editors' checks of their fields (already normalised): null or the message.
const char* virtual_folder_problem(const std::string& key, const std::string& value);
const char* cgi_mapping_problem(const std::string& key, const std::string& value);
const char* mime_mapping_problem(const std::string& key, const std::string& value);
// The MIME type alone: null or the message of a type not in the form "<type>/<subtype>".
const char* mime_type_problem(const std::string& type);
const char* user_problem(const std::string& name, const std::string& password);
const char* restricted_entry_problem(const std::string& path, size_t allowed_users);
// Keys and values longer than the settings store reads back are refused before they reach a list,
// where they would be lost at the next start: null or the message.
const char* stored_length_problem(const std::string& key, const std::string& value);

// The stored hash as the masked password field shows it: each byte as the character of that code,
// so that any hash (its salt bytes reach 231) is shown whole and an untouched field compares equal.
std::string hash_as_field_text(const std::string& hash);
