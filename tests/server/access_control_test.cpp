#include "server/access_control.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/password_hash.h"

static std::string decode(const char* text) {
    unsigned char block[64] = {};
    base64_decode(text, block);
    return reinterpret_cast<char*>(block);
}

TEST(Base64, DecodesByGroupsOfFour) {
    struct Case {
        const char* text;
        const char* decoded;
    } cases[] = {
        {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
        {"YWJj", "abc"},
        {"YWJjZA", "abc"},      // an incomplete last group is ignored
        {"YWJjZA==", "abcd"},   // "=" decodes to zero, which ends the text
        {"", ""},
        {"Y", ""},
        {"!!!!", ""},           // outside the alphabet: all zero
        {"\xc3\xa9YWJj", ""},  // bytes above 127 count as zero too: here the first group is 0, 0, x
        {"YW\xffj", "a`#"},     // 0xff counts as zero
    };
    for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.decoded) << c.text;
    unsigned char block[3] = {};
    base64_decode("+/+/", block);
    EXPECT_EQ(block[0], 0xfb);
    EXPECT_EQ(block[1], 0xff);
    EXPECT_EQ(block[2], 0xbf);
}

// A configuration with the users Alice (password "wonder:land") and bob (password "builder").
struct AccessFixture : ::testing::Test {
    RequestArena arena = nullptr;
    ServerConfig config{};

    void SetUp() override {
        CryptWork work;
        const unsigned char salt1[2] = {'"', 200}, salt2[2] = {'a', 'b'};
        pair_list_add(&arena, &config.Users, "Alice", des_crypt("wonder:land", salt1, &work));
        pair_list_add(&arena, &config.Users, "bob", des_crypt("builder", salt2, &work));
        config.CheckPassword = 1;
    }
    void TearDown() override { arena_destroy(arena); }

    int decode_header(const char* value, const char** user, bool* authenticated) {
        PairList headers = nullptr;
        if (value) pair_list_add(&arena, &headers, "Authorization", value);
        *user = "";
        *authenticated = false;
        return decode_basic_credentials(config, &arena, headers, user, authenticated);
    }
};

TEST_F(AccessFixture, DecodesBasicCredentials) {
    struct Case {
        const char* header;  // null: no header at all
        int status;
        const char* user;
        bool authenticated;
    } cases[] = {
        {nullptr, 200, "", false},
        {"Basic QWxpY2U6d29uZGVyOmxhbmQ=", 200, "Alice", true},    // Alice:wonder:land
        {"Basic YWxpY2U6d29uZGVyOmxhbmQ=", 200, "alice", true},    // alice: lookup ignores case
        {"Basic QWxpY2U6d29uZGVy", 200, "Alice", false},           // Alice:wonder
        {"Basic Ym9iOmJ1aWxkZXI=", 200, "bob", true},
        {"Basic Y2Fyb2w6YnVpbGRlcg==", 200, "carol", false},       // carol:builder, no such user
        {"Basic Ym9iOg==", 200, "bob", false},                     // bob: with an empty password
        {"basic Ym9iOmJ1aWxkZXI=", 200, "", false},                // scheme word in other case
        {"BASIC Ym9iOmJ1aWxkZXI=", 200, "", false},
        {"Digest Ym9iOmJ1aWxkZXI=", 200, "", false},
        {"Basic Ym9iYnVpbGRlcg==", 400, "", false},                // bobbuilder: no colon
        {"Basic ", 400, "", false},
        {"Basic Og==", 200, "", false},                            // ":" alone
    };
    for (const Case& c : cases) {
        const char* user;
        bool authenticated;
        EXPECT_EQ(decode_header(c.header, &user, &authenticated), c.status) << (c.header ? c.header : "none");
        EXPECT_STREQ(user, c.user) << (c.header ? c.header : "none");
        EXPECT_EQ(authenticated, c.authenticated) << (c.header ? c.header : "none");
    }
}

TEST_F(AccessFixture, ChecksUserPasswords) {
    EXPECT_TRUE(check_user_password(config, "ALICE", "wonder:land"));
    EXPECT_FALSE(check_user_password(config, "Alice", "builder"));
    EXPECT_FALSE(check_user_password(config, "Alic", "wonder:land"));
    EXPECT_FALSE(check_user_password(config, "", ""));
}

struct Outcome {
    uint32_t per_page;
    const char* path;
    const char* user;
    bool authenticated;
    int status;
};

