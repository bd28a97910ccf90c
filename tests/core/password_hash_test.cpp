/*
 * Checks the DES password hash against the system's crypt_r, then the hashing and verifying built
 * on it, then the trip of such hashes through the settings file. The comparison with crypt_r
 * covers the usual salt alphabet directly; other salt bytes are first mapped to the alphabet
 * character of equal value. The last test puts hashes in the user list and the member's password,
 * saves, loads and verifies them again.
 */
#include "core/password_hash.h"

#include "core/server_config.h"
#include "support/registry_fixture.h"

#include <crypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

// The position of a character is its salt value: '.' is 0, '0' is 2, 'A' is 12 and 'a' is 38. The
// tests index it with values from 0 to 63.
static const char hash_alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The salt goes in as two raw bytes without a terminator, so zero and bytes above 127 can be
// tried. The hash is copied into the returned string before the work area goes out of scope.
static std::string ours(const std::string& password, unsigned char s0, unsigned char s1) {
    CryptWork work;
    unsigned char salt[2] = {s0, s1};
    return des_crypt(password.c_str(), salt, &work);
}

// crypt_r needs its data cleared before the first use. A null result becomes an empty text, so a
// refused salt shows up as a failed comparison instead of a crash.
static std::string system_crypt(const std::string& password, char s0, char s1) {
    char salt[3] = {s0, s1, 0};
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* h = crypt_r(password.c_str(), salt, &data);
    return h ? h : "";
}

TEST(DesCrypt, EqualsSystemCryptForOrdinarySalts) {
    // The fixed seed makes the run repeatable, so the number in a failure message identifies the
    // password. Lengths from 0 to 12 fall on both sides of the eight characters that count, and
    // the characters run from 1 to 126, so none is a terminator.
    std::mt19937 rng(12345);
    for (int n = 0; n < 4000; ++n) {
        std::string password;
        int length = static_cast<int>(rng() % 13);
        for (int i = 0; i < length; ++i) password += static_cast<char>(1 + rng() % 126);
        char s0 = hash_alphabet[rng() % 64], s1 = hash_alphabet[rng() % 64];
        ASSERT_EQ(ours(password, s0, s1), system_crypt(password, s0, s1)) << "password #" << n;
    }
    // A hash written out in full, which holds without the system library's answer.
    EXPECT_EQ(ours("password", 'a', 'b'), "abJnggxhB/yWI");
}

// The mapping of every byte hash_password can draw, written out from the ranges of its table.
static unsigned expected_salt_value(unsigned b) {
    // The ranges do not overlap and together cover 32 to 127; the last line is meant for 128 and
    // up. For example a space (32) gives 50, ':' (58) gives 5, '[' (91) gives 32 and '{' (123)
    // gives 0.
    if (b == '.' || b == '/') return b - '.';
    if (b >= '0' && b <= '9') return b - '0' + 2;
    if (b >= 'A' && b <= 'Z') return b - 'A' + 12;
    if (b >= 'a' && b <= 'z') return b - 'a' + 38;
    if (b >= 32 && b <= 45) return b + 18;
    if (b >= 58 && b <= 64) return b - 53;
    if (b >= 91 && b <= 96) return b - 59;
    if (b >= 123 && b <= 127) return b - 123;
    return (b + 18) % 64;  // 128 to 231
}

TEST(DesCrypt, EverySaltByteActsAsItsSaltValue) {
    // Worked by hand for the upper range: 200 + 18 is 218, and 218 modulo 64 is 26.
    EXPECT_EQ(salt_value(128), 18u);
    EXPECT_EQ(salt_value(200), 26u);
    EXPECT_EQ(salt_value(231), 57u);
    for (unsigned b = 32; b <= 231; ++b) {
        unsigned value = expected_salt_value(b);
        ASSERT_EQ(salt_value(static_cast<unsigned char>(b)), value) << "byte " << b;
        // The byte perturbs the hash exactly as the alphabet character of its value does, in
        // either salt position, and it is kept unchanged at the front of the hash.
        char same = hash_alphabet[value];
        std::string first = ours("secret!", static_cast<unsigned char>(b), 'Q');
        std::string second = ours("secret!", 'Q', static_cast<unsigned char>(b));
        ASSERT_EQ(static_cast<unsigned char>(first[0]), b);
        // The comparison starts after the salt byte under test, because our hash keeps the raw
        // byte there while crypt_r shows the alphabet character.
        ASSERT_EQ(first.substr(1), system_crypt("secret!", same, 'Q').substr(1)) << "byte " << b;
        ASSERT_EQ(second.substr(2), system_crypt("secret!", 'Q', same).substr(2)) << "byte " << b;
        ASSERT_EQ(static_cast<unsigned char>(second[1]), b);
    }
}

TEST(DesCrypt, KeyAndSaltEdgeCases) {
    // Only eight characters count, and bit 7 of each is ignored.
    EXPECT_EQ(ours("abcdefgh", 'x', 'y'), ours("abcdefghIJK", 'x', 'y'));
    EXPECT_NE(ours("abcdefg", 'x', 'y'), ours("abcdefgh", 'x', 'y'));
    // 0xe1 without bit 7 is 0x61, the letter 'a', so both passwords give the same key.
    EXPECT_EQ(ours("p\xe1ss", 'x', 'y'), ours("pass", 'x', 'y'));
    // A NUL second salt byte: the first byte is repeated, and the NUL still counts as its value.
    std::string h = ours("word", 'k', 0);
    ASSERT_EQ(h.size(), 13u);
    EXPECT_EQ(h[0], 'k');
    EXPECT_EQ(h[1], 'k');
    // Only the part after the salt is compared: the front shows 'k' twice, but the hash itself was
    // made with the value of the zero byte.
    EXPECT_EQ(h.substr(2), system_crypt("word", 'k', hash_alphabet[salt_value(0)]).substr(2));
}

