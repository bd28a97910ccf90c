/*
 * Runs the directory's queries on SQLite or PostgreSQL behind one interface and keeps a pool of
 * connections. The SQL lives in one table indexed by Query and the schema in another; a connection
 * creates missing tables when it opens and prepares a statement at its first use. Values cross as
 * DbValue in both directions. The pool lends a connection to one caller at a time, and after a
 * failed open or a time-out it stops opening new ones for a second, so that callers fail quickly
 * instead of waiting. Copying a SQLite database uses handles of its own, outside the pool.
 */
#include "directory/database.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_io.h"
#include "platform/socket_io.h"

DbValue db_integer(int64_t value) {
    DbValue v;
    v.kind = DbValue::Kind::integer;
    v.integer = value;
    return v;
}

DbValue db_text(std::string text) {
    DbValue v;
    v.kind = DbValue::Kind::text;
    v.bytes = std::move(text);
    return v;
}

DbValue db_blob(std::string bytes) {
    DbValue v;
    v.kind = DbValue::Kind::blob;
    v.bytes = std::move(bytes);
    return v;
}

// PostgreSQL hands numbers over as text and SQLite as integers; reading both here lets callers
// treat them alike. A null, a blob or text that does not start with a number gives 0.
int64_t DbValue::as_integer() const {
    if (kind == Kind::integer) return integer;
    if (kind == Kind::text) return std::strtoll(bytes.c_str(), nullptr, 10);
    return 0;
}

struct QueryText {
    Query query;
    const char* sql;
};

// Members are found by name_key, the name in small letters, so that names compare without regard
// to letter case while the directory shows them as they were made. A registration counts only while
// it is younger than the expiry: the caller passes the oldest renewal time still valid.
static constexpr QueryText query_texts[] = {
    {Query::insert_member,
     "INSERT INTO members (name_key, name, account_salt, password_tags, challenge, answer_hash, description, "
     "disabled, created_at) VALUES ($1, $2, $3, $4, $5, $6, '', 0, $7) ON CONFLICT (name_key) DO NOTHING"},
    {Query::member_exists, "SELECT name FROM members WHERE name_key = $1"},
    {Query::member_password_tag,
     "SELECT name, account_salt, substr(password_tags, $2, 8), disabled FROM members WHERE name_key = $1"},
    {Query::member_account,
     "SELECT name, challenge, answer_hash, description, disabled FROM members WHERE name_key = $1"},
    {Query::set_member_password, "UPDATE members SET account_salt = $2, password_tags = $3 WHERE name_key = $1"},
    {Query::set_member_description, "UPDATE members SET description = $2 WHERE name_key = $1"},
    {Query::set_member_disabled, "UPDATE members SET disabled = $2 WHERE name_key = $1"},
    {Query::delete_member, "DELETE FROM members WHERE name_key = $1"},
    {Query::upsert_registration,
     "INSERT INTO registrations (name_key, address, port, view_level, version, renewed_at) "
     "VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (name_key) DO UPDATE SET address = excluded.address, "
     "port = excluded.port, view_level = excluded.view_level, version = excluded.version, "
     "renewed_at = excluded.renewed_at"},
    {Query::delete_registration, "DELETE FROM registrations WHERE name_key = $1"},
    {Query::find_public_address,
     "SELECT m.name, m.disabled, r.address, r.port, r.renewed_at FROM members m LEFT JOIN registrations r "
     "ON r.name_key = m.name_key AND r.renewed_at >= $2 WHERE m.name_key = $1"},
    {Query::list_directory,
     "SELECT m.name, m.description FROM members m JOIN registrations r ON r.name_key = m.name_key "
     "WHERE r.view_level = 1 AND m.disabled = 0 AND r.renewed_at >= $1 ORDER BY m.name_key LIMIT 1000"},
    {Query::list_members,
     "SELECT m.name, m.disabled, m.created_at, r.address, r.port, r.renewed_at FROM members m "
     "LEFT JOIN registrations r ON r.name_key = m.name_key ORDER BY m.name_key"},
    {Query::delete_expired, "DELETE FROM registrations WHERE renewed_at < $1"},
    {Query::read_fact, "SELECT value FROM service_facts WHERE name = $1"},
    {Query::add_fact, "INSERT INTO service_facts (name, value) VALUES ($1, $2) ON CONFLICT (name) DO NOTHING"},
    {Query::count_members, "SELECT count(*) FROM members"},
    {Query::ping, "SELECT 1"},
    // A window that began at least its length ago starts again with this use.
    {Query::count_use,
     "INSERT INTO rate_windows (name, started, used) VALUES ($1, $2, 1) ON CONFLICT (name) DO UPDATE SET "
     "started = CASE WHEN rate_windows.started <= $2 - $3 THEN $2 ELSE rate_windows.started END, "
     "used = CASE WHEN rate_windows.started <= $2 - $3 THEN 1 ELSE rate_windows.used + 1 END RETURNING used"},
    {Query::read_uses, "SELECT used FROM rate_windows WHERE name = $1 AND started > $2"},
    {Query::delete_old_uses, "DELETE FROM rate_windows WHERE started < $1"},
};
// A Query added without its SQL, or the reverse, stops the build here.
static_assert(std::size(query_texts) == static_cast<size_t>(Query::count));

