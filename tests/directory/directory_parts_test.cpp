// The pure parts of the service: the form reader, address classes, the password tags, the limits
// and the configuration.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <cstring>

#include "directory/address_class.h"
#include "directory/firewall_notes.h"
#include "directory/directory_config.h"
#include "directory/form_fields.h"
#include "directory/head_screen.h"
#include "directory/member_password.h"
#include "directory/rate_limit.h"
#include "core/password_hash.h"

// Expected fields are listed in the order they arrive, with repeats: "page=x&page=x" has to give
// two entries, and empty pieces between "&" signs give none.
TEST(FormFields, DecodesTheClientsEncoding) {
    struct Case {
        const char* text;
        std::vector<std::pair<std::string, std::string>> fields;
    };
    const Case cases[] = {
        {"membername=Al&page=x&page=x", {{"membername", "Al"}, {"page", "x"}, {"page", "x"}}},
        {"a=b+c%26d%3De", {{"a", "b c&d=e"}}},
        {"p=%2B%23%3F%25", {{"p", "+#?%"}}},
        {"p=%zz%4", {{"p", "%zz%4"}}},              // not an escape: kept as it came
        {"p=%4a%4A", {{"p", "JJ"}}},
        {"p=\xC8\x81rest", {{"p", "\xC8\x81rest"}}},  // bytes above 127 travel unencoded
        {"&&flag&=v&", {{"flag", ""}, {"", "v"}}},
        {"", {}},
        {"ip=10.0.0.1&port=80&page=testserver.html", {{"ip", "10.0.0.1"}, {"port", "80"}, {"page", "testserver.html"}}},
    };
    for (const Case& c : cases) {
        FormFields form;
        ASSERT_TRUE(parse_form(c.text, &form)) << c.text;
        // Fatal on purpose: the loop below indexes both lists by the expected size, so a shorter
        // result must end the test here.
        ASSERT_EQ(form.fields.size(), c.fields.size()) << c.text;
        for (size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(form.fields[i].name, c.fields[i].first) << c.text;
            EXPECT_EQ(form.fields[i].value, c.fields[i].second) << c.text;
        }
    }
    FormFields form;
    ASSERT_TRUE(parse_form("page=one&page=two", &form));
    // With a repeated name the look-up returns the first value. Names are compared with their
    // letter case, and a missing one gives a null pointer, which callers have to test before they
    // dereference it.
    EXPECT_EQ(*form_value(form, "page"), "one");
    EXPECT_EQ(form_value(form, "Page"), nullptr);
}

TEST(FormFields, RefusesWhatNoClientSends) {
    FormFields form;
    std::string many;
    // The "<=" makes one field more than form_max_fields, the smallest count that has to be
    // refused.
    for (size_t i = 0; i <= form_max_fields; ++i) many += "f=1&";
    EXPECT_FALSE(parse_form(many, &form));
    // A refused form leaves no half-read fields behind for a caller to pick up.
    EXPECT_TRUE(form.fields.empty());
    EXPECT_FALSE(parse_form(std::string(form_max_bytes + 1, 'a'), &form));
    // Exactly form_max_bytes is still accepted; together with the line above this pins the limit
    // to the byte.
    EXPECT_TRUE(parse_form(std::string(form_max_bytes, 'a'), &form));
}

TEST(HeadScreen, JudgesTheHeadSoFar) {
    struct Case {
        std::string bytes;
        HeadVerdict verdict;
    };
    // The verdict depends on the head alone: a declared length of 8192 is whole although no body
    // byte has come yet, and 8193 is refused before the body is read. Two equal Content-Length
    // lines pass, two different ones do not, since the end of the body would then be ambiguous.
    // The length is looked up by the full header name, so X-Content-Length does not count.
    const Case cases[] = {
        {"GET /version.html? HTTP/1.0\r\nUser-Agent: x\r\n", HeadVerdict::incomplete},
        {"GET /version.html? HTTP/1.0\r\nUser-Agent: x\r\n\r\n", HeadVerdict::whole},
        {"GET / HTTP/1.0\n\n", HeadVerdict::whole},
        {"POST /a HTTP/1.0\r\nContent-Length: 12\r\n\r\nmembername=x", HeadVerdict::whole},
        {"POST /a HTTP/1.0\r\ncontent-length:  8192 \r\n\r\n", HeadVerdict::whole},
        {"POST /a HTTP/1.0\r\nContent-Length: 8193\r\n\r\n", HeadVerdict::body_too_large},
        {"POST /a HTTP/1.0\r\nContent-Length: abc\r\n\r\n", HeadVerdict::bad_length},
        {"POST /a HTTP/1.0\r\nContent-Length: -5\r\n\r\n", HeadVerdict::bad_length},
        {"POST /a HTTP/1.0\r\nContent-Length:\r\n\r\n", HeadVerdict::bad_length},
        {"POST /a HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", HeadVerdict::whole},
        {"POST /a HTTP/1.0\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n", HeadVerdict::bad_length},
        {"POST /a HTTP/1.0\r\nX-Content-Length: abc\r\n\r\n", HeadVerdict::whole},
        {"GET / HTTP/1.0\r\n\r\nContent-Length: abc\r\n\r\n", HeadVerdict::whole},  // the body is not the head
        {std::string(head_most, 'a'), HeadVerdict::head_too_large},
    };
    // The second argument is the largest body allowed, which the 8192 and 8193 rows stand on
    // either side of. The message is cut to 60 characters because one row is head_most bytes long.
    for (const Case& c : cases) EXPECT_EQ(screen_request_head(c.bytes, 8192), c.verdict) << c.bytes.substr(0, 60);
}

