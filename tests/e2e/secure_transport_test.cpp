// HTTPS through the real program: the same site answers the same over both listeners, plain
// requests that carry passwords go to HTTPS, the TLS settings pass the checks a site scanner makes,
// and clients that stop half way through a handshake or send garbage hold no worker.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/tls_client.h"

namespace {

using e2e::Transport;

// Packs three bytes at a time into a 24-bit number and writes it as four letters of 6 bits each.
// In a short last group the missing bytes count as zero bits and their letters become '='.
// "Alice:wonderland" has 16 bytes: five full groups and one byte left over, so its 24 letters end
// in "==".
std::string base64(const std::string& text) {
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        // The cast matters where char is signed: a byte of 0x80 or more would turn negative and
        // set high bits that belong to other letters.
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

// What a shell command printed (standard error included).
std::string run(const std::string& command) {
    std::string out;
    // The redirection is added at the very end, so in a pipeline it applies to the last command,
    // here openssl. The exit status is dropped and callers judge by the text alone; if the pipe
    // cannot be opened they get an empty string.
    if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

// The start of a ClientHello record that announces 512 bytes, of which only these arrive.
const std::string half_client_hello = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) +
                                      std::string(40, '\x01');

// One program serves every case: a site with a hidden file, a range, a script, a protected folder
// and a folder listing, on both listeners. Two workers only: a connection that held one would show.
class SecureSite : public ::testing::TestWithParam<Transport> {
protected:
    static void SetUpTestSuite() {
        // googletest runs this once for each suite, so SecureOnly, which inherits it, gets a site
        // and a program of its own. Suites run one after another and TearDownTestSuite deletes the
        // old pair in between, which is why shared statics are enough.
        site = new e2e::Site;
        site->write_file("index.html", "home");
        site->write_file(".hidden.txt", "secret");
        site->write_file("digits.txt", "0123456789");
        // The file must be older than the 2010 date in the "not modified" case, or the server
        // would send the whole file instead of a 304.
        site->set_modified("digits.txt", 946684800);  // 2000
        site->write_file("private/a.htm", "private a");
        site->write_file("list/first.txt", "1");
        site->write_file("list/second.txt", "2");
        // The script prints its own environment, which lets a test read back the variables the
        // server hands to a script. It needs the execute bit set below to be run as a program.
        std::string script = site->write_folder_file("cgi/env.sh",
                                                     "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nenv\n");
        ::chmod(script.c_str(), 0755);
        secure_port = e2e::free_loopback_port();
        e2e::Settings settings = e2e::default_settings(*site, e2e::free_loopback_port());
        settings.set("ServeSecure", 1u)
            .set("SecurePort", static_cast<uint32_t>(secure_port))
            .set("NumWSThreads", 2u)
            .set("ServeHiddenFiles", 0u)
            .set("AllowCGI", 1u)
            .set("CGIBin", site->folder + "/cgi/")
            .set("CGIBinSubFolder", "/cgi-bin/")
            .set("CheckPassword", 1u)
            .set("CheckPasswordPerPage", 1u)
            .add("RestrictedURIs", site->docroot + "private", "\"Alice\"");
        site->write_settings(settings);
        // The user is added by a separate run of the program, before the server starts. The
        // variable set in front of the command points that run at this site's registry file. The
        // password is fed through standard input, on two lines, and is the one the tests later put
        // in their Authorization header.
        std::string input = site->write_folder_file("password.txt", "wonderland\nwonderland\n");
        std::string command = "AMBRELLE_REGISTRY='" + site->registry_path + "' '" AMBRELLE_BINARY
                              "' --user-add Alice <'" + input + "' >/dev/null 2>&1";
        // A failed assertion returns from the setup at once, so no server is started without its
        // user.
        ASSERT_EQ(std::system(command.c_str()), 0);
        server = new e2e::Server;
        ASSERT_TRUE(server->start(*site)) << server->stderr_text();
    }
    static void TearDownTestSuite() {
        // The server goes first because it was started on the site and works with its files.
        delete server;
        delete site;
    }
    // The plain port is known only from the running server, while the secure one was chosen in the
    // setup, so this may be called only after the server has started.
    static int port_of(Transport transport) { return transport == Transport::secure ? secure_port : server->port(); }
    // Port and transport are picked from the same value, so a case cannot speak TLS to the plain
    // port by mistake.
    static e2e::Answer ask(Transport transport, const std::string& path, const std::vector<std::string>& headers = {}) {
        return e2e::get(port_of(transport), path, headers, transport);
    }
    // The setup names no certificate file, so this is the one the program makes for itself.
    static std::string certificate_path() { return site->folder + "/certificate.pem"; }

    // Static, because googletest builds a new fixture object for each test while the site and the
    // program must outlive them all.
    static inline e2e::Site* site = nullptr;
    static inline e2e::Server* server = nullptr;
    static inline int secure_port = 0;
};

// One request and what it must give. The name only labels a failure, since all rows run through
// the same assertions. Rows with a null body are those whose text is not fixed here, such as
// listings and error pages.
struct Case {
    const char* name;
    const char* path;
    std::vector<std::string> headers;
    int status;
    const char* body;  // the whole body, or null for any
};

TEST_P(SecureSite, EveryPartAnswersTheSameOverBothTransports) {
    const std::string alice = "Authorization: Basic " + base64("Alice:wonderland");
    // Both ends of a byte range count, so 2-5 of "0123456789" is the four bytes "2345", while
    // 20-30 starts past the end of the ten bytes and gives 416. The hidden file is on disk but
    // must look missing, because ServeHiddenFiles is 0.
    const std::vector<Case> cases = {
        {"page", "/index.html", {}, 200, "home"},
        {"hidden file", "/.hidden.txt", {}, 404, nullptr},
        {"range", "/digits.txt", {"Range: bytes=2-5"}, 206, "2345"},
        {"range outside", "/digits.txt", {"Range: bytes=20-30"}, 416, nullptr},
        {"not modified", "/digits.txt", {"If-Modified-Since: Fri, 01 Jan 2010 00:00:00 GMT"}, 304, ""},
        {"listing", "/list/", {}, 200, nullptr},
        {"folder without slash", "/list", {}, 302, nullptr},
        {"script", "/cgi-bin/env.sh", {}, 200, nullptr},
    };
    for (const Case& c : cases) {
        e2e::Answer a = ask(GetParam(), c.path, c.headers);
        EXPECT_EQ(a.status, c.status) << c.name;
        EXPECT_TRUE(a.closed) << c.name;
        if (c.body) {
            EXPECT_EQ(a.body, c.body) << c.name;
        }
    }
    e2e::Answer listing = ask(GetParam(), "/list/");
    EXPECT_NE(listing.body.find("second.txt"), std::string::npos);
    bool secure = GetParam() == Transport::secure;
    std::string environment = ask(GetParam(), "/cgi-bin/env.sh").body;
    // Comparing two booleans checks both directions: a script must see HTTPS=on over TLS and must
    // not see it over plain HTTP.
    EXPECT_EQ(environment.find("HTTPS=on") != std::string::npos, secure) << environment;
    // The line end belongs to the search text: without it an expected port of 4430 would also be
    // found in 44300.
    EXPECT_NE(environment.find("SERVER_PORT=" + std::to_string(port_of(GetParam())) + "\n"), std::string::npos);
}

// Passwords cross the network only inside TLS: over plain HTTP the protected page, with or without
// them, sends the client to the same page over HTTPS.
TEST_P(SecureSite, PasswordsAreAskedForAndTakenOnlyOverHttps) {
    const std::string alice = "Authorization: Basic " + base64("Alice:wonderland");
    // The query is there to prove that the redirect keeps it: the expected Location below ends in
    // ?x=1.
    e2e::Answer bare = ask(GetParam(), "/private/a.htm?x=1");
    e2e::Answer with = ask(GetParam(), "/private/a.htm?x=1", {alice});
    e2e::Answer open_page = ask(GetParam(), "/index.html", {alice});
    if (GetParam() == Transport::secure) {
        EXPECT_EQ(bare.status, 401);
        EXPECT_NE(bare.header("WWW-Authenticate"), "<none>");
        EXPECT_EQ(with.status, 200);
        EXPECT_EQ(with.body, "private a");
        EXPECT_EQ(open_page.status, 200);
    } else {
        std::string location = "https://127.0.0.1:" + std::to_string(secure_port) + "/private/a.htm?x=1";
        for (const e2e::Answer* a : {&bare, &with}) {
            EXPECT_EQ(a->status, 302);
            EXPECT_EQ(a->header("Location"), location);
            // A challenge over plain HTTP would make a browser ask for the password and send it
            // unencrypted, so the redirect must not carry one.
            EXPECT_EQ(a->header("WWW-Authenticate"), "<none>");
        }
        // This page is not protected and gives 200 over plain HTTP in the test above. Here the
        // Authorization header alone causes the redirect.
        EXPECT_EQ(open_page.status, 302);
        EXPECT_EQ(open_page.header("Location"), "https://127.0.0.1:" + std::to_string(secure_port) + "/index.html");
    }
}

// The last argument turns the parameter into the end of the test name, so a failure shows as
// .../http or .../https.
INSTANTIATE_TEST_SUITE_P(Transports, SecureSite, ::testing::Values(Transport::plain, Transport::secure),
                         [](const auto& info) { return info.param == Transport::plain ? "http" : "https"; });

// Cases that need only one run. They use TEST_F and have no parameter, so GetParam must not be
// called in them; each names its port and transport itself.
class SecureOnly : public SecureSite {};

TEST_F(SecureOnly, RequestsOverHttpsAreLoggedAndCounted) {
    e2e::Answer a = e2e::get(secure_port, "/index.html", {"User-Agent: secure-log-probe"}, Transport::secure);
    ASSERT_EQ(a.status, 200);
    bool found = false;
    // The answer can reach the client before its log line is written, so the log is read again up
    // to 100 times, 50 ms apart, about 5 seconds in all. The user agent is used by no other
    // request, and both texts must stand in the same line.
    for (int i = 0; i < 100 && !found; ++i) {
        for (const std::string& line : site->log_lines())
            if (line.find("secure-log-probe") != std::string::npos && line.find("GET /index.html") != std::string::npos)
                found = true;
        if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(found);
}

// What a site scanner looks at: old protocols and weak suites are refused, and the certificate the
// program made verifies for 127.0.0.1 against itself, the whole chain sent.
TEST_F(SecureOnly, OnlyModernProtocolsAndSuitesAreSpoken) {
    // The echo gives s_client an input that ends, so it leaves after the handshake, and the
    // timeout bounds a server that never answers. The space at the end separates the options added
    // later.
    std::string connect = "echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(secure_port) + " ";
    struct Probe {
        const char* options;
        bool accepted;
    };
    // Rows with a -cipher list also fix TLS 1.2, because that option does not govern the suites of
    // TLS 1.3: without the limit the handshake could succeed there and say nothing about the list.
    const Probe probes[] = {
        {"-tls1", false},
        {"-tls1_1", false},
        {"-tls1_2", true},
        {"-tls1_3", true},
        {"-tls1_2 -cipher 'AES128-SHA:AES256-SHA:DES-CBC3-SHA:RC4-SHA'", false},
        {"-tls1_2 -cipher 'ECDHE-RSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA:ECDHE-ECDSA-AES128-SHA256'", false},
        {"-tls1_2 -cipher 'aNULL:eNULL:EXPORT:LOW:MD5' -seclevel 0", false},
    };
    for (const Probe& probe : probes) {
        std::string out = run(connect + probe.options);
        // s_client prints "Cipher is (NONE)" when no handshake was completed. The second condition
        // requires a cipher line to be there at all, so a command that failed to run cannot pass
        // for an accepted handshake.
        bool accepted = out.find("Cipher is (NONE)") == std::string::npos && out.find("Cipher is ") != std::string::npos;
        EXPECT_EQ(accepted, probe.accepted) << probe.options << "\n" << out;
    }
    // The certificate is its own trust anchor here, and -verify_ip also requires it to be issued
    // for the address.
    std::string verified = run(connect + "-verify_ip 127.0.0.1 -CAfile " + certificate_path());
    EXPECT_NE(verified.find("Verify return code: 0 (ok)"), std::string::npos) << verified;
    struct stat info{};
    ASSERT_EQ(::stat(certificate_path().c_str(), &info), 0);
    // The mask drops the file type bits; what remains must be read and write for the owner and
    // nothing for anyone else.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    e2e::SecureExchange checked = e2e::tls_exchange(secure_port, "GET / HTTP/1.0\r\n\r\n", {certificate_path(), ""});
    EXPECT_TRUE(checked.handshake) << checked.failure;
}

// A resumed session skips the certificate: the client's second connection is quicker.
TEST_F(SecureOnly, SessionsAreResumed) {
    // With -reconnect the client connects again using the session it was given, and s_client
    // prints "Reused" instead of "New" when the server accepted it.
    std::string out = run("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(secure_port) +
                          " -tls1_2 -reconnect");
    EXPECT_NE(out.find("Reused, TLSv1.2"), std::string::npos) << out;
}

// Clients that stop half way through the handshake, send a plain request to the TLS port, or open
// a thousand handshakes at once hold no worker: both listeners go on answering at once.
TEST_F(SecureOnly, HostileHandshakesHoldNoWorker) {
    // The sockets are kept open until the end of the test; closing them earlier would end the very
    // handshakes that are meant to stall.
    std::vector<int> held;
    auto open_half = [&](int count) {
        for (int i = 0; i < count; ++i) {
            int s = e2e::connect_loopback(secure_port);
            // Single failed connections are tolerated, and the count below sets the limit: more
            // than 900 of the 1000 must be open.
            if (s < 0) continue;
            e2e::send_all(s, half_client_hello);
            held.push_back(s);
        }
    };
    open_half(1000);
    EXPECT_GT(held.size(), 900u);
    // Not TLS at all: an alert, and the connection ends at once (reset when bytes were left unread).
    for (std::string garbage : {std::string("GET / HTTP/1.0\r\n\r\n"), std::string("\x16\x03\x01\x00\x05garbagegarbage", 19),
                                std::string("\x00\x01\x02\x03hello", 9)}) {
        auto sent = std::chrono::steady_clock::now();
        e2e::Answer a = e2e::exchange(secure_port, garbage, 5000);
        // The bound is shorter than the 5000 ms the exchange itself may wait, so a connection that
        // is merely left open fails here.
        EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(3)) << garbage;
        // Status 0 means that no HTTP answer was found in what came back, as must be the case for
        // a TLS alert.
        EXPECT_EQ(a.status, 0) << garbage;
    }
    auto started = std::chrono::steady_clock::now();
    // Eight requests, taking turns between the listeners, while the stalled handshakes are still
    // open.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(e2e::get(server->port(), "/index.html").body, "home");
        EXPECT_EQ(e2e::get(secure_port, "/index.html", {}, Transport::secure).body, "home");
    }
    // Two workers and a thousand stalled handshakes: answers within seconds show none is held.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    for (int s : held) ::close(s);
}

// A certificate of the user's own, from a CA of the test: its chain is sent whole, a renewal that
// replaces the files is served without a restart, and files that cannot be read say so.
class CertificateFiles : public ::testing::Test {
protected:
    void SetUp() override {
        folder = site.folder + "/pki/";
        // Builds a root that signs itself and an intermediate signed by it. The ca.ext file gives
        // the intermediate the right to sign; without it the leaf would not verify. The steps are
        // joined by && so that the first failure makes the whole command fail.
        std::string make = "mkdir -p " + folder + " && cd " + folder + " && " +
                           "printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n' > ca.ext && " +
                           "printf 'subjectAltName=IP:127.0.0.1\\n' > leaf.ext && " + key("root") +
                           " && openssl req -x509 -new -key root.key -out root.pem -subj /CN=Test-Root -days 2"
                           " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign && " +
                           key("mid") + " && openssl req -new -key mid.key -subj /CN=Test-Intermediate -out mid.csr"
                           " && openssl x509 -req -in mid.csr -CA root.pem -CAkey root.key -set_serial 2 -days 2"
                           " -extfile ca.ext -out mid.pem";
        // The parentheses make the redirection cover every step, not just the last.
        ASSERT_EQ(std::system(("(" + make + ") >/dev/null 2>&1").c_str()), 0);
        ASSERT_TRUE(issue("first", "chain.pem", "leaf.key"));
    }
    static std::string key(const std::string& name) {
        // Only returns the text of the command. The key lands in the current folder, so callers
        // put a cd in front.
        return "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + name + ".key";
    }
    // A leaf for 127.0.0.1 named `name`, signed by the intermediate, with the chain behind it.
    bool issue(const std::string& name, const std::string& chain, const std::string& leaf_key) {
        // The new files are built under their own names and then moved over the old ones, the key
        // first and the chain last, so a server that is watching does not meet a half-written
        // file. The leaf comes before the intermediate, the order TLS expects. The serial is
        // raised first: the leaves get 11 and 12.
        std::string make = "cd " + folder + " && " + key(name) + " && openssl req -new -key " + name +
                           ".key -subj /CN=" + name + " -out " + name + ".csr && openssl x509 -req -in " + name +
                           ".csr -CA mid.pem -CAkey mid.key -set_serial " + std::to_string(++serial) +
                           " -days 2 -extfile leaf.ext -out " + name + ".pem && cat " + name + ".pem mid.pem > " +
                           name + ".chain && mv " + name + ".key " + leaf_key + " && mv " + name + ".chain " + chain;
        return std::system(("(" + make + ") >/dev/null 2>&1").c_str()) == 0;
    }
    std::string probe() {
        // Only the root is given as trusted, so the check succeeds only if the server sends the
        // intermediate along with its leaf.
        return run("echo | timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(secure_port) +
                   " -verify_ip 127.0.0.1 -CAfile " + folder + "root.pem");
    }
    bool start(const std::string& certificate, const std::string& key_file) {
        secure_port = e2e::free_loopback_port();
        e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
        settings.set("ServeSecure", 1u)
            .set("SecurePort", static_cast<uint32_t>(secure_port))
            .set("CertificateFile", certificate)
            .set("CertificateKeyFile", key_file);
        site.write_file("index.html", "home");
        site.write_settings(settings);
        return server.start(site);
    }