TEST(PasswordHash, HashesVerifyAndWrongTextsDoNot) {
    char out[14];
    // An empty password gives an empty text instead of a hash, and the next two checks show that
    // neither an empty password nor an empty stored hash verifies.
    hash_password("", out);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(verify_password("", "abJnggxhB/yWI"), 0);
    EXPECT_EQ(verify_password("anything", ""), 0);

    EXPECT_EQ(verify_password("password", "abJnggxhB/yWI"), 1);
    EXPECT_EQ(verify_password("passwore", "abJnggxhB/yWI"), 0);
    EXPECT_EQ(verify_password("password", "abJnggxhB/ywI"), 0);   // case counts
    EXPECT_EQ(verify_password("password", "abJnggxhB/yWIx"), 0);  // a character more
    EXPECT_EQ(verify_password("password", "abJnggxhB/yW"), 0);    // a character less
    EXPECT_EQ(verify_password("passwordXYZ", "abJnggxhB/yWI"), 1);  // same first eight

    // Repeated because the salt changes from call to call. "correct" must fail although it is the
    // start of the password: the eighth character, a space, still counts.
    for (int i = 0; i < 50; ++i) {
        hash_password("correct horse", out);
        ASSERT_EQ(std::strlen(out), 13u);
        for (int k = 0; k < 2; ++k) {
            unsigned b = static_cast<unsigned char>(out[k]);
            ASSERT_TRUE(b >= 32 && b <= 231) << b;
        }
        ASSERT_EQ(verify_password("correct horse", out), 1) << out;
        ASSERT_EQ(verify_password("correct", out), 0) << out;
    }
}

TEST(PasswordHash, UnusualSaltsVerify) {
    // These salts go to des_crypt directly, so the test does not wait for hash_password to draw
    // them. Verification has to take the two bytes back from the front of the stored hash,
    // including those above 127.
    const unsigned char salts[][2] = {{' ', ' '}, {'"', '%'}, {127, '&'}, {128, 231}, {'=', 200}, {'+', '"'}};
    for (const auto& salt : salts) {
        CryptWork work;
        std::string stored = des_crypt("s3cret", salt, &work);
        EXPECT_EQ(static_cast<unsigned char>(stored[0]), salt[0]);
        EXPECT_EQ(static_cast<unsigned char>(stored[1]), salt[1]);
        EXPECT_EQ(verify_password("s3cret", stored.c_str()), 1);
        EXPECT_EQ(verify_password("s3creT", stored.c_str()), 0);
    }
}

TEST(PasswordHash, SaltsDifferBetweenCallsInTheSameSecond) {
    std::set<std::string> salts;
    char out[14];
    for (int i = 0; i < 20; ++i) {
        hash_password("same", out);
        salts.insert(std::string(out, 2));
    }
    // More than 10 different salts in 20 calls leaves room for chance repeats, but fails if the
    // salt depends on the second alone.
    EXPECT_GT(salts.size(), 10u);
}

using PasswordHashStore = RegistryFileTest;

// Salt bytes outside the usual alphabet must reach the settings file and come back unchanged, or
// the users (and the member, whose hash the directory service compares) could no longer sign in.
TEST_F(PasswordHashStore, UnusualSaltsSurviveASaveAndLoad) {
    settings_save_disabled = false;
    // Quote, backslash, DEL and bytes above 127 are the ones a quoted text in the settings file
    // could alter.
    const unsigned char salts[][2] = {{' ', '"'}, {127, ' '}, {128, 231}, {'\\', 200}, {'=', '&'}};
    std::vector<std::pair<std::string, std::string>> users;
    load_settings(nullptr);
    for (const auto& salt : salts) {
        CryptWork work;
        std::string name = "user" + std::to_string(users.size());
        users.emplace_back(name, des_crypt("pa55word", salt, &work));
        ASSERT_EQ(pair_list_add(&config_arena, &server_config.Users, name.c_str(), users.back().second.c_str()), 1);
    }
    // The hash with salt bytes 128 and 231 also goes through a plain text field, which is stored
    // apart from the user list. The expected texts stay in the local vector because the save
    // empties the lists.
    std::strcpy(server_config.Password, users[2].second.c_str());
    save_settings(nullptr);
    reload();
    load_settings(nullptr);
    for (const auto& [name, hash] : users) {
        const char* loaded = pair_list_find(server_config.Users, name.c_str());
        ASSERT_NE(loaded, nullptr) << name;
        EXPECT_EQ(std::string(loaded), hash) << name;
        EXPECT_EQ(verify_password("pa55word", loaded), 1) << name;
    }
    EXPECT_EQ(std::string(server_config.Password), users[2].second);
    EXPECT_EQ(verify_password("pa55word", server_config.Password), 1);
    EXPECT_TRUE(reports.empty());
}