TEST(AddressClass, ClassifiesEveryKindOfSource) {
    struct Case {
        const char* text;
        AddressClass expected;
    };
    const Case cases[] = {
        {"0", AddressClass::unspecified},
        {"0.0.0.0", AddressClass::unspecified},
        {"127.0.0.1", AddressClass::loopback},
        {"127.255.255.254", AddressClass::loopback},
        {"10.1.2.3", AddressClass::private_network},
        {"172.16.0.1", AddressClass::private_network},
        {"172.31.255.255", AddressClass::private_network},
        {"172.32.0.1", AddressClass::public_internet},
        {"172.15.255.255", AddressClass::public_internet},
        {"192.168.1.20", AddressClass::private_network},
        {"192.169.0.1", AddressClass::public_internet},
        {"100.64.0.1", AddressClass::carrier_grade_nat},
        {"100.127.255.255", AddressClass::carrier_grade_nat},
        {"100.63.255.255", AddressClass::public_internet},
        {"100.128.0.0", AddressClass::public_internet},
        {"169.254.10.10", AddressClass::link_local},
        {"8.8.4.4", AddressClass::public_internet},
        {"203.0.113.9", AddressClass::public_internet},
    };
    for (const Case& c : cases) {
        // Starts at 1 and not 0, so that the two rows for address zero fail if the parser returns
        // true without writing its result.
        uint32_t address = 1;
        ASSERT_TRUE(parse_ipv4(c.text, &address)) << c.text;
        EXPECT_EQ(classify_address(address), c.expected) << c.text;
        if (std::string(c.text) != "0") {
            EXPECT_EQ(format_ipv4(address), c.text);
        }
    }
    // The parser takes the whole text or nothing: a space at either end, an empty part, a part
    // over 255 or extra leading zeros are refused. A lone "0" is accepted as an address, yet "00"
    // is not.
    for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", " 1.2.3.4", "1..2.3", "1.2.3.0004",
                            "-1.2.3.4", "a.b.c.d", "00"}) {
        uint32_t address = 0;
        EXPECT_FALSE(parse_ipv4(bad, &address)) << bad;
    }
}

// Builds one password table for "open sesame" before each test. The key is fixed and the account
// salt is new each time, so the tests may compare tags with hashes but cannot expect particular
// table bytes.
class PasswordTable : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no test works with a table
        // that was not built.
        ASSERT_TRUE(start_member_crypto());
        for (size_t i = 0; i < service_key_bytes; ++i) key.bytes[i] = static_cast<unsigned char>(i * 7);
        salt = new_account_salt();
        table = build_password_table(key, salt, "open sesame");
    }
    // The table is a row of tags of equal length, and the salt of a hash selects its tag: index 3
    // begins at byte 3 * password_tag_bytes. Pass well-formed hashes only; the -1 given for others
    // would turn into a huge offset and make substr throw.
    std::string tag_at(const std::string& hash) {
        return table.substr(static_cast<size_t>(hash_salt_index(hash)) * password_tag_bytes, password_tag_bytes);
    }
    ServiceKey key{};
    std::string salt, table;
};

