// Who may see the website, through the real program: local-only mode, Basic authentication
// against users added with --user-add, and per-file and per-folder restrictions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/e2e.h"

namespace {

std::string base64(const std::string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        unsigned n = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size()) n |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size()) n |= static_cast<unsigned char>(text[i + 2]);
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(n >> 6) & 63] : '=';
        out += i + 2 < text.size() ? alphabet[n & 63] : '=';
    }
    return out;
}

std::string basic(const std::string& user_and_password) { return "Authorization: Basic " + base64(user_and_password); }

// Adds a user to the site's settings with the program's own command, as a user would.
void add_user(const e2e::Site& site, const std::string& name, const std::string& password) {
    std::string input = site.write_folder_file("password.txt", password + "\n" + password + "\n");
    std::string command = "AMBRELLE_REGISTRY='" + site.registry_path + "' '" AMBRELLE_BINARY "' --user-add '" +
                          name + "' <'" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << name;
}

// A GET from the loopback address `from`. 127.0.0.2 stands in for another computer: the server
// sees a peer address that differs from the address the connection arrived on.
e2e::Answer get_from(const char* from, int port, const std::string& path, const std::vector<std::string>& headers = {}) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{}, target{};
    source.sin_family = target.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(s, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(s);
        return {};
    }
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    for (const std::string& h : headers) request += h + "\r\n";
    e2e::send_all(s, request + "\r\n");
    bool closed = false;
    std::string raw = e2e::read_until_close(s, 10000, &closed);
    close(s);
    return e2e::parse_answer(raw, closed);
}

struct Case {
    const char* path;
    std::string credentials;  // a whole header line, or empty for none
    int status;
};

// One program per settings variant, shared by the tests of the suite. Every variant has the users
// Alice (password "wonder:land") and bob ("builder"), and restrictions on DOCROOT/private (no
// trailing separator, so also DOCROOT/privateer.htm) for Alice and on DOCROOT/team/ for bob.
class AccessSite : public ::testing::Test {
protected:
    static void start(uint32_t check_password, uint32_t per_page, const std::string& server_name,
                      bool local_only, bool custom_page) {
        site = new e2e::Site;
        site->write_file("index.html", "home");
        site->write_file("private/a.htm", "private a");
        site->write_file("privateer.htm", "privateer");
        site->write_file("team/t.htm", "team t");
        site->write_file("team.htm", "team page");
        site->write_file("sub/s.htm", "sub s");
        std::string denied = site->write_folder_file("denied.htm", "<p>go away</p>");
        e2e::Settings settings = e2e::default_settings(*site, e2e::free_loopback_port());
        settings.set("CheckPassword", check_password)
            .set("CheckPasswordPerPage", per_page)
            .set("AllowRemoteUsers", local_only ? 0u : 1u)
            .set("ServerName", server_name)
            .add("RestrictedURIs", site->docroot + "private", "\"Alice\"")
            .add("RestrictedURIs", site->docroot + "team/", "\"bob\"");
        if (custom_page) settings.set("UnauthorizedFile", denied);
        site->write_settings(settings);
        add_user(*site, "Alice", "wonder:land");
        add_user(*site, "bob", "builder");
        server = new e2e::Server;
        ASSERT_TRUE(server->start(*site)) << server->stderr_text();
    }
    static void TearDownTestSuite() {
        delete server;
        delete site;
        server = nullptr;
        site = nullptr;
    }
    static e2e::Answer ask(const std::string& path, const std::string& credentials = "") {
        std::vector<std::string> headers;
        if (!credentials.empty()) headers.push_back(credentials);
        return e2e::get(server->port(), path, headers);
    }
    static void check(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            e2e::Answer a = ask(c.path, c.credentials);
            EXPECT_EQ(a.status, c.status) << c.path << " with [" << c.credentials << "]";
            if (c.status == 401) {
                EXPECT_NE(a.header("WWW-Authenticate"), "<none>") << c.path;
            }
        }
    }
    static inline e2e::Site* site;
    static inline e2e::Server* server;
};

const std::string alice = basic("Alice:wonder:land");
const std::string alice_lower = basic("alice:wonder:land");
const std::string bob = basic("bob:builder");

// Password required for the whole site; only clients on this computer are served.
class SiteWide : public AccessSite {
protected:
    static void SetUpTestSuite() { start(1, 0, "Home", true, false); }
};

