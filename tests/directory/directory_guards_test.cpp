// The firewall test's connect-back, the limits per source address, and hostile input, against the
// real service (on SQLite: none of this depends on the database).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "directory/directory_fixture.h"

namespace {

// Drives a DirectoryProcess of its own in each test, so accounts and limit counters begin empty
// and the tests need no order among themselves. Requests go out as form posts or raw bytes, and
// the checks read the first body line, the HTTP status or the whole raw answer. The limit tests
// shrink the limits with --set and use further 127.x addresses as other sources. CountingListener
// stands at the far end of the connect-back, where its count shows whether the service really
// connected.
DirectoryAnswer test_server(int port, int web_port, const std::string& ip = "127.0.0.1") {
    return post_page(port, "testserver.html", "ip=" + ip + "&port=" + std::to_string(web_port) + "&page=testserver.html");
}

// A listening socket on one loopback address that counts the connections it accepts and answers
// each with `greeting` (nothing when empty).
class CountingListener {
public:
    // The socket must be listening and port_ be set before the thread starts, since the thread
    // uses socket_ at once. When listening fails no thread is started, and the destructor copes
    // with that.
    CountingListener(const char* address, const std::string& greeting) : greeting_(greeting) {
        socket_ = listen_on(address, 8, &port_);
        if (socket_ < 0) return;
        // The thread works on this object's members, so the object must outlive it; the
        // destructor's join sees to that.
        thread_ = std::thread([this] {
            for (;;) {
                int c = ::accept(socket_, nullptr, nullptr);
                // Two ways out: accept fails because the destructor shut the socket down, or a
                // connection slips in after stopping_ was set. That late one is closed without
                // being counted.
                if (c < 0 || stopping_) {
                    if (c >= 0) ::close(c);
                    return;
                }
                // Counted before the greeting is written: once a peer has read the greeting,
                // accepted() already includes its connection.
                ++accepted_;
                if (!greeting_.empty()) (void)!::write(c, greeting_.data(), greeting_.size());
                char sink[512];
                (void)!::read(c, sink, sizeof sink);  // the request, then hold until the peer gives up
                ::close(c);
            }
        });
    }
    // The order matters. The flag is set first, then shutdown wakes the blocked accept, and the
    // descriptor is closed only after the join, so that its number cannot be reused while the
    // thread still calls accept on it. After a failed listen socket_ is -1: both calls just fail
    // and there is no thread to join.
    ~CountingListener() {
        stopping_ = true;
        ::shutdown(socket_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(socket_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    std::string greeting_;
    int socket_ = -1;
    int port_ = 0;
    // Atomic because the test thread reads the count while the listener's thread raises it, and
    // stopping_ goes the other way.
    std::atomic<int> accepted_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

TEST(FirewallTest, ReachesARealAmbrelleServerAndFailsCleanlyOnAClosedPort) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "domain=dir.example.test"})) << directory.output();
    e2e::Site site;
    site.write_file("index.html", "<p>hello</p>");
    int web_port = e2e::free_loopback_port();
    site.write_settings(e2e::default_settings(site, web_port));
    e2e::Server ambrelle;
    ASSERT_TRUE(ambrelle.start(site)) << ambrelle.stderr_text();

    DirectoryAnswer reached = test_server(directory.port(), ambrelle.port());
    EXPECT_EQ(reached.answer_line,
              "OK Your web server at 127.0.0.1, port " + std::to_string(ambrelle.port()) + " can be reached.");
    EXPECT_EQ(ambrelle.stop(), 0);