TEST_F(AccessFixture, AuthorisesByTheOutcomesTable) {
    pair_list_add(&arena, &config.RestrictedURIs, "/site/private", "\"Alice\"");
    pair_list_add(&arena, &config.RestrictedURIs, "/site/team/", "\"bob\",\"Alice\"");
    pair_list_add(&arena, &config.RestrictedURIs, "/site/team/boss.htm", "\"Alice\"");
    Outcome cases[] = {
        // Site-wide: any valid user, whatever the restrictions say.
        {0, "/site/index.html", "bob", true, 200},
        {0, "/site/private/x.htm", "bob", true, 200},
        {0, "/site/index.html", "", false, 401},
        // Per page: uncovered paths need nothing; covered ones need a listed user, case counting.
        {1, "/site/index.html", "", false, 200},
        {1, "/site/private/x.htm", "Alice", true, 200},
        {1, "/site/private/x.htm", "alice", true, 401},
        {1, "/site/private/x.htm", "bob", true, 401},
        {1, "/site/private/x.htm", "Alice", false, 401},
        {1, "/site/privateer.htm", "bob", true, 401},   // a plain prefix of the path
        {1, "/SITE/Private/x.htm", "bob", true, 401},   // the lookup ignores case
        {1, "/site/team/", "bob", true, 200},
        {1, "/site/team/a/b.htm", "bob", true, 200},
        {1, "/site/team/boss.htm", "bob", true, 401},   // the longest covering entry decides
        {1, "/site/teams.htm", "", false, 200},         // "/site/team/" is no prefix of it
        {1, "/site/team/x", "\"bob\",\"Alice", true, 401},
        // Segments the file system ignores do not escape a restriction.
        {1, "/site/./private/x.htm", "bob", true, 401},
        {1, "/site//team/boss.htm", "bob", true, 401},
        {1, "/site/team/./boss.htm", "bob", true, 401},
        {1, "/site/team/.", "", false, 401},
        {1, "/site/.hidden/x", "", false, 200},
    };
    for (const Outcome& c : cases) {
        config.CheckPasswordPerPage = c.per_page;
        PairList response = nullptr;
        EXPECT_EQ(authorise_request(config, c.path, c.user, c.authenticated, &response, &arena), c.status)
            << c.per_page << " " << c.path << " " << c.user;
        EXPECT_EQ(pair_list_find(response, "WWW-Authenticate") != nullptr, c.status == 401) << c.path;
    }
    EXPECT_TRUE(user_allowed_for_path(config, "/elsewhere", "nobody"));
    EXPECT_TRUE(user_allowed_for_path(config, "/site/team/boss.htm", "Alice"));
    EXPECT_FALSE(user_allowed_for_path(config, "/site/team/boss.htm", "bob"));
}

TEST_F(AccessFixture, ChallengeNamesTheRealm) {
    PairList response = nullptr;
    std::strcpy(config.ServerName, "Home \"Server\"");
    ASSERT_EQ(authorise_request(config, "/x", "", false, &response, &arena), 401);
    EXPECT_STREQ(pair_list_find(response, "WWW-Authenticate"), "Basic realm=\"Home \"Server\"\"");
    response = nullptr;
    config.ServerName[0] = 0;
    ASSERT_EQ(authorise_request(config, "/x", "", false, &response, &arena), 401);
    EXPECT_STREQ(pair_list_find(response, "WWW-Authenticate"), "Basic realm=\" \"");
}

// A connection from `from` to a listener on 127.0.0.1, seen from the server's side.
static bool accepted_is_local(const char* from) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
    EXPECT_EQ(listen(listener, 1), 0);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    EXPECT_EQ(bind(client, reinterpret_cast<sockaddr*>(&source), sizeof source), 0);
    EXPECT_EQ(connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    int served = accept(listener, nullptr, nullptr);
    bool local = is_local_client(served, socket_peer_address(served));
    close(served);
    close(client);
    close(listener);
    return local;
}

TEST(LocalClient, OnlyTheComputersOwnAddressIsLocal) {
    EXPECT_TRUE(accepted_is_local("127.0.0.1"));
    // Another loopback address stands in for a different computer: peer and local addresses differ.
    EXPECT_FALSE(accepted_is_local("127.0.0.2"));
    EXPECT_FALSE(is_local_client(invalid_socket, 0));
}
