// How the directory checks a member's password without keeping it.
//
// A client proves its password by sending the password's crypt hash under a salt it chose itself,
// so the service must recognise a hash of any of the 4096 salt values. When an account is made (or
// its password changed) the service computes the hash for every salt value once and keeps, for
// each, only a short keyed tag of it: tag = BLAKE2b(key: the service key; account salt, salt
// index, the eleven hash characters), 8 bytes. A link then costs one tag. The service key lives in
// a file outside the database, so the database alone neither lets anyone link nor test password
// guesses (docs/directory-security.md has the whole threat model).
#pragma once

#include <cstddef>
#include <string>

constexpr size_t service_key_bytes = 32;
constexpr size_t account_salt_bytes = 16;
constexpr size_t password_tag_bytes = 8;
constexpr size_t password_salt_count = 4096;
constexpr size_t password_table_bytes = password_salt_count * password_tag_bytes;  // 32 KiB

struct ServiceKey {
    unsigned char bytes[service_key_bytes];
};

// Sets up the crypto library; false when it cannot start. Call once before anything below.
bool start_member_crypto();
// Reads a key file; false with a reason (*missing: there is no such file) when it cannot be read or
// holds anything but one key.
bool read_service_key(const std::string& path, ServiceKey* key, bool* missing, std::string* error);
// Writes a new key file, mode 0600 from the start; false with a reason when it exists or cannot be
// made.
bool write_service_key(const std::string& path, const ServiceKey& key, std::string* error);
// Reads the key file, or creates it (mode 0600 from the start, random key) when it does not exist;
// *created tells which. False with a reason when it cannot be read or made, or holds anything but
// one key.
bool load_or_create_service_key(const std::string& path, ServiceKey* key, bool* created, std::string* error);
// A value that tells whether a key is the one a database was made with, without giving the key
// away: 16 bytes of a keyed hash of a fixed text. Kept in the database.
std::string service_key_check(const ServiceKey& key);
// A fresh random account salt.
std::string new_account_salt();
// The tag table of a plain password: password_table_bytes bytes, entry i for salt index i.
std::string build_password_table(const ServiceKey& key, const std::string& account_salt, const char* password);
// The salt index (0 to 4095) of a 13-character hash text: the six-bit values of its two salt bytes.
// -1 when the text is not a hash (13 bytes, no NUL in the salt, eleven characters of "./0-9A-Za-z").
int hash_salt_index(const std::string& hash);
// The tag of a received hash text (hash_salt_index must be >= 0).
std::string hash_tag(const ServiceKey& key, const std::string& account_salt, const std::string& hash);
// True when `tag` (from the table, at the hash's index) is the tag of `hash`; compared in constant
// time.
bool tag_matches(const ServiceKey& key, const std::string& account_salt, const std::string& hash,
                 const std::string& tag);
// The crypt hash of a typed password at one salt index, to check it like a received hash (the
// sign-in of the account pages); random_salt_index picks the index.
std::string password_hash_at(const char* password, int index);
int random_salt_index();

// A challenge answer as a yescrypt hash of the system's crypt, with a fresh salt; empty on failure.
std::string hash_challenge_answer(const std::string& answer);
// True when `answer` hashes to `stored`.
bool challenge_answer_matches(const std::string& answer, const std::string& stored);