    // Nothing listens on this port, so the kernel refuses the connection at once, which gives the
    // "was refused" wording instead of a timeout.
    int closed = e2e::free_loopback_port();
    DirectoryAnswer refused = test_server(directory.port(), closed);
    EXPECT_EQ(refused.answer_line,
              "ASK Your web server at 127.0.0.1, port " + std::to_string(closed) +
                  " could not be reached from dir.example.test (the connection was refused).|Make sure that the "
                  "web server is running and that no firewall blocks the port.||Do you want to create your account "
                  "anyway?");
    DirectoryAnswer behind = test_server(directory.port(), closed, "192.168.1.20");
    EXPECT_EQ(behind.answer_line.rfind("ASK Your computer sits behind a router (NAT): its own address is "
                                       "192.168.1.20, and it reaches dir.example.test from 127.0.0.1.", 0),
              0u)
        << behind.answer_line;
    EXPECT_NE(behind.answer_line.find("Forward TCP port " + std::to_string(closed) + " on the router to 192.168.1.20"),
              std::string::npos);
    // 0 and 65536 lie just outside the valid range 1 to 65535.
    EXPECT_EQ(test_server(directory.port(), 0).answer_line, "BADTELL The port number of your web server is not valid.");
    EXPECT_EQ(test_server(directory.port(), 65536).answer_line.rfind("BADTELL", 0), 0u);
}

TEST(FirewallTest, ConnectsBackOnlyToTheSourceNeverToTheClaimedAddress) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    // 127.0.0.2 is another loopback address: the "ip" field names it, the request comes from 127.0.0.1.
    CountingListener claimed("127.0.0.2", "HTTP/1.0 200 OK\r\n\r\n");
    // Without this check a listener that failed to open would also count no connections, and the
    // test would pass for nothing.
    ASSERT_GT(claimed.port(), 0);
    DirectoryAnswer a = test_server(directory.port(), claimed.port(), "127.0.0.2");
    EXPECT_EQ(a.answer_line.rfind("ASK ", 0), 0u) << a.answer_line;
    EXPECT_EQ(claimed.accepted(), 0);

    // A program that accepts but is no web server.
    CountingListener other("127.0.0.1", "SSH-2.0-something\r\n");
    DirectoryAnswer b = test_server(directory.port(), other.port());
    // The connect succeeds but the greeting is not HTTP, so the answer is neither the OK of a web
    // server nor the ASK of a failed connection.
    EXPECT_EQ(b.answer_line.rfind("GOODTELL A program accepted the connection at 127.0.0.1, port " +
                                      std::to_string(other.port()), 0),
              0u)
        << b.answer_line;
    EXPECT_EQ(other.accepted(), 1);
}

TEST(RateLimits, BoundCreationsTestsAndFailedLinksPerSource) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "create_limit=2", "--set", "test_limit=2", "--set",
                                                  "failed_link_limit=3"}))
        << directory.output();
    int port = directory.port();
    EXPECT_TRUE(create_account(port, "One", "pw"));
    EXPECT_TRUE(create_account(port, "Two", "pw"));
    EXPECT_FALSE(create_account(port, "Three", "pw"));
    // The name is still free, so the third creation was refused for the limit of 2 and not for its
    // name.
    EXPECT_EQ(post_page(port, "checkmembername.html", "membername=Three&page=checkmembername.html").answer_line, "OK");

    int closed = e2e::free_loopback_port();
    // With test_limit=2 the first two tests may fail only in the usual way, because the port is
    // closed; the third must be stopped by the limit.
    EXPECT_EQ(test_server(port, closed).answer_line.find("Too many"), std::string::npos);
    EXPECT_EQ(test_server(port, closed).answer_line.find("Too many"), std::string::npos);
    DirectoryAnswer limited = test_server(port, closed);
    EXPECT_EQ(limited.answer_line.rfind("ASK Too many tests", 0), 0u) << limited.answer_line;

    // The hash depends on the password and the salt alone, so one value serves both One and Two,
    // who share the password "pw".
    std::string right = member_hash("pw", 'a', 'b');
    // The source is used twice: as the address the connection comes from and as the claimed
    // address in the body, so that the two agree.
    auto link = [&](const std::string& member, const std::string& hash, const char* source = "127.0.0.1") {
        return post_page_from(source, port, "registerip.html", link_body("registerip.html", member, hash, 8080, source))
            .answer_line;
    };
    EXPECT_EQ(link("One", right), "OK");  // successes do not count
    // Three wrong guesses use up failed_link_limit=3, after which even the right hash is turned
    // away.
    for (int i = 0; i < 3; ++i) EXPECT_NE(link("One", member_hash("guess" + std::to_string(i), 'a', 'b')), "OK");
    EXPECT_EQ(link("One", right),
              "Too many failed attempts for this member came from your address.|Please wait a few minutes and try again.");
    // The sign-in page shares the count with the link page: the password is right and the answer
    // is still 429.
    EXPECT_EQ(post_page(port, "manageaccount.html", "action=signin&membername=One&password=pw").http.status, 429);
    // Neither another member behind the same address nor the member elsewhere is locked out.
    EXPECT_EQ(link("Two", right), "OK");
    EXPECT_EQ(link("One", right, "127.0.0.2"), "OK");
}

