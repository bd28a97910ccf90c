#include "directory/directory_config.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>

#include "directory/address_class.h"
#include "directory/database.h"

// strtoll alone would take an empty text as 0, stop at the x of "80x" and clamp an overflow. The
// empty test, the end pointer and errno turn each of these into false, and *out is written only on
// success.
static bool parse_number(const std::string& text, int64_t low, int64_t high, int64_t* out) {
    if (text.empty()) return false;
    // strtoll leaves errno alone on success, so an older error would make a good number fail.
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *out = value;
    return true;
}

// A check of a text setting's value: false with the reason, for the operator.
using TextCheck = bool (*)(const std::string& value, std::string* why);

struct TextSetting {
    const char* name;
    std::string DirectoryConfig::*field;
    TextCheck check;
};
struct NumberSetting {
    const char* name;
    // Both limits are allowed values. The upper one must fit an int, because the checked number is
    // cast to one.
    int64_t low, high;
    int DirectoryConfig::*field;
};

static bool any_text(const std::string&, std::string*) { return true; }

static bool ipv4_text(const std::string& value, std::string* why) {
    uint32_t address = 0;
    if (parse_ipv4(value, &address) && value != "0") return true;
    *why = "expected an IPv4 address such as 0.0.0.0 or 127.0.0.1";
    return false;
}

static bool not_empty(const std::string& value, std::string* why) {
    if (!value.empty()) return true;
    *why = "must not be empty";
    return false;
}

// The client reads the minor number of "1.5" as 50 (a single digit counts as tens): only the form
// with two digits says the same to the operator and to every client.
static bool client_version(const std::string& value, std::string* why) {
    if (value.empty()) return true;  // no version told
    size_t dot = value.find('.');
    bool digits = dot != std::string::npos && dot >= 1 && dot <= 4 && value.size() - dot - 1 == 2 &&
                  value.find_first_not_of("0123456789", 0) == dot &&
                  value.find_first_not_of("0123456789", dot + 1) == std::string::npos;
    if (digits) return true;
    *why = "expected a version as the program reads it, a major number, a full stop and two digits (1.05, 1.50); "
           "the program would read \"1.5\" as 1.50";
    return false;
}

// A keyword line is read by the client up to 999 characters, with its keyword ("ALERT " is 6).
static bool notice_text(const std::string& value, std::string* why) {
    if (value.size() <= 993) return true;
    *why = "at most 993 characters: the program reads 999 of a line, its keyword included";
    return false;
}

// The domain stands in the answer lines, up to twice, beside some 300 characters of their own.
static bool domain_text(const std::string& value, std::string* why) {
    if (!value.empty() && value.size() <= 100) return true;
    *why = "expected a name of 1 to 100 characters";
    return false;
}

static bool web_address(const std::string& value, std::string* why) {
    if (value.empty() || value.starts_with("http://") || value.starts_with("https://")) return true;
    *why = "expected an address that begins with http:// or https://";
    return false;
}

static bool address_list(const std::string& value, std::string* why) {
    if (is_address_list(value)) return true;
    *why = "expected IPv4 addresses or networks (10.0.0.0/8) separated by commas";
    return false;
}

static bool log_format(const std::string& value, std::string* why) {
    if (value == "combined" || value == "ambrelle") return true;
    *why = "expected combined or ambrelle";
    return false;
}

static const TextSetting text_settings[] = {
    {"listen", &DirectoryConfig::listen_address, ipv4_text},
    {"port_file", &DirectoryConfig::port_file, any_text},
    {"database", &DirectoryConfig::database, not_empty},
    {"key_file", &DirectoryConfig::key_file, any_text},
    {"domain", &DirectoryConfig::domain, domain_text},
    {"public_url_prefix", &DirectoryConfig::public_url_prefix, web_address},
    {"newest_version", &DirectoryConfig::newest_version, client_version},
    {"info", &DirectoryConfig::info, notice_text},
    {"alert", &DirectoryConfig::alert, notice_text},
    {"download_url", &DirectoryConfig::download_url, web_address},
    {"help_dir", &DirectoryConfig::help_dir, not_empty},
    {"metrics_from", &DirectoryConfig::metrics_from, address_list},
    {"tls_certificate", &DirectoryConfig::tls_certificate, any_text},
    {"tls_key", &DirectoryConfig::tls_key, any_text},
    {"access_log", &DirectoryConfig::access_log, any_text},
    {"access_log_format", &DirectoryConfig::access_log_format, log_format},
};

static const NumberSetting number_settings[] = {
    {"port", 0, 65535, &DirectoryConfig::port},
    {"tls_port", 0, 65535, &DirectoryConfig::tls_port},
    {"threads", 0, 256, &DirectoryConfig::threads},
    {"connect_timeout_ms", 100, 30000, &DirectoryConfig::connect_timeout_ms},
    {"test_concurrency", 1, 10000, &DirectoryConfig::test_concurrency},
    {"request_seconds", 1, 600, &DirectoryConfig::request_seconds},
    {"address_connection_limit", 1, 100000, &DirectoryConfig::address_connection_limit},
    // Another process's link shows after at most this long: a second at the most.
    {"redirect_cache_ms", 0, 1000, &DirectoryConfig::redirect_cache_ms},
    {"database_timeout_ms", 100, 60000, &DirectoryConfig::database_timeout_ms},
    {"create_limit", 0, 1000000, &DirectoryConfig::create_limit},
    {"create_window", 1, 86400 * 30, &DirectoryConfig::create_window},
    {"test_limit", 0, 1000000, &DirectoryConfig::test_limit},
    {"test_window", 1, 86400 * 30, &DirectoryConfig::test_window},
    {"failed_link_limit", 0, 1000000, &DirectoryConfig::failed_link_limit},
    {"failed_link_window", 1, 86400 * 30, &DirectoryConfig::failed_link_window},
    {"failing_source_limit", 0, 1000000, &DirectoryConfig::failing_source_limit},
    {"failure_delay_ms", 0, 30000, &DirectoryConfig::failure_delay_ms},
    {"change_limit", 0, 1000000, &DirectoryConfig::change_limit},
    {"change_window", 1, 86400 * 30, &DirectoryConfig::change_window},
};

