// The directory's database: SQLite (one file, nothing to set up) or PostgreSQL (several service
// processes sharing one database). Both run the same statements of the query table, with bound
// parameters only; the backends differ only in how they connect and in one column type.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct DbValue {
    enum class Kind { null, integer, text, blob };
    Kind kind = Kind::null;
    int64_t integer = 0;
    std::string bytes;  // text or blob

    bool is_null() const { return kind == Kind::null; }
    // The integer of an integer value, or of a text holding one (PostgreSQL answers in text); else 0.
    int64_t as_integer() const;
    const std::string& as_bytes() const { return bytes; }
};
DbValue db_integer(int64_t value);
DbValue db_text(std::string text);
DbValue db_blob(std::string bytes);
using DbRow = std::vector<DbValue>;

// Every statement the service runs. The text of each is in database.cpp, written once for both
// backends; parameters are $1, $2, ... in both.
enum class Query {
    insert_member,
    member_exists,
    member_password_tag,
    member_account,
    set_member_password,
    set_member_description,
    set_member_disabled,
    delete_member,
    upsert_registration,
    delete_registration,
    find_public_address,
    list_directory,
    list_members,
    delete_expired,
    read_fact,
    add_fact,
    count_members,
    ping,
    count_use,
    read_uses,
    delete_old_uses,
    count,
};

class DbConnection {
public:
    virtual ~DbConnection() = default;
    // Runs one statement of the table. Rows (if any) go into *rows when it is not null; *changed
    // receives the count of rows a change touched. False with a reason on any failure.
    virtual bool run(Query query, const std::vector<DbValue>& params, std::vector<DbRow>* rows, int64_t* changed,
                     std::string* error) = 0;
    // True once a statement found the database not answering within its time: the connection is
    // of no further use, and the database is probably down.
    virtual bool timed_out() const { return false; }
};

// Where the data lives: "postgresql://..." or "postgres:<connection string>" for PostgreSQL,
// "sqlite:<path>" or a plain path for SQLite.
struct DatabaseLocation {
    bool postgres = false;
    std::string target;  // the file path or the connection string
    // PostgreSQL: the longest wait for a connection (at least 2 s, libpq's least) and for each
    // statement, after which the database counts as not available.
    int timeout_ms = 2000;
};
DatabaseLocation parse_database_location(const std::string& text);

// Opens a connection and makes the tables when they do not exist yet. Null with a reason on failure.
std::unique_ptr<DbConnection> open_database(const DatabaseLocation& where, std::string* error);

// Copies the SQLite database at `from` into a new file `to`, consistently while other processes go
// on writing (SQLite's online backup), and checks the copy. `to` must not exist yet. False with a
// reason.
bool copy_sqlite_database(const std::string& from, const std::string& to, std::string* error);

// Connections shared by the request threads: each takes one for a request and gives it back.
// A database that failed to connect or to answer in time is left alone for a second: requests then
// fail at once instead of each waiting out the time-out, and one of them at a time tries again.
class ConnectionPool {
public:
    explicit ConnectionPool(DatabaseLocation where) : where_(std::move(where)) {}
    // A connection (a new one when all are in use); null with a reason when none can be opened.
    std::unique_ptr<DbConnection> take(std::string* error);
    // Keeps a connection for the next request; `healthy` false drops it (after an error).
    void give_back(std::unique_ptr<DbConnection> connection, bool healthy);

private:
    using Clock = std::chrono::steady_clock;
    DatabaseLocation where_;
    std::mutex mutex_;
    std::vector<std::unique_ptr<DbConnection>> idle_;
    Clock::time_point resting_until_{};
    bool probing_ = false;
};
