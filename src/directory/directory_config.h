// The operator's settings of the directory service: a configuration file of "name = value" lines
// (blank lines and lines starting with "#" are skipped), then the command line over it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct DirectoryConfig {
    std::string listen_address = "0.0.0.0";
    int port = 80;                 // 0: any free port, reported on standard output
    std::string port_file;         // when set, the bound port is also written there
    std::string database = "/var/lib/ambrelle-directory/directory.sqlite";
    std::string key_file;          // empty: the database file's path + ".key" (SQLite only)
    std::string domain = "the Ambrelle Network";  // the service's name in its answers
    std::string public_url_prefix; // shown on the account pages; empty: "/" of this service
    std::string newest_version = "1.05";
    std::string info;              // INFO keyword line of every link and unlink, "|" for a line break
    std::string alert;             // ALERT keyword line, likewise
    std::string download_url;      // where download.html sends people for the program
    std::string help_dir = "/usr/share/ambrelle-directory/help";
    std::string tls_certificate;   // PEM files: with both, the account pages are served over HTTPS
    std::string tls_key;
    int tls_port = 443;
    std::string metrics_from;      // addresses and networks that may read /metrics; empty: none
    std::string access_log;        // file of one line per request; empty: none
    std::string access_log_format = "combined";  // or "ambrelle", the program's own line
    int64_t expiry_seconds = 86400;  // a registration not renewed for this long is gone
    int threads = 0;                 // request threads; 0: one per processor, at least 4
    int connect_timeout_ms = 3000;   // the firewall test's whole wait for the member's server
    int test_concurrency = 64;       // firewall tests running at once, over all sources
    int request_seconds = 10;        // a request's head and body arrive within this of its connection
    int address_connection_limit = 32;  // open connections per source address
    int database_timeout_ms = 2000;  // PostgreSQL: the longest wait for a connection or a statement
    int redirect_cache_ms = 1000;    // how long a public-address look-up is reused; 0: never
    // Requests allowed per source address in a window of seconds; a limit of 0 turns a check off.
    int create_limit = 5;
    int create_window = 3600;
    int test_limit = 10;
    int test_window = 600;
    int failed_link_limit = 10;
    int failed_link_window = 600;
    int failing_source_limit = 30;   // failures of one address on any members before it is slowed
    int failure_delay_ms = 1000;     // the delay of every answer to such an address
    int change_limit = 10;           // password changes and recoveries, per address and per member
    int change_window = 3600;
};

// Reads one file into config. False with a reason (file and line) on an unknown name or a bad value.
bool load_directory_config(const std::string& path, DirectoryConfig* config, std::string* error);
// Sets one setting by its name (the file's names); false with a reason.
bool set_directory_setting(DirectoryConfig* config, const std::string& name, const std::string& value,
                           std::string* error);

// What the command line asks for: serve (no command) or one administration command.
struct DirectoryCommand {
    std::string name;                // "", "list", "remove", "disable", "enable", "purge", "help"
    std::vector<std::string> args;
};
// Parses --config FILE first, then the other options over it:
//   --port N  --listen ADDRESS  --database DB  --key-file FILE  --help-dir DIR  --port-file FILE
//   --set NAME=VALUE (any setting of the file)
// and an optional command with its arguments. False with a reason.
bool parse_directory_command_line(int argc, char** argv, DirectoryConfig* config, DirectoryCommand* command,
                                  std::string* error);
// The key file actually used.
std::string service_key_path(const DirectoryConfig& config);