// sql_of indexes the table without searching, so a row out of place would run another query's SQL.
// This finds it at compile time.
static constexpr bool query_table_in_order() {
    for (size_t i = 0; i < std::size(query_texts); ++i)
        if (static_cast<size_t>(query_texts[i].query) != i) return false;
    return true;
}
static_assert(query_table_in_order());

static const char* sql_of(Query q) { return query_texts[static_cast<size_t>(q)].sql; }

// The schema; "BYTES" is the one word the backends spell differently.
static const char* const schema_statements[] = {
    ("CREATE TABLE IF NOT EXISTS members (name_key TEXT PRIMARY KEY, name TEXT NOT NULL, "
     "account_salt BYTES NOT NULL, password_tags BYTES NOT NULL, challenge INTEGER NOT NULL, "
     "answer_hash TEXT NOT NULL, description TEXT NOT NULL, disabled INTEGER NOT NULL, created_at BIGINT NOT NULL)"),
    ("CREATE TABLE IF NOT EXISTS registrations (name_key TEXT PRIMARY KEY, address TEXT NOT NULL, "
     "port INTEGER NOT NULL, view_level INTEGER NOT NULL, version TEXT NOT NULL, renewed_at BIGINT NOT NULL)"),
    "CREATE INDEX IF NOT EXISTS registrations_renewed ON registrations (renewed_at)",
    // What the service itself keeps about the database: the check value of its key.
    "CREATE TABLE IF NOT EXISTS service_facts (name TEXT PRIMARY KEY, value BYTES NOT NULL)",
    // The limits of several processes on one database: uses of one key in its current window.
    "CREATE TABLE IF NOT EXISTS rate_windows (name TEXT PRIMARY KEY, started BIGINT NOT NULL, used INTEGER NOT NULL)",
};

// The search starts from the front after each replacement, so bytes_type must not contain "BYTES",
// or the loop would never end. "BLOB" and "BYTEA" do not.
static std::string schema_for(const char* statement, const char* bytes_type) {
    std::string s = statement;
    for (size_t at; (at = s.find("BYTES")) != std::string::npos;) s.replace(at, 5, bytes_type);
    return s;
}

DatabaseLocation parse_database_location(const std::string& text) {
    DatabaseLocation where;
    if (text.rfind("postgresql://", 0) == 0 || text.rfind("postgres://", 0) == 0) {
        where.postgres = true;
        where.target = text;
    } else if (text.rfind("postgres:", 0) == 0) {
        where.postgres = true;
        where.target = text.substr(9);
    } else if (text.rfind("sqlite:", 0) == 0) {
        where.target = text.substr(7);
    } else {
        where.target = text;
    }
    return where;
}

// ---- SQLite

