#include "directory/start_checks.h"

static const char key_check_fact[] = "key_check";

bool check_database_at_start(DbConnection& db, const ServiceKey& key, bool key_created, const std::string& key_path,
                             std::string* error) {
    std::string check = service_key_check(key);
    std::vector<DbRow> rows;
    std::string reason;
    if (!db.run(Query::read_fact, {db_text(key_check_fact)}, &rows, nullptr, &reason)) {
        *error = "database: " + reason;
        return false;
    }
    bool has_check = !rows.empty();
    bool same_key = has_check && rows[0][0].as_bytes() == check;
    if (key_created) {
        if (!db.run(Query::count_members, {}, &rows, nullptr, &reason)) {
            *error = "database: " + reason;
            return false;
        }
        int64_t members = rows.empty() ? 0 : rows[0][0].as_integer();
        if (members > 0 || has_check) {
            *error = "the database has " + std::to_string(members) + " members, but its key file " + key_path +
                     " is missing (a new key would refuse every password): put the key file back";
            return false;
        }
    }
    if (has_check && !same_key) {
        *error = "the key file " + key_path +
                 " does not belong to this database (the database was made with another key): start with the "
                 "key file it was made with";
        return false;
    }
    if (!db.run(Query::add_fact, {db_text(key_check_fact), db_blob(check)}, nullptr, nullptr, &reason)) {
        *error = "the database cannot be written: " + reason;
        return false;
    }
    return true;
}