    // Members are destroyed in reverse order, so the server goes before the site it runs on.
    e2e::Site site;
    e2e::Server server;
    std::string folder;
    int secure_port = 0;
    int serial = 10;
};

TEST_F(CertificateFiles, TheChainIsSentWholeAndARenewalIsServedWithoutARestart) {
    ASSERT_TRUE(start(folder + "chain.pem", folder + "leaf.key")) << server.stderr_text();
    std::string first = probe();
    EXPECT_NE(first.find("Verify return code: 0 (ok)"), std::string::npos) << first;
    // s_client numbers the chain it received: 0 is the leaf and 1 the certificate behind it.
    EXPECT_NE(first.find(" 1 s:CN = Test-Intermediate"), std::string::npos) << first;
    EXPECT_NE(first.find("subject=CN = first"), std::string::npos) << first;
    e2e::SecureExchange verified =
        e2e::tls_exchange(secure_port, "GET /index.html HTTP/1.0\r\n\r\n", {folder + "root.pem", ""});
    EXPECT_TRUE(verified.handshake) << verified.failure;
    EXPECT_NE(verified.raw.find("home"), std::string::npos);

    // Writes to the same two paths the settings already name; the running server is told nothing.
    ASSERT_TRUE(issue("second", "chain.pem", "leaf.key"));
    std::string renewed;
    // Waits at least 100 ms before each probe, for up to 100 probes. One that still sees the old
    // leaf, or fails while the files change, only leads to another round.
    for (int i = 0; i < 100 && renewed.find("subject=CN = second") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        renewed = probe();
    }
    EXPECT_NE(renewed.find("subject=CN = second"), std::string::npos) << renewed;
    EXPECT_NE(renewed.find("Verify return code: 0 (ok)"), std::string::npos) << renewed;
    EXPECT_EQ(server.stop(), 0);
}

TEST_F(CertificateFiles, FilesThatCannotBeReadAreNamedAndHttpStillServes) {
    // The key file does exist, so the certificate is the one thing missing, and the start itself
    // must still succeed.
    ASSERT_TRUE(start(folder + "missing.pem", folder + "leaf.key")) << server.stderr_text();
    EXPECT_EQ(e2e::get(server.port(), "/index.html").body, "home");
    EXPECT_FALSE(e2e::tls_exchange(secure_port, "GET / HTTP/1.0\r\n\r\n").handshake);
    // The program is stopped before its messages are read, so the text is complete.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_NE(server.stderr_text().find("The certificate file could not be read: " + folder + "missing.pem"),
              std::string::npos)
        << server.stderr_text();
}

}  // namespace