class SqliteConnection final : public DbConnection {
public:
    ~SqliteConnection() override {
        // Statements go first: sqlite3_close refuses to close a connection that still has some.
        // Finalizing a null one does nothing.
        for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    bool open(const std::string& path, std::string* error) {
        // NOMUTEX turns off SQLite's own locking of the connection, so only one thread may use it
        // at a time. The pool fits that by giving each connection out as a unique_ptr.
        if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            *error = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
            return false;
        }
        // A file the process may read but not write opens read-only without a word: caught here, at
        // start, rather than at the first link.
        if (sqlite3_db_readonly(db_, "main") == 1) {
            *error = "the database " + path + " can be read but not written";
            return false;
        }
        // Writers wait for each other instead of failing; readers never wait for a writer.
        sqlite3_busy_timeout(db_, 10000);
        // WAL is what lets readers go on beside a writer. With synchronous=NORMAL a power cut may
        // lose the latest commits but leaves the database consistent.
        if (!exec("PRAGMA journal_mode=WAL", error) || !exec("PRAGMA synchronous=NORMAL", error)) return false;
        // This runs at each opening; IF NOT EXISTS makes it do nothing on a database already set
        // up.
        for (const char* statement : schema_statements)
            if (!exec(schema_for(statement, "BLOB"), error)) return false;
        return true;
    }

    // Runs the cached statement of a query to its end, with params[0] as "$1" and so on. `rows`
    // and `changed` may be null when the caller does not want them.
    bool run(Query query, const std::vector<DbValue>& params, std::vector<DbRow>* rows, int64_t* changed,
             std::string* error) override {
        // A reference into the array, so the prepared statement stays for later runs. A failed
        // prepare leaves it null, and the next run tries again.
        sqlite3_stmt*& statement = statements_[static_cast<size_t>(query)];
        if (!statement && sqlite3_prepare_v3(db_, sql_of(query), -1, SQLITE_PREPARE_PERSISTENT, &statement,
                                             nullptr) != SQLITE_OK) {
            *error = sqlite3_errmsg(db_);
            return false;
        }
        // A reset keeps the old bindings; clearing them makes a parameter that is not passed null
        // instead of the previous run's value.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (size_t i = 0; i < params.size(); ++i) {
            // Built by appending: "$" + to_string trips a false -Wrestrict of GCC 12 at -O3.
            std::string name = "$";
            name += std::to_string(i + 1);
            // SQLite numbers "$1" and "$2" by first appearance, not by their digits: in
            // find_public_address "$2" comes first and gets index 1. Looking up the name keeps
            // params[0] with "$1".
            int at = sqlite3_bind_parameter_index(statement, name.c_str());
            if (at == 0) continue;
            const DbValue& v = params[i];
            switch (v.kind) {
            case DbValue::Kind::null: sqlite3_bind_null(statement, at); break;
            case DbValue::Kind::integer: sqlite3_bind_int64(statement, at, v.integer); break;
            case DbValue::Kind::text:
                // With SQLITE_STATIC SQLite keeps only the pointer, so `params` has to stay
                // unchanged until the statement is done.
                sqlite3_bind_text(statement, at, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_STATIC);
                break;
            case DbValue::Kind::blob:
                sqlite3_bind_blob(statement, at, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_STATIC);
                break;
            }
        }
        if (rows) rows->clear();
        for (;;) {
            int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) {
                *error = sqlite3_errmsg(db_);
                sqlite3_reset(statement);
                return false;
            }
            if (!rows) continue;
            DbRow row;
            int columns = sqlite3_column_count(statement);
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL: row.push_back(DbValue{}); break;
                case SQLITE_INTEGER: row.push_back(db_integer(sqlite3_column_int64(statement, c))); break;
                case SQLITE_BLOB: {
                    auto* data = static_cast<const char*>(sqlite3_column_blob(statement, c));
                    // SQLite returns a null pointer for an empty blob, which std::string must not
                    // be given.
                    row.push_back(db_blob(std::string(data ? data : "", sqlite3_column_bytes(statement, c))));
                    break;
                }
                default: {
                    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.push_back(db_text(std::string(data ? data : "", sqlite3_column_bytes(statement, c))));
                }
                }
            }
            rows->push_back(std::move(row));
        }
        // Counts the rows of the latest INSERT, UPDATE or DELETE on the connection, so it means
        // something only after such a query. An insert that met ON CONFLICT DO NOTHING gives 0.
        if (changed) *changed = sqlite3_changes(db_);
        // The reset ends the statement and its read of the database. Clearing drops the pointers
        // into `params`, which may be gone after the return.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        return true;
    }

