/*
 * Carries out one operator command against the configured database and turns its outcome into
 * printed text and an exit status. Backup and restore branch off first and work on files, treating
 * the SQLite database and its key as a pair; the other commands open a connection and run queries
 * on it. Commands on a single member share one path: the name becomes a key, the queries run, and
 * the count of changed rows tells whether the member existed.
 */
#include "directory/admin_commands.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "directory/database.h"
#include "directory/directory_service.h"
#include "directory/member_password.h"

// The time is in UTC: 0 gives "1970-01-01 00:00:00Z", 20 characters, which fit the buffer.
static std::string time_text(int64_t t) {
    time_t seconds = static_cast<time_t>(t);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%SZ", &parts);
    return text;
}

static int fail(const std::string& error, int status = 1) {
    std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
    return status;
}

// The database and its key, together: either one is of no use without the other.
static int backup_or_restore(const DirectoryConfig& config, const DirectoryCommand& command) {
    DatabaseLocation where = parse_database_location(config.database);
    if (where.postgres)
        return fail(command.name + " is for a SQLite database; a PostgreSQL database is saved with pg_dump, with the key "
                                   "file beside it (docs/directory.md)",
                    2);
    std::string file = command.args[0];
    std::string key_path = service_key_path(config);
    std::string error;
    ServiceKey key{};
    bool missing = false;
    if (command.name == "backup") {
        // The key is read before the copy is made, so a backup without a readable key leaves no
        // file behind.
        if (!read_service_key(key_path, &key, &missing, &error)) return fail(error);
        if (!copy_sqlite_database(where.target, file, &error)) return fail(error);
        // If the key cannot be written, the copy just made goes too; left there, it would make the
        // next try fail because the file exists.
        if (!write_service_key(file + ".key", key, &error)) {
            std::remove(file.c_str());
            return fail(error);
        }
        std::printf("saved %s and its key %s.key\n", file.c_str(), file.c_str());
        return 0;
    }
    if (!read_service_key(file + ".key", &key, &missing, &error)) return fail("the backup's key: " + error);
    ServiceKey present{};
    bool key_in_place = read_service_key(key_path, &present, &missing, &error);
    if (!key_in_place && !missing) return fail(error);
    // Password tables are built with the service key, so the restored ones would not fit a
    // different key already in place.
    if (key_in_place && std::memcmp(present.bytes, key.bytes, service_key_bytes) != 0)
        return fail("the key file " + key_path + " holds another key than the backup's: move it away first");
    // The copy refuses a target that exists, so a restore needs the old database moved away first.
    // It also means that the removal below only hits the file made here.
    if (!copy_sqlite_database(file, where.target, &error)) return fail(error);
    if (!key_in_place && !write_service_key(key_path, key, &error)) {
        std::remove(where.target.c_str());
        return fail(error);
    }
    std::printf("restored %s into %s, with its key in %s\n", file.c_str(), where.target.c_str(), key_path.c_str());
    return 0;
}

int run_admin_command(const DirectoryConfig& config, const DirectoryCommand& command) {
    std::string error;
    // These two must come before open_database: it creates a missing SQLite file, and a restore
    // would then find its target taken.
    if (command.name == "backup" || command.name == "restore") {
        if (command.args.size() != 1) return fail(command.name + " needs one file", 2);
        return backup_or_restore(config, command);
    }
    auto db = open_database(parse_database_location(config.database), &error);
    if (!db) {
        std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
        return 1;
    }
    std::vector<DbRow> rows;
    int64_t changed = 0;
    if (command.name == "list") {
        if (!db->run(Query::list_members, {}, &rows, nullptr, &error)) {
            std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
            return 1;
        }
        int64_t oldest = directory_now() - config.expiry_seconds;
        std::printf("%-20s  %-8s  %-20s  %s\n", "member", "state", "created", "linked");
        for (const DbRow& row : rows) {
            std::string linked = "-";
            // A null address means that the outer join found no registration.
            if (!row[3].is_null()) {
                linked = row[3].as_bytes() + ":" + std::to_string(row[4].as_integer()) + " since " +
                         time_text(row[5].as_integer());
                // The list query does not filter by age, so a lapsed registration still shows
                // until it is removed or renewed.
                if (row[5].as_integer() < oldest) linked += " (expired)";
            }
            std::printf("%-20s  %-8s  %-20s  %s\n", row[0].as_bytes().c_str(),
                        row[1].as_integer() ? "disabled" : "active", time_text(row[2].as_integer()).c_str(),
                        linked.c_str());
        }
        return 0;
    }
    if (command.name == "purge") {
        if (!db->run(Query::delete_expired, {db_integer(directory_now() - config.expiry_seconds)}, nullptr, &changed,
                     &error)) {
            std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
            return 1;
        }
        std::printf("%lld expired registrations removed\n", static_cast<long long>(changed));
        // The shared limits' windows are at most 30 days long.
        if (!db->run(Query::delete_old_uses, {db_integer(directory_now() - 86400 * 30)}, nullptr, nullptr, &error))
            return fail(error);
        return 0;
    }
    if (command.args.size() != 1 || !is_valid_member_name(command.args[0])) {
        std::fprintf(stderr, "ambrelle-directory: %s needs one member name\n", command.name.c_str());
        return 2;
    }
    std::string key = member_key(command.args[0]);
    bool ok;
    if (command.name == "remove") {
        // The count is taken from the member's own row, so removing a member who was not linked
        // still succeeds.
        ok = db->run(Query::delete_registration, {db_text(key)}, nullptr, nullptr, &error) &&
             db->run(Query::delete_member, {db_text(key)}, nullptr, &changed, &error);
    } else {
        // A disabled member's public address goes offline at once, and links are refused.
        ok = db->run(Query::set_member_disabled, {db_text(key), db_integer(command.name == "disable" ? 1 : 0)},
                     nullptr, &changed, &error);
        if (ok && command.name == "disable") ok = db->run(Query::delete_registration, {db_text(key)}, nullptr, nullptr, &error);
    }
    if (!ok) {
        std::fprintf(stderr, "ambrelle-directory: %s\n", error.c_str());
        return 1;
    }
    // An UPDATE counts the rows it matched, even when the value stays the same: disabling a member
    // twice is not an error.
    if (changed == 0) {
        std::fprintf(stderr, "ambrelle-directory: no member called %s\n", command.args[0].c_str());
        return 1;
    }
    std::printf("%s: %s\n", command.args[0].c_str(),
                command.name == "remove" ? "removed" : command.name == "disable" ? "disabled" : "enabled");
    return 0;
}
