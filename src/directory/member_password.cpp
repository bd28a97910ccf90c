/*
 * Turns passwords and received crypt hashes into short keyed tags, and looks after the key those
 * tags depend on. The table built for a password and the check of a received hash both go through
 * compute_tag, so they agree only when key, account salt, salt index and hash characters all
 * match. The key must therefore stay the same for as long as the stored tables are used. Challenge
 * answers take a separate path through the system's crypt and do not involve the key.
 */
#include "directory/member_password.h"

#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/password_hash.h"
#include "platform/private_files.h"
#include "platform/system_crypt.h"

// A character's position is its six-bit value, so the order matters: '.' is 0, 'A' is 12, 'z' is
// 63.
static constexpr char hash_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// sodium_init returns 1 when the library is already set up, so a repeated call also succeeds.
bool start_member_crypto() { return sodium_init() >= 0; }

bool read_service_key(const std::string& path, ServiceKey* key, bool* missing, std::string* error) {
    *missing = false;
    FILE* f = std::fopen(path.c_str(), "rb");
    // Only ENOENT counts as missing; a file that exists but cannot be opened must not lead
    // load_or_create_service_key to make a new key.
    if (!f) {
        *missing = errno == ENOENT;
        *error = "cannot read the key file " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t got = std::fread(key->bytes, 1, service_key_bytes, f);
    // Asks for one byte more than the key, so a longer file is refused too: 32 key bytes and a
    // newline fill the key but leave extra different from EOF.
    int extra = std::fgetc(f);
    std::fclose(f);
    if (got != service_key_bytes || extra != EOF) {
        *error = "the key file " + path + " does not hold one key of 32 bytes";
        return false;
    }
    return true;
}

bool write_service_key(const std::string& path, const ServiceKey& key, std::string* error) {
    // Created exclusively, so that two processes starting together on one shared database cannot
    // each write a key of their own: the second one fails to start instead of using another key.
    int error_number = 0;
    if (create_private_file(path.c_str(), key.bytes, service_key_bytes, &error_number)) return true;
    *error = "cannot create the key file " + path + ": " + std::strerror(error_number);
    return false;
}

bool load_or_create_service_key(const std::string& path, ServiceKey* key, bool* created, std::string* error) {
    *created = false;
    bool missing = false;
    if (read_service_key(path, key, &missing, error)) return true;
    // An unreadable or wrongly sized file stops here, since a fresh key would match none of the
    // tags made with the old one.
    if (!missing) return false;
    randombytes_buf(key->bytes, service_key_bytes);
    // On failure *key already holds random bytes that were not saved, so the caller must not use
    // it.
    if (!write_service_key(path, *key, error)) return false;
    *created = true;
    return true;
}

std::string service_key_check(const ServiceKey& key) {
    static const char purpose[] = "ambrelle-directory key check";
    unsigned char check[16];
    // The length leaves out the text's closing NUL. Changing the text, its length or the output
    // size changes the result, and values already stored would no longer match.
    crypto_generichash(check, sizeof check, reinterpret_cast<const unsigned char*>(purpose), sizeof purpose - 1,
                       key.bytes, service_key_bytes);
    return std::string(reinterpret_cast<const char*>(check), sizeof check);
}

std::string new_account_salt() {
    std::string salt(account_salt_bytes, '\0');
    randombytes_buf(salt.data(), salt.size());
    return salt;
}

static void compute_tag(const ServiceKey& key, const std::string& account_salt, int index, const char* characters,
                        unsigned char* out) {
    // The library makes no hash shorter than this minimum, so the full one is computed and its
    // first password_tag_bytes are kept.
    unsigned char full[crypto_generichash_BYTES_MIN];
    crypto_generichash_state state;
    crypto_generichash_init(&state, key.bytes, service_key_bytes, sizeof full);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(account_salt.data()),
                              account_salt.size());
    // High byte first: index 4095 goes in as 0x0F, 0xFF. Binding the index keeps a tag from
    // matching at another place in the table.
    unsigned char index_bytes[2] = {static_cast<unsigned char>(index >> 8), static_cast<unsigned char>(index)};
    crypto_generichash_update(&state, index_bytes, 2);
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(characters), 11);
    crypto_generichash_final(&state, full, sizeof full);
    std::memcpy(out, full, password_tag_bytes);
}

std::string build_password_table(const ServiceKey& key, const std::string& account_salt, const char* password) {
    std::string table(password_table_bytes, '\0');
    CryptWork work;
    // Index 64 takes the salt characters '/' (64 >> 6 = 1) and '.' (64 & 63 = 0), and its tag
    // starts at byte 64 * 8 = 512 of the table.
    for (int index = 0; index < static_cast<int>(password_salt_count); ++index) {
        // Any two salt bytes of these six-bit values give the same eleven characters; these are the
        // ones of the usual alphabet.
        unsigned char salt[2] = {static_cast<unsigned char>(hash_alphabet[index >> 6]),
                                 static_cast<unsigned char>(hash_alphabet[index & 63])};
        const char* hash = des_crypt(password, salt, &work);
        compute_tag(key, account_salt, index, hash + 2,
                    reinterpret_cast<unsigned char*>(table.data()) + index * password_tag_bytes);
    }
    // sodium_memzero is used because the compiler may drop an ordinary memset of an object that is
    // not read again.
    sodium_memzero(&work, sizeof work);
    return table;
}

int hash_salt_index(const std::string& hash) {
    if (hash.size() != 13 || hash[0] == '\0' || hash[1] == '\0') return -1;
    // strchr also finds the terminating NUL of the alphabet, so a NUL byte in the hash needs its
    // own test.
    for (size_t i = 2; i < 13; ++i)
        if (!std::strchr(hash_alphabet, hash[i]) || hash[i] == '\0') return -1;
    return static_cast<int>(salt_value(static_cast<unsigned char>(hash[0])) * 64 +
                            salt_value(static_cast<unsigned char>(hash[1])));
}

std::string hash_tag(const ServiceKey& key, const std::string& account_salt, const std::string& hash) {
    std::string tag(password_tag_bytes, '\0');
    compute_tag(key, account_salt, hash_salt_index(hash), hash.data() + 2, reinterpret_cast<unsigned char*>(tag.data()));
    return tag;
}

bool tag_matches(const ServiceKey& key, const std::string& account_salt, const std::string& hash,
                 const std::string& tag) {
    // Must come before hash_tag, which reads eleven characters after the salt without checking the
    // length. The tag's size is checked because the comparison reads eight bytes from both sides.
    if (hash_salt_index(hash) < 0 || tag.size() != password_tag_bytes) return false;
    std::string computed = hash_tag(key, account_salt, hash);
    return sodium_memcmp(computed.data(), tag.data(), password_tag_bytes) == 0;
}

std::string password_hash_at(const char* password, int index) {
    unsigned char salt[2] = {static_cast<unsigned char>(hash_alphabet[index >> 6 & 63]),
                             static_cast<unsigned char>(hash_alphabet[index & 63])};
    CryptWork work;
    // Copied into a string before the work area is wiped, so the returned hash does not depend on
    // that memory.
    std::string hash = des_crypt(password, salt, &work);
    sodium_memzero(&work, sizeof work);
    return hash;
}

int random_salt_index() { return static_cast<int>(randombytes_uniform(password_salt_count)); }

std::string hash_challenge_answer(const std::string& answer) { return system_crypt_new_hash(answer); }

bool challenge_answer_matches(const std::string& answer, const std::string& stored) {
    return system_crypt_matches(answer, stored);
}