private:
    bool exec(const std::string& sql, std::string* error) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        *error = message ? message : "SQLite error";
        sqlite3_free(message);
        return false;
    }

    sqlite3* db_ = nullptr;
    // One slot for each Query, null until its first run.
    std::array<sqlite3_stmt*, static_cast<size_t>(Query::count)> statements_{};
};

// ---- PostgreSQL

class PostgresConnection final : public DbConnection {
public:
    ~PostgresConnection() override {
        if (connection_) PQfinish(connection_);
    }

    bool open(const std::string& conninfo, int timeout_ms, std::string* error) {
        timeout_ = std::chrono::milliseconds(timeout_ms);
        // The connection string may name its own connect_timeout; the service's comes after it and
        // wins. libpq counts it in whole seconds, 2 at the least.
        std::string connect_seconds = std::to_string(std::max(2, (timeout_ms + 999) / 1000));
        // The last argument of PQconnectdbParams, 1, makes libpq read "dbname" as a whole
        // connection string. The seconds were rounded up: 2500 ms gives 3, while 500 ms gives the
        // least, 2.
        const char* keywords[] = {"dbname", "connect_timeout", nullptr};
        const char* values[] = {conninfo.c_str(), connect_seconds.c_str(), nullptr};
        connection_ = PQconnectdbParams(keywords, values, 1);
        if (PQstatus(connection_) != CONNECTION_OK) {
            *error = PQerrorMessage(connection_);
            return false;
        }
        // The server ends a statement that waits on a lock past the time-out by itself; a server
        // that does not answer at all is caught by the wait in finish().
        std::string script = "SET statement_timeout = " + std::to_string(timeout_ms) + ";";
        // Several service processes may start together on an empty database; the lock keeps their
        // CREATE TABLEs from running into each other.
        script += "BEGIN; SELECT pg_advisory_xact_lock(7238110);";
        for (const char* statement : schema_statements) script += schema_for(statement, "BYTEA") + ";";
        script += "COMMIT;";
        PGresult* result = nullptr;
        // PQsendQuery takes several statements in one text, and the server skips the rest after an
        // error. The time-out in finish() covers the whole script, the wait for the lock included.
        if (!PQsendQuery(connection_, script.c_str()) || !finish(&result, error)) return false;
        PQclear(result);
        return true;
    }

    // Stays true once set; give_back reads it and drops the connection.
    bool timed_out() const override { return timed_out_; }