bool set_directory_setting(DirectoryConfig* config, const std::string& name, const std::string& value,
                           std::string* error) {
    for (const TextSetting& s : text_settings) {
        if (name != s.name) continue;
        // The texts end up in answer lines and pages: a line break would end the answer early.
        if (value.find_first_of("\r\n") != std::string::npos) {
            *error = name + ": a line break cannot be part of the value (write \"|\" for one)";
            return false;
        }
        std::string why;
        if (!s.check(value, &why)) {
            *error = name + ": " + why;
            return false;
        }
        config->*s.field = value;
        return true;
    }
    int64_t number = 0;
    for (const NumberSetting& s : number_settings) {
        if (name != s.name) continue;
        if (!parse_number(value, s.low, s.high, &number)) {
            *error = name + ": expected a whole number from " + std::to_string(s.low) + " to " + std::to_string(s.high);
            return false;
        }
        config->*s.field = static_cast<int>(number);
        return true;
    }
    if (name == "expiry_seconds") {
        if (!parse_number(value, 1, int64_t{86400} * 3650, &number)) {
            *error = "expiry_seconds: expected a whole number of seconds from 1 up";
            return false;
        }
        config->expiry_seconds = number;
        return true;
    }
    *error = "unknown setting \"" + name + "\"";
    return false;
}

static std::string trimmed(const std::string& s) {
    // The "\r" is stripped too, so a file with Windows line ends reads like one without them.
    size_t begin = s.find_first_not_of(" \t\r");
    if (begin == std::string::npos) return {};
    size_t end = s.find_last_not_of(" \t\r");
    return s.substr(begin, end - begin + 1);
}

bool load_directory_config(const std::string& path, DirectoryConfig* config, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        // Only the first "=" splits the line, so a value may hold more of them: "info = a=b" sets
        // info to "a=b".
        size_t equals = text.find('=');
        std::string reason;
        if (equals == std::string::npos) {
            reason = "expected name = value";
        } else if (set_directory_setting(config, trimmed(text.substr(0, equals)), trimmed(text.substr(equals + 1)),
                                         &reason)) {
            continue;
        }
        *error = path + ":" + std::to_string(number) + ": " + reason;
        return false;
    }
    return true;
}

bool parse_directory_command_line(int argc, char** argv, DirectoryConfig* config, DirectoryCommand* command,
                                  std::string* error) {
    // The file comes first wherever --config stands, so that options always win over it.
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) != "--config") continue;
        if (i + 1 >= argc) {
            *error = "--config needs a file";
            return false;
        }
        if (!load_directory_config(argv[i + 1], config, error)) return false;
    }
    static const struct {
        const char* option;
        const char* setting;
    } options[] = {{"--port", "port"},         {"--listen", "listen"},     {"--database", "database"},
                   {"--key-file", "key_file"}, {"--help-dir", "help_dir"}, {"--port-file", "port_file"}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--config") {
            ++i;
            continue;
        }
        if (arg == "--help" || arg == "-h") {
            command->name = "help";
            return true;
        }
        bool matched = false;
        for (const auto& o : options) {
            if (arg != o.option) continue;
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            if (!set_directory_setting(config, o.setting, argv[++i], error)) return false;
            matched = true;
        }
        if (matched) continue;
        if (arg == "--set") {
            std::string pair = i + 1 < argc ? argv[++i] : "";
            size_t equals = pair.find('=');
            if (equals == std::string::npos) {
                *error = "--set needs NAME=VALUE";
                return false;
            }
            if (!set_directory_setting(config, pair.substr(0, equals), pair.substr(equals + 1), error)) return false;
            continue;
        }
        if (arg.rfind("--", 0) == 0) {
            *error = "unknown option " + arg;
            return false;
        }
        if (command->name.empty()) {
            command->name = arg;
        } else {
            command->args.push_back(arg);
        }
    }
    static const char* const commands[] = {"", "list", "remove", "disable", "enable", "purge", "backup", "restore", "help"};
    bool known = false;
    for (const char* c : commands) known = known || command->name == c;
    if (!known) {
        *error = "unknown command \"" + command->name + "\"";
        return false;
    }
    return true;
}

std::string service_key_path(const DirectoryConfig& config) {
    if (!config.key_file.empty()) return config.key_file;
    DatabaseLocation where = parse_database_location(config.database);
    // For PostgreSQL the target is a connection string, from which no file path can be made, so a
    // fixed path is used below.
    if (!where.postgres) return where.target + ".key";
    return "/var/lib/ambrelle-directory/service.key";
}