TEST_F(SiteWide, AnyValidUserIsServed) {
    check({
        {"/index.html", "", 401},
        {"/index.html", alice, 200},
        {"/index.html", alice_lower, 200},                   // the user lookup ignores case
        {"/private/a.htm", bob, 200},                        // restrictions play no part here
        {"/index.html", basic("Alice:wonder"), 401},         // only the first ":" separates
        {"/index.html", basic("bob:Builder"), 401},
        {"/index.html", basic("carol:builder"), 401},
        {"/index.html", basic("bob:"), 401},
        {"/index.html", "Authorization: basic " + base64("bob:builder"), 401},  // scheme word is case-sensitive
        {"/index.html", "Authorization: BASIC " + base64("bob:builder"), 401},
        {"/index.html", basic("bobbuilder"), 400},
        {"/missing.htm", "", 404},                           // existence is tested first
        {"/sub", "", 302},                                   // and so is the folder redirect
        {"/_version.html", "", 200},                         // built-in pages need nothing
    });
    e2e::Answer served = ask("/index.html", alice_lower);
    EXPECT_EQ(served.body, "home");
    e2e::Answer redirect = ask("/sub");
    EXPECT_EQ(redirect.header("Location"), "/sub/");
    EXPECT_EQ(redirect.header("WWW-Authenticate"), "<none>");
}

TEST_F(SiteWide, ChallengeAndGeneratedPage) {
    e2e::Answer a = ask("/index.html", bob.substr(0, bob.size() - 4));  // a broken password
    ASSERT_EQ(a.status, 401);
    EXPECT_EQ(a.header("WWW-Authenticate"), "Basic realm=\"Home\"");
    EXPECT_EQ(a.header_names(), (std::vector<std::string>{"Content-Type", "WWW-Authenticate", "Server", "Date"}));
    EXPECT_NE(a.body.find("<title>401 - Unauthorized</title>"), std::string::npos) << a.body;
    EXPECT_NE(a.body.find("You are not authorized to view the requested file"), std::string::npos);
}

TEST_F(SiteWide, OtherComputersAreRefusedExceptForBuiltInPages) {
    EXPECT_EQ(get_from("127.0.0.1", server->port(), "/index.html", {bob}).status, 200);
    EXPECT_EQ(get_from("127.0.0.2", server->port(), "/index.html", {bob}).status, 403);
    EXPECT_EQ(get_from("127.0.0.2", server->port(), "/missing.htm").status, 403);
    e2e::Answer built_in = get_from("127.0.0.2", server->port(), "/_version.html");
    EXPECT_EQ(built_in.status, 200);
    EXPECT_EQ(built_in.body, "<html><body>Ambrelle 1.05</body></html>");
}

// Password required only below the restricted paths; a custom page for 401; no realm name.
class PerPage : public AccessSite {
protected:
    static void SetUpTestSuite() { start(1, 1, "", false, true); }
};

TEST_F(PerPage, RestrictedPathsNeedAListedUser) {
    check({
        {"/index.html", "", 200},
        {"/index.html", bob, 200},
        {"/index.html", basic("no colon here"), 400},  // credentials, when sent, must be well formed
        {"/private/a.htm", "", 401},
        {"/private/a.htm", alice, 200},
        {"/private/a.htm", alice_lower, 401},          // the allowed-users test is case-sensitive
        {"/private/a.htm", bob, 401},
        {"/privateer.htm", bob, 401},                  // a plain prefix of the disk path
        {"/privateer.htm", alice, 200},
        {"/team/t.htm", bob, 200},
        {"/team/t.htm", alice, 401},
        {"/team.htm", "", 200},                        // not below DOCROOT/team/
        {"/private/missing.htm", "", 404},
        {"/private", "", 302},
        // Segments the file system ignores do not escape a restriction.
        {"/./private/a.htm", bob, 401},
        {"//private/a.htm", "", 401},
        {"/./team/t.htm", alice, 401},
        {"/sub/../private/a.htm", "", 401},
    });
    EXPECT_EQ(ask("/private/a.htm", alice).body, "private a");
}

TEST_F(PerPage, UnauthorizedFileAndEmptyRealm) {
    e2e::Answer a = ask("/private/a.htm");
    ASSERT_EQ(a.status, 401);
    EXPECT_EQ(a.header("WWW-Authenticate"), "Basic realm=\" \"");
    EXPECT_EQ(a.body, "<p>go away</p>");
}

// Authentication off: nothing is read, restrictions or not.
class NoPasswords : public AccessSite {
protected:
    static void SetUpTestSuite() { start(0, 1, "Home", false, false); }
};

TEST_F(NoPasswords, EverythingIsServed) {
    check({
        {"/private/a.htm", "", 200},
        {"/team/t.htm", basic("no colon"), 200},
        {"/index.html", "Authorization: Basic !!!!", 200},
    });
}

}  // namespace