    bool run(Query query, const std::vector<DbValue>& params, std::vector<DbRow>* rows, int64_t* changed,
             std::string* error) override {
        size_t q = static_cast<size_t>(query);
        // Prepared statements belong to one server session, so "q" and the query's number are
        // enough to tell them apart.
        std::string name = "q";
        name += std::to_string(q);
        if (!prepared_[q]) {
            PGresult* result = nullptr;
            if (!PQsendPrepare(connection_, name.c_str(), sql_of(query), 0, nullptr) || !finish(&result, error))
                return false;
            PQclear(result);
            prepared_[q] = true;
        }
        // Sized beforehand: `values` points into `texts`, and a vector that grew could move the
        // strings.
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size());
        std::vector<int> lengths(params.size());
        std::vector<int> formats(params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const DbValue& v = params[i];
            // The pointer stays null, which libpq sends as SQL NULL.
            if (v.kind == DbValue::Kind::null) continue;
            texts[i] = v.kind == DbValue::Kind::integer ? std::to_string(v.integer) : v.bytes;
            values[i] = texts[i].data();
            lengths[i] = static_cast<int>(texts[i].size());
            // Blobs go in binary form with their length, so zero bytes survive. The other kinds go
            // as text, which libpq reads up to the terminating zero.
            formats[i] = v.kind == DbValue::Kind::blob ? 1 : 0;
        }
        PGresult* result = nullptr;
        if (!PQsendQueryPrepared(connection_, name.c_str(), static_cast<int>(params.size()), values.data(),
                                 lengths.data(), formats.data(), 0) ||
            !finish(&result, error))
            return false;
        if (rows) {
            rows->clear();
            int count = PQntuples(result), columns = PQnfields(result);
            for (int r = 0; r < count; ++r) {
                DbRow row;
                for (int c = 0; c < columns; ++c) {
                    if (PQgetisnull(result, r, c)) {
                        row.push_back(DbValue{});
                        continue;
                    }
                    const char* text = PQgetvalue(result, r, c);
                    // Results are asked for in text form, in which a bytea comes escaped and has
                    // to be turned back into bytes.
                    if (PQftype(result, c) == bytea_type) {
                        size_t length = 0;
                        unsigned char* raw = PQunescapeBytea(reinterpret_cast<const unsigned char*>(text), &length);
                        row.push_back(db_blob(std::string(reinterpret_cast<char*>(raw), length)));
                        PQfreemem(raw);
                    } else {
                        row.push_back(db_text(std::string(text, PQgetlength(result, r, c))));
                    }
                }
                rows->push_back(std::move(row));
            }
        }
        // PQcmdTuples gives an empty text for a command that has no row count, which reads as 0.
        if (changed) *changed = std::strtoll(PQcmdTuples(result), nullptr, 10);
        PQclear(result);
        return true;
    }

private:
    // Waits, within the time-out, for the results of the statement just sent: *out receives the
    // last one when every one succeeded. False with a reason otherwise.
    bool finish(PGresult** out, std::string* error) {
        // One deadline serves the whole answer: several results or partial reads do not start the
        // time-out anew.
        auto deadline = std::chrono::steady_clock::now() + timeout_;
        *out = nullptr;
        bool ok = true;
        for (;;) {
            // PQgetResult would block while libpq is busy, past the deadline, so it is called only
            // once it can return at once.
            while (PQisBusy(connection_)) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0 || socket_wait_readable(PQsocket(connection_), static_cast<int>(left.count())) <= 0) {
                    timed_out_ = true;
                    *error = "the database did not answer within " + std::to_string(timeout_.count()) + " ms";
                    if (*out) PQclear(*out);
                    *out = nullptr;
                    return false;
                }
                if (!PQconsumeInput(connection_)) {
                    *error = PQerrorMessage(connection_);
                    return false;
                }
            }
            PGresult* result = PQgetResult(connection_);
            // A null result ends the answer. libpq takes no new command before that, so the loop
            // goes on reading after an error.
            if (!result) break;
            ExecStatusType status = PQresultStatus(result);
            if (ok && status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
                ok = false;
                *error = PQresultErrorMessage(result);
            }
            // Of several results the last is kept; for the script in open() that is COMMIT's.
            if (*out) PQclear(*out);
            *out = result;
        }
        if (!ok && *out) {
            PQclear(*out);
            *out = nullptr;
        }
        return ok && *out;
    }

    static constexpr unsigned bytea_type = 17;
    PGconn* connection_ = nullptr;
    std::chrono::milliseconds timeout_{2000};
    bool timed_out_ = false;
    std::array<bool, static_cast<size_t>(Query::count)> prepared_{};
};

