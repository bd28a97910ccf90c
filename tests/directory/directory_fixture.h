// Running the real ambrelle-directory in tests: on a fresh SQLite file in a temporary folder, or on
// a fresh database of a throw-away PostgreSQL cluster that the test program starts itself (initdb in
// a temporary folder, a Unix socket only, run as an unprivileged user when the tests run as root).
//
//   DirectoryProcess directory;
//   ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "test_limit=0"})) << directory.output();
//   DirectoryAnswer a = post_page(directory.port(), "checkmembername.html", "membername=x&page=...");
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/e2e.h"

enum class Backend { sqlite, postgres };
const char* backend_name(Backend backend);

// Empty when a PostgreSQL database can be made, else why not (the server binaries are missing).
std::string postgres_unavailable_reason();
// Stops (SIGSTOP) or continues the test cluster's server and every one of its processes: a frozen
// database, that accepts connections into its queue and answers nothing. False when there is none.
bool freeze_postgres(bool frozen);

class DirectoryProcess {
public:
    DirectoryProcess();
    ~DirectoryProcess();
    DirectoryProcess(const DirectoryProcess&) = delete;
    DirectoryProcess& operator=(const DirectoryProcess&) = delete;

    // Starts the service on 127.0.0.1, a free port, a new database of that backend (kept for a
    // restart of the same object) and the given extra arguments; waits for its "listening" line.
    bool start(Backend backend, const std::vector<std::string>& arguments = {});
    // SIGTERM and wait; the exit code, or -1 when it had to be killed.
    int stop();
    // Runs the program once with the same database and key and the arguments (an administration
    // command); its exit code, standard output in *out.
    int run_command(const std::vector<std::string>& arguments, std::string* out);
    // The next start uses the database and the key of `other` (which has started once): a second
    // process on one shared database.
    void share_database_of(const DirectoryProcess& other) {
        database_ = other.database_;
        key_file_ = other.key_file_;
        backend_ = other.backend_;
    }
    // A soft limit (RLIMIT_NOFILE, RLIMIT_FSIZE, ...) that the next start begins with.
    void set_resource_limit(int resource, long soft) { limits_.emplace_back(resource, soft); }
    // The next start runs as this user and group instead of the test's own.
    void set_user(uid_t user, gid_t group) {
        user_ = user;
        group_ = group;
    }
    int port() const { return port_; }
    std::string output() const;  // standard output and standard error so far
    const std::string& folder() const { return folder_; }
    const std::string& database() const { return database_; }

private:
    std::vector<std::string> base_arguments() const;
    std::string folder_;
    std::string database_;
    std::string key_file_;
    Backend backend_ = Backend::sqlite;
    pid_t pid_ = -1;
    int port_ = 0;
    std::vector<std::pair<int, long>> limits_;
    uid_t user_ = 0;
    gid_t group_ = 0;
};

struct DirectoryAnswer {
    e2e::Answer http;
    std::string answer_line;                // the first body line, without its line end
    std::vector<std::string> keyword_lines; // the lines after it, up to an empty one or the end
};

// The request exactly as the client sends it: "POST /page HTTP/1.0", Content-Length, User-Agent.
DirectoryAnswer post_page(int port, const std::string& page, const std::string& body);
// The same from another loopback address (127.0.0.2, ...): the service sees another source.
DirectoryAnswer post_page_from(const char* source, int port, const std::string& page, const std::string& body);
// A socket listening on the loopback address (a free port, stored in *port); -1 on failure.
int listen_on(const char* address, int backlog, int* port);
// A connection to 127.0.0.1:port made from the loopback address `source`; -1 on failure.
int connect_from(const char* source, int port);
// "GET /page? HTTP/1.0" with the User-Agent, as the client's version check.
DirectoryAnswer get_page(int port, const std::string& page_and_query);
DirectoryAnswer split_answer(const e2e::Answer& http);

// The client's form encoding of a field (space as "+", # % & + = ? as %XX, other bytes as they are).
std::string encode_field(const std::string& text);
// The link body of the client for a member hash, port and claimed address.
std::string link_body(const std::string& page, const std::string& member, const std::string& hash, int port,
                      const std::string& ip, int view_level = 1);
// The crypt hash of a password under two salt bytes, as the client computes it.
std::string member_hash(const std::string& password, unsigned char salt0, unsigned char salt1);
// Creates an account through createmember.html; true when the service answered "OK".
bool create_account(int port, const std::string& name, const std::string& password);