TEST(RateLimits, AnAddressThatFailsOnManyMembersIsSlowedNotRefused) {
    DirectoryProcess directory;
    // Two limits are kept apart here. One failure on each of three names leaves every name at 1,
    // below failed_link_limit=2, while the address reaches failing_source_limit=3. The three
    // creations below must all succeed under create_limit=0.
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "failed_link_limit=2", "--set", "failing_source_limit=3",
                                                  "--set", "failure_delay_ms=700", "--set", "create_limit=0"}))
        << directory.output();
    int port = directory.port();
    for (const char* name : {"Alice", "Bob", "Carol"}) ASSERT_TRUE(create_account(port, name, "pw"));
    auto link = [&](const std::string& member, const std::string& password) {
        return post_page(port, "registerip.html",
                         link_body("registerip.html", member, member_hash(password, 'a', 'b'), 8080, "127.0.0.1"))
            .answer_line;
    };
    EXPECT_NE(link("Bob", "guess1"), "OK");
    EXPECT_NE(link("Carol", "guess2"), "OK");
    // This name has no account, yet its failure has to count as the third one for the address.
    EXPECT_NE(link("Nobody", "guess3"), "OK");
    // A steady clock does not jump when the system time is set. Only the lower bound is checked,
    // so a slow machine cannot fail the test.
    auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(link("Alice", "pw"), "OK");
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(700));
    EXPECT_EQ(post_page(port, "manageaccount.html", "action=signin&membername=Alice&password=pw").http.status, 200);
}

TEST(RateLimits, BoundPasswordChangesAndRecoveriesPerAddressAndPerAccount) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "change_limit=2"})) << directory.output();
    int port = directory.port();
    ASSERT_TRUE(create_account(port, "Alice", "pw"));
    ASSERT_TRUE(create_account(port, "Bob", "pw"));
    auto change = [&](const char* source, const std::string& body) {
        return post_page_from(source, port, "manageaccount.html", body).http.status;
    };
    // The new password equals the old one, so the same body stays valid however often it is sent.
    const std::string alice = "action=password&membername=Alice&password=pw&newpassword=pw";
    const std::string bob_recovery = "action=recover&membername=Bob&response=Rex&newpassword=pw";
    EXPECT_EQ(change("127.0.0.2", alice), 200);
    EXPECT_EQ(change("127.0.0.2", bob_recovery), 200);
    EXPECT_EQ(change("127.0.0.2", bob_recovery), 429);  // the address has used its two
    EXPECT_EQ(change("127.0.0.3", alice), 200);
    EXPECT_EQ(change("127.0.0.4", alice), 429);         // the account has used its two
    EXPECT_EQ(change("127.0.0.4", "action=signin&membername=Alice&password=pw"), 200);  // signing in is no change
}

TEST(HostileInput, ABadContentLengthGetsOneWholeAnswer) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    struct Case {
        std::string head_lines;
        int status;
    };
    // The lengths are, in turn, no number, negative, too big for 64 bits (10^20 against about 1.8
    // * 10^19), and two that disagree. 9000 is well formed but over the body limit, and the last
    // case makes the head itself too long.
    const Case cases[] = {
        {"Content-Length: abc\r\n", 400},
        {"Content-Length: -5\r\n", 400},
        {"Content-Length: 100000000000000000000\r\n", 400},
        {"Content-Length: 3\r\nContent-Length: 4\r\n", 400},
        {"Content-Length: 9000\r\n", 413},
        {"X-Filler: " + std::string(20000, 'x') + "\r\n", 431},
    };
    for (const Case& c : cases) {
        // Only the head is sent and no body follows, so the service has to decide from the head
        // alone.
        e2e::Answer a = e2e::exchange(directory.port(), "POST /createmember.html HTTP/1.0\r\n" + c.head_lines + "\r\n");
        EXPECT_EQ(a.status, c.status) << c.head_lines.substr(0, 40);
        // Counts the status lines in the raw bytes. Two would mean that two layers of the service
        // both answered the same request; the Content-Length check below would also notice bytes
        // after the first answer.
        size_t heads = 0;
        for (size_t at = a.raw.find("HTTP/1."); at != std::string::npos; at = a.raw.find("HTTP/1.", at + 1)) ++heads;
        EXPECT_EQ(heads, 1u) << a.raw;
        EXPECT_EQ(a.header("Content-Length"), std::to_string(a.body.size())) << a.raw;
    }
    EXPECT_EQ(post_page(directory.port(), "checkmembername.html", "membername=Alice").answer_line, "OK");
}