// Every page of `source` into `target` in one step: the copy is one consistent moment of the
// source, and its writers wait at most the busy time-out meanwhile. Then SQLite checks the copy.
static bool copy_pages(sqlite3* source, sqlite3* target, std::string* error) {
    sqlite3_busy_timeout(source, 10000);
    sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
    if (!backup) {
        *error = sqlite3_errmsg(target);
        return false;
    }
    int rc = sqlite3_backup_step(backup, -1);
    // The backup object has to be finished after a failed step too; rc keeps the step's own
    // result.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        *error = sqlite3_errstr(rc);
        return false;
    }
    sqlite3_stmt* check = nullptr;
    // An intact database gives the single row "ok". The tests run in this order because each needs
    // the one before it.
    bool whole = sqlite3_prepare_v2(target, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
                 sqlite3_step(check) == SQLITE_ROW &&
                 std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok") == 0;
    sqlite3_finalize(check);
    if (!whole) *error = "the copy does not pass SQLite's integrity check";
    return whole;
}

bool copy_sqlite_database(const std::string& from, const std::string& to, std::string* error) {
    // An existing file is never written over.
    if (file_status(to.c_str(), nullptr)) {
        *error = to + " exists already";
        return false;
    }
    if (!file_status(from.c_str(), nullptr)) {
        *error = "there is no database " + from;
        return false;
    }
    // Both start null, so closing one that was never opened does nothing. sqlite3_open_v2 can hand
    // out a handle even when it fails, and that one needs closing too.
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    std::string reason;
    bool ok = false;
    // The first step that fails sets the reason and skips the rest. The messages are copied into
    // `reason` because closing frees the handles they come from.
    if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        reason = "cannot open " + from + ": " + (source ? sqlite3_errmsg(source) : "out of memory");
    else if (sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
        reason = "cannot make " + to + ": " + (target ? sqlite3_errmsg(target) : "out of memory");
    else if (!copy_pages(source, target, &reason))
        reason = "copying " + from + " to " + to + ": " + reason;
    else
        ok = true;
    sqlite3_close(source);
    sqlite3_close(target);
    if (!ok) {
        *error = reason;
        // An existing file was refused above, so what lies here is the unfinished copy; left in
        // place, it would block the next try.
        std::remove(to.c_str());
    }
    return ok;
}

std::unique_ptr<DbConnection> open_database(const DatabaseLocation& where, std::string* error) {
    if (where.postgres) {
        auto connection = std::make_unique<PostgresConnection>();
        // A connection whose opening failed is closed by its destructor on return.
        if (!connection->open(where.target, where.timeout_ms, error)) return nullptr;
        return connection;
    }
    auto connection = std::make_unique<SqliteConnection>();
    if (!connection->open(where.target, error)) return nullptr;
    return connection;
}

std::unique_ptr<DbConnection> ConnectionPool::take(std::string* error) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            auto connection = std::move(idle_.back());
            idle_.pop_back();
            return connection;
        }
        // While the rest lasts, or while one caller is probing, the others fail at once instead of
        // each waiting for the time-out. An idle connection has already been handed out above,
        // resting or not.
        if (Clock::now() < resting_until_ || probing_) {
            *error = "the database is not available (it failed or did not answer within the last second)";
            return nullptr;
        }
        // A set resting_until_ means that the last attempt failed, so the first caller after the
        // rest probes alone. Otherwise it is the zero time point, and several callers may open
        // connections together.
        probing_ = resting_until_ != Clock::time_point{};
    }
    // Opened without the lock, so that others can still take and return connections while this one
    // waits.
    auto connection = open_database(where_, error);
    std::lock_guard<std::mutex> lock(mutex_);
    probing_ = false;
    // A success clears the rest; a failure starts another second, so a server that is down is not
    // tried by each caller.
    resting_until_ = connection ? Clock::time_point{} : Clock::now() + std::chrono::seconds(1);
    return connection;
}

// Takes a connection back after use. One that is unhealthy or timed out is not kept and closes
// when the parameter is destroyed; a null one is ignored.
void ConnectionPool::give_back(std::unique_ptr<DbConnection> connection, bool healthy) {
    if (!connection) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (connection->timed_out()) {
        // The others are likely stuck behind the same server: they go too.
        idle_.clear();
        resting_until_ = Clock::now() + std::chrono::seconds(1);
        return;
    }
    if (healthy) idle_.push_back(std::move(connection));
}
