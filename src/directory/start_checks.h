// What the service makes sure of before it serves: that its key belongs to its database, and that
// the database can be written.
#pragma once

#include <string>

#include "directory/database.h"
#include "directory/member_password.h"

// Compares the key's check value with the one the database keeps, and stores it when the database
// has none yet (which also proves that the database takes writes). False with a reason, for the
// operator, when the key is another database's, when the key was only just made (`key_created`)
// though the database already has members (their passwords cannot be checked with a new key), or
// when the database cannot be read or written.
bool check_database_at_start(DbConnection& db, const ServiceKey& key, bool key_created, const std::string& key_path,
                             std::string* error);