TEST_F(PasswordTable, AcceptsTheHashOfAnySaltAndNoOther) {
    ASSERT_EQ(table.size(), password_table_bytes);
    CryptWork work;
    // Salts of the usual alphabet, and the odd bytes the client draws: space, quote, % & = +, 127, 200, 231.
    const unsigned char salts[][2] = {{'a', 'b'}, {'.', '/'}, {'z', 'Z'}, {' ', '"'}, {'%', '&'}, {'=', '+'},
                                      {127, 128}, {200, 231}, {'{', '['}};
    for (const auto& s : salts) {
        // The same password is hashed under nine salts, and each hash has to match the tag at its
        // own index, which is how the service can check a hash whose salt the client chose.
        std::string hash = des_crypt("open sesame", s, &work);
        EXPECT_TRUE(tag_matches(key, salt, hash, tag_at(hash))) << hash;
        // The underscore replaces the fifth character, inside the eight that count, so this hash
        // must fail even against the tag for its own salt.
        std::string wrong = des_crypt("open_sesame", s, &work);
        EXPECT_FALSE(tag_matches(key, salt, wrong, tag_at(wrong))) << wrong;
        // Only the first eight characters count, as in the client's hash.
        EXPECT_TRUE(tag_matches(key, salt, std::string(des_crypt("open sesxxx", s, &work)), tag_at(hash)));
    }
    std::string hash = des_crypt("open sesame", salts[0], &work);
    ServiceKey other = key;
    // Flipping a single bit of the key is enough to make a correct hash fail, so a table is of use
    // only with the key it was built with.
    other.bytes[0] ^= 1;
    EXPECT_FALSE(tag_matches(other, salt, hash, tag_at(hash)));  // another service key
    EXPECT_FALSE(tag_matches(key, new_account_salt(), hash, tag_at(hash)));
    // Entry 1234 is cut out by hand, without tag_at, which ties the index used by password_hash_at
    // to the order in which build_password_table lays out its tags.
    EXPECT_TRUE(tag_matches(key, salt, password_hash_at("open sesame", 1234),
                            table.substr(1234 * password_tag_bytes, password_tag_bytes)));
}

TEST_F(PasswordTable, RefusesWhatIsNoHash) {
    // A well-formed hash has 13 characters, two of salt and eleven more; this one shows that the
    // refusals below come from their defects and not from the general shape.
    EXPECT_GE(hash_salt_index("ab12345678901"), 0);
    // The explicit length of 13 keeps the strings with a NUL from ending at it. The last literal
    // is split because "\0" followed by the digits 1 and 2 would be read as one octal escape,
    // "\012".
    for (const std::string& bad : {std::string(""), std::string("abc"), std::string("ab1234567890!"),
                                   std::string("ab1234567890123"), std::string("\0b12345678901", 13),
                                   std::string("a\0" "12345678901", 13)}) {
        EXPECT_EQ(hash_salt_index(bad), -1) << bad;
        // Uses the first tag and not tag_at, since these strings have no index to look up.
        EXPECT_FALSE(tag_matches(key, salt, bad, table.substr(0, password_tag_bytes))) << bad;
    }
}

TEST(ChallengeAnswer, IsAYescryptHashThatChecks) {
    std::string stored = hash_challenge_answer("Rex the dog");
    // "$y$" is the prefix that marks a yescrypt hash in the crypt format, so the method can be
    // read from the stored text itself.
    ASSERT_EQ(stored.rfind("$y$", 0), 0u) << stored;
    EXPECT_EQ(stored.find("Rex"), std::string::npos);
    EXPECT_TRUE(challenge_answer_matches("Rex the dog", stored));
    EXPECT_FALSE(challenge_answer_matches("rex the dog", stored));
    EXPECT_NE(hash_challenge_answer("Rex the dog"), stored);  // a fresh salt each time
    // An empty stored hash matches no answer, not even the right one, so an account without one
    // cannot be opened this way.
    EXPECT_FALSE(challenge_answer_matches("Rex the dog", ""));
}