TEST(HostileInput, IsRefusedAndTheServiceGoesOn) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    int port = directory.port();
    // secret.txt lies next to the help folder, so a single ".." that got through would reach it.
    std::filesystem::create_directories(directory.folder() + "/help");
    std::ofstream(directory.folder() + "/help/options.html") << "<p>The options</p>";
    std::ofstream(directory.folder() + "/secret.txt") << "not for you";

    EXPECT_EQ(post_page(port, "createmember.html", std::string(9000, 'a')).http.status, 413);
    std::string many;
    // 40 fields of 13 bytes make only 520 bytes, far less than the 9000 above: here the number of
    // fields is refused.
    for (int i = 0; i < 40; ++i) many += "membername=x&";
    EXPECT_EQ(post_page(port, "createmember.html", many).answer_line, "The request is too large.");
    EXPECT_EQ(post_page(port, "checkmembername.html", "membername=" + encode_field("a'; DROP TABLE members;--"))
                  .answer_line.rfind("INVALID", 0),
              0u);
    static const char binary_line[] = "\x01\x02\xff garbage\r\n\r\n";
    // The length is passed explicitly, and the - 1 leaves out the terminating zero of the array.
    e2e::Answer garbage = e2e::exchange(port, std::string(binary_line, sizeof binary_line - 1));
    EXPECT_GE(garbage.status, 400);
    // The help folder's own pages and nothing outside it.
    e2e::Answer help = e2e::get(port, "/serverhelp/options.html");
    EXPECT_EQ(help.status, 200);
    EXPECT_EQ(help.body, "<p>The options</p>");
    // The same escape is tried plain, with encoded dots and with an encoded slash, then a hidden
    // file and absolute paths. "root:" would show that /etc/passwd was served.
    for (const char* escape : {"/serverhelp/../secret.txt", "/serverhelp/%2e%2e/secret.txt", "/serverhelp/..%2fsecret.txt",
                               "/serverhelp/.hidden", "/serverhelp//etc/passwd", "/serverhelp/%2Fetc%2Fpasswd"}) {
        e2e::Answer a = e2e::get(port, escape);
        EXPECT_EQ(a.body.find("not for you"), std::string::npos) << escape;
        EXPECT_EQ(a.body.find("root:"), std::string::npos) << escape;
        EXPECT_NE(a.status, 200) << escape;
    }
    EXPECT_EQ(e2e::get(port, "/serverhelp/options").body, "<p>The options</p>");  // a topic by its name
    EXPECT_NE(e2e::get(port, "/serverhelp/").body.find("options.html"), std::string::npos);
    // A public address path with bytes a Location header must not carry.
    EXPECT_TRUE(create_account(port, "Alice", "pw"));
    // The link gives Alice an address, without which the redirect below would have no target.
    ASSERT_EQ(post_page(port, "registerip.html",
                        link_body("registerip.html", "Alice", member_hash("pw", 'a', 'b'), 8080, "127.0.0.1"))
                  .answer_line,
              "OK");
    // Decoded and copied as it is, %0d%0a would end the Location line and start a Set-Cookie
    // header. The service has to encode the bytes again, so the break stays %0D%0A inside the
    // address.
    e2e::Answer odd = e2e::get(port, "/Alice/a%0d%0aSet-Cookie:%20x=1");
    EXPECT_EQ(odd.status, 302);
    EXPECT_EQ(odd.header("Set-Cookie"), "<none>");
    EXPECT_EQ(odd.header("Location"), "http://127.0.0.1:8080/a%0D%0ASet-Cookie:%20x%3D1");
    EXPECT_EQ(get_page(port, "version.html?").http.body, "OK 1.05\n");  // still serving
}

}  // namespace