TEST(ServiceKeyFile, IsMadeOnceWithOwnerOnlyAccessAndReadBack) {
    namespace fs = std::filesystem;
    // The random seed and the process number in the name keep test runs at the same time out of
    // each other's folders.
    fs::path folder = fs::temp_directory_path() / ("ambrelle-key-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::string path = (folder / "service.key").string();
    ServiceKey first{}, second{};
    std::string error;
    bool created = false;
    ASSERT_TRUE(load_or_create_service_key(path, &first, &created, &error)) << error;
    EXPECT_TRUE(created);
    // perms::all masks the value down to the nine access bits; what remains must be 0600, read and
    // write for the owner.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(load_or_create_service_key(path, &second, &created, &error)) << error;
    EXPECT_FALSE(created);
    EXPECT_EQ(std::memcmp(first.bytes, second.bytes, service_key_bytes), 0);
    // The check value depends on the key alone: equal keys give equal values, and the single
    // flipped bit below already changes it. That lets two keys be compared without showing them.
    EXPECT_EQ(service_key_check(first), service_key_check(second));
    second.bytes[0] ^= 1;
    EXPECT_NE(service_key_check(first), service_key_check(second));
    // The temporary stream closes at the end of the statement, so the extra byte is in the file
    // before the next load. The key file is then 33 bytes long and must be refused, not cut to
    // size or replaced.
    std::ofstream(path, std::ios::app) << "x";
    EXPECT_FALSE(load_or_create_service_key(path, &second, &created, &error));
    EXPECT_NE(error.find("32 bytes"), std::string::npos);
    fs::remove_all(folder);
}

TEST(RateLimiter, CountsPerAddressInWindows) {
    // Two calls are allowed per window of 60 seconds, and the window begins with the address's
    // first call, not on a round minute: it opens at 1000, takes 1000 and 1010, refuses 1020, and
    // is over at 1060.
    RateLimiter limit(2, 60);
    EXPECT_TRUE(limit.allow(1, 1000));
    EXPECT_TRUE(limit.allow(1, 1010));
    EXPECT_FALSE(limit.allow(1, 1020));
    EXPECT_TRUE(limit.allow(2, 1020));  // another address has its own count
    EXPECT_TRUE(limit.exhausted(1, 1059));
    EXPECT_FALSE(limit.exhausted(1, 1060));  // the window ended
    // exhausted only asks and record counts, unlike allow, which does both. With a limit of 1, a
    // single recorded failure at 0 blocks the address at 1.
    RateLimiter failures(1, 60);
    EXPECT_FALSE(failures.exhausted(5, 0));
    failures.record(5, 0);
    EXPECT_TRUE(failures.exhausted(5, 1));
    // A limit of 0 switches the limiter off; it does not mean that nothing is allowed.
    RateLimiter off(0, 60);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(off.allow(1, 0));
}

TEST(DirectoryConfigFile, ReadsSettingsAndNamesTheBadLine) {
    namespace fs = std::filesystem;
    std::string path = (fs::temp_directory_path() / ("ambrelle-directory-" + std::to_string(getpid()) + ".conf")).string();
    // Mixes a comment, an empty line, and settings with and without spaces around "=". The "|" in
    // info belongs to the value and has to come through unchanged.
    std::ofstream(path) << "# operator settings\n\ndomain = dir.example.org\nport=8081\ninfo = Hello|there\n"
                           "expiry_seconds = 600\n";
    DirectoryConfig config;
    std::string error;
    ASSERT_TRUE(load_directory_config(path, &config, &error)) << error;
    EXPECT_EQ(config.domain, "dir.example.org");
    EXPECT_EQ(config.port, 8081);
    EXPECT_EQ(config.info, "Hello|there");
    EXPECT_EQ(config.expiry_seconds, 600);
    // Each text breaks one rule: a number out of range or with letters behind it, an unknown name,
    // a line without "=", a version not written as digits, a point and two digits, a value that is
    // too long, or a wrong form of address.
    const std::string bad[] = {"port = 70000\n", "colour = blue\n", "just words\n", "threads = -1\n", "port = 80x\n",
                               "newest_version = abc\n", "newest_version = 1.5\n", "newest_version = 1.050\n",
                               "newest_version = .05\n", "newest_version = -1.05\n", "info = " + std::string(994, 'i') + "\n",
                               "listen = localhost\n", "domain = " + std::string(101, 'd') + "\n",
                               "download_url = ftp://x/\n"};
    for (const std::string& text : bad) {
        std::ofstream(path) << "domain = x\n" << text;
        DirectoryConfig c;
        EXPECT_FALSE(load_directory_config(path, &c, &error)) << text;
        EXPECT_NE(error.find(":2:"), std::string::npos) << error;
    }
    // An empty version is accepted as a setting of its own, while a malformed one is an error.
    for (const char* good : {"newest_version = 1.50\n", "newest_version = 2.00\n", "newest_version =\n"}) {
        std::ofstream(path) << good;
        DirectoryConfig c;
        EXPECT_TRUE(load_directory_config(path, &c, &error)) << good << error;
    }
    fs::remove(path);
}

TEST(FirewallNotes, FollowTheKindOfSourceAndTheClaimedAddress) {
    // EXPECT and not ASSERT, because gtest's fatal assertions return without a value and cannot
    // stand in a function that returns one.
    auto ip = [](const char* text) {
        uint32_t a = 0;
        EXPECT_TRUE(parse_ipv4(text, &a)) << text;
        return a;
    };
    struct Case {
        const char* source;
        const char* claimed;
        const char* note_start;  // "" for no note
    };
    // The claimed address counts only when it parses and is not zero. Given that, a router note
    // appears when a private address is claimed from a different, non-private source; a
    // carrier-grade source gets its own note even if both addresses agree, as port forwarding at
    // home would not help there.
    const Case cases[] = {
        {"203.0.113.5", "203.0.113.5", ""},                  // a public address of its own
        {"203.0.113.5", "0", ""},                            // the computer could not tell
        {"203.0.113.5", "", ""},
        {"203.0.113.5", "garbage", ""},
        {"203.0.113.5", "192.168.1.20", "FIREWALL Your computer sits behind a router (NAT): its own address is 192.168.1.20, and it reaches dir.test from 203.0.113.5.|Forward TCP port 8080 on the router to 192.168.1.20"},
        {"127.0.0.1", "10.0.0.7", "FIREWALL Your computer sits behind a router (NAT): its own address is 10.0.0.7"},
        {"100.64.3.4", "10.0.0.2", "FIREWALL Your Internet provider connects you through an address translation of its own (carrier-grade NAT, 100.64.3.4)."},
        {"100.127.0.1", "100.127.0.1", "FIREWALL Your Internet provider"},
        {"192.168.1.20", "192.168.1.20", ""},               // the service on the same home network
    };
    for (const Case& c : cases) {
        std::string note = firewall_note("dir.test", ip(c.source), c.claimed, 8080);
        // An empty prefix matches any text, so the rows that expect no note need a full
        // comparison.
        if (*c.note_start == '\0')
            EXPECT_EQ(note, "") << c.source << " " << c.claimed;
        else
            EXPECT_EQ(note.rfind(c.note_start, 0), 0u) << c.source << " " << c.claimed << ": " << note;
    }
}

TEST(FirewallNotes, TestAnswersForEveryOutcome) {
    uint32_t public_source = 0, cgnat = 0;
    ASSERT_TRUE(parse_ipv4("203.0.113.5", &public_source));
    ASSERT_TRUE(parse_ipv4("100.64.0.9", &cgnat));
    struct Case {
        uint32_t source;
        const char* claimed;
        Reachability reached;
        const char* start;
    };
    // The first word steers the answer: OK for a web server that was reached, GOODTELL for some
    // other program, BADTELL when a carrier-grade source was not reached, and ASK for the
    // remaining failures. The probe's result goes before the address: the second row is
    // carrier-grade and still gets OK.
    const Case cases[] = {
        {public_source, "192.168.1.2", Reachability::web_server, "OK Your web server at 203.0.113.5, port 80 can be reached."},
        {cgnat, "10.0.0.2", Reachability::web_server, "OK "},  // reached is reached, whatever the address
        {public_source, "203.0.113.5", Reachability::other_program, "GOODTELL A program accepted the connection at 203.0.113.5, port 80,"},
        {cgnat, "10.0.0.2", Reachability::refused, "BADTELL Your Internet provider connects you"},
        {cgnat, "10.0.0.2", Reachability::timed_out, "BADTELL "},
        {public_source, "192.168.1.2", Reachability::timed_out, "ASK Your computer sits behind a router (NAT): its own address is 192.168.1.2"},
        {public_source, "203.0.113.5", Reachability::refused, "ASK Your web server at 203.0.113.5, port 80 could not be reached from dir.test (the connection was refused)."},
        {public_source, "0", Reachability::timed_out, "ASK Your web server at 203.0.113.5, port 80 could not be reached from dir.test (no answer came)."},
    };
    for (const Case& c : cases) {
        std::string answer = firewall_test_answer("dir.test", c.source, c.claimed, 80, c.reached);
        EXPECT_EQ(answer.rfind(c.start, 0), 0u) << answer;
        // The whole answer has to stay on one line; breaks inside the text are written as "|"
        // elsewhere in these answers.
        EXPECT_EQ(answer.find('\n'), std::string::npos);
        if (answer.rfind("ASK", 0) == 0) {
            EXPECT_NE(answer.find("Do you want to create your account anyway?"), std::string::npos);
        }
    }
}
