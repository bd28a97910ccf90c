// The real ambrelle-directory on loopback, on SQLite and on PostgreSQL: the client's pages answer
// exactly what the client reads, and the public address follows the link.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "directory/directory_fixture.h"

namespace {

// Runs the service as a process and talks to it over HTTP. Each test gets a new fixture, and with
// it a new DirectoryProcess, so accounts made in one test do not show up in another.
class DirectoryService : public ::testing::TestWithParam<Backend> {
protected:
    // Called by each test and not from SetUp, because the settings differ between tests. It fills
    // in port, which the page helpers below use, so it has to come before them.
    void start(const std::vector<std::string>& arguments = {}) {
        if (GetParam() == Backend::postgres) {
            std::string why = postgres_unavailable_reason();
            if (!why.empty()) GTEST_SKIP() << "PostgreSQL case skipped: " << why;
        }
        ASSERT_TRUE(directory.start(GetParam(), arguments)) << directory.output();
        port = directory.port();
    }
    DirectoryAnswer link(const std::string& member, const std::string& hash, const std::string& ip = "127.0.0.1",
                         int view_level = 1, int web_port = 8080) {
        return post_page(port, "registerip.html", link_body("registerip.html", member, hash, web_port, ip, view_level));
    }
    DirectoryAnswer unlink(const std::string& member, const std::string& hash) {
        return post_page(port, "unregisterip.html", link_body("unregisterip.html", member, hash, 8080, "127.0.0.1"));
    }
    // The name is encoded, so spaces, hyphens and bytes above 127 reach the service as given and
    // it is the name check that judges them, not the form reader.
    DirectoryAnswer check_name(const std::string& name) {
        return post_page(port, "checkmembername.html",
                         "membername=" + encode_field(name) + "&page=checkmembername.html&page=checkmembername.html");
    }
    DirectoryProcess directory;
    int port = 0;
};

// gtest appends this to the test names and accepts letters, digits and underscores there, so
// backend_name must stay within them.
std::string backend_label(const ::testing::TestParamInfo<Backend>& info) { return backend_name(info.param); }


TEST_P(DirectoryService, VersionPageAndUnknownPages) {
    // The version is set here so that the answer is known to come from the configuration and not
    // from a built-in value.
    start({"--set", "newest_version=1.07"});
    DirectoryAnswer version = get_page(port, "version.html?");
    EXPECT_EQ(version.http.status, 200);
    EXPECT_EQ(version.http.body, "OK 1.07\n");
    EXPECT_TRUE(version.http.closed);  // the client reads until the connection ends
    EXPECT_EQ(get_page(port, "no-such-page.txt").http.status, 404);
    // A well-formed name that belongs to no member gets the same 404 as a missing file; a member
    // who is offline gets a page with 200 instead.
    EXPECT_EQ(get_page(port, "Nobody_Here").http.status, 404);
    // Sent as raw text, since the helpers cover GET and POST. A page that exists, asked for with a
    // method that is not served, gives 405 and not 404.
    EXPECT_EQ(e2e::exchange(port, "DELETE /version.html HTTP/1.0\r\n\r\n").status, 405);
}

TEST_P(DirectoryService, ReadsTheOperatorsConfigurationFile) {
    // The fixture's folder can be used before start, so the file is in place when the service
    // reads it.
    std::string path = directory.folder() + "/directory.conf";
    std::ofstream(path) << "# the operator's settings\ndomain = dir.example.test\nnewest_version = 1.10\n"
                           "info = New pages|see the directory\nexpiry_seconds = 3600\n";
    start({"--config", path});
    EXPECT_EQ(get_page(port, "version.html?").http.body, "OK 1.10\n");
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    DirectoryAnswer a = link("Alice", member_hash("secret", 'a', 'b'), "10.1.1.1");
    EXPECT_EQ(a.keyword_lines.size(), 3u);
    // The size check above does not end the test, so this guard keeps the indexing in bounds when
    // a line is missing.
    if (a.keyword_lines.size() == 3) {
        EXPECT_NE(a.keyword_lines[0].find("reaches dir.example.test from 127.0.0.1"), std::string::npos);
        EXPECT_EQ(a.keyword_lines[1], "INFO New pages|see the directory");
        EXPECT_EQ(a.keyword_lines[2], "VER 1.10");
    }
    // A bad file stops the start with the reason.
    std::ofstream(path) << "domain = x\nexpiry_seconds = soon\n";
    std::string out;
    // The command runs as a process of its own and reads the rewritten file. Exit code 2 stands
    // for wrong input, and the message must name the file, the line and the setting.
    EXPECT_EQ(directory.run_command({"--config", path, "list"}, &out), 2);
    EXPECT_NE(out.find(path + ":2: expiry_seconds"), std::string::npos) << out;
}

TEST_P(DirectoryService, AccountCreationAndNameChecks) {
    start();
    EXPECT_EQ(check_name("Alice_01").answer_line, "OK");
    // Letters, digits and the underscore are allowed, and a length of 1 to 20. The 21 letters here
    // and the 20 below stand on either side of the limit. What must not happen is an answer that
    // begins with "OK", so only its first two characters are compared.
    for (const std::string& bad : {std::string(""), std::string("a-b"), std::string("with space"),
                                   std::string(21, 'a'), std::string("caf\xC3\xA9"), std::string("a.b")})
        EXPECT_NE(check_name(bad).answer_line.substr(0, 2), "OK") << bad;
    EXPECT_EQ(check_name(std::string(20, 'a')).answer_line, "OK");

    struct Bad {
        std::string body;
        const char* why;
    };
    // Each row breaks one rule and keeps the rest valid, so the refusal can be traced to it. "%00"
    // becomes a real NUL after decoding, which would cut the password short wherever it is handled
    // as a C string.
    const Bad refused[] = {
        {"membername=Alice_01&password=&challenge=1&response=Rex", "empty password"},
        {"membername=Alice_01&password=" + std::string(16, 'p') + "&challenge=1&response=Rex", "password of 16"},
        {"membername=Alice_01&password=pw&challenge=8&response=Rex", "challenge 8"},
        {"membername=Alice_01&password=pw&challenge=x&response=Rex", "challenge x"},
        {"membername=Alice_01&password=pw&challenge=1&response=", "empty response"},
        {"membername=Alice_01&password=pw&challenge=1&response=" + std::string(31, 'r'), "response of 31"},
        {"membername=Alice_01&password=p%00w&challenge=1&response=Rex", "NUL in the password"},
        {"membername=Alice-01&password=pw&challenge=1&response=Rex", "hyphen in the name"},
        {"password=pw&challenge=1&response=Rex", "no name"},
    };
    for (const Bad& b : refused) {
        DirectoryAnswer a = post_page(port, "createmember.html", b.body + "&page=createmember.html&page=createmember.html");
        // A refusal is still a 200: the reason travels in the answer line, so it must not be
        // empty.
        EXPECT_EQ(a.http.status, 200) << b.why;
        EXPECT_NE(a.answer_line.substr(0, 2), "OK") << b.why << ": " << a.answer_line;
        EXPECT_FALSE(a.answer_line.empty()) << b.why;
    }
    EXPECT_EQ(check_name("Alice_01").answer_line, "OK");  // nothing was made by the refusals

    // Question 7 is accepted and 8 was refused above, which fixes the upper end. The password
    // holds "&", "=", "+" and a space, the characters that a form reader would spoil if it decoded
    // before it split.
    DirectoryAnswer created = post_page(port, "createmember.html",
                                        "membername=Alice_01&password=" + encode_field("my pass&=+") +
                                            "&challenge=7&response=" + encode_field("The sea") +
                                            "&page=createmember.html&page=createmember.html");
    EXPECT_EQ(created.http.body, "OK Your account was created.\n");
    // Names are unique without regard to letter case, so both spellings meet the account Alice_01.
    EXPECT_EQ(check_name("alice_01").answer_line, "TAKEN");
    EXPECT_EQ(check_name("ALICE_01").answer_line, "TAKEN");
    DirectoryAnswer again = post_page(port, "createmember.html",
                                      "membername=ALICE_01&password=x&challenge=0&response=y&page=createmember.html");
    // The message repeats the name as it was typed in this request, not as it is stored.
    EXPECT_EQ(again.answer_line, "The member name \"ALICE_01\" is already taken. Please choose another one.");
    // The password was the typed one, with its encoded characters.
    EXPECT_EQ(link("Alice_01", member_hash("my pass&=+", 'x', 'y')).answer_line, "OK");
}

TEST_P(DirectoryService, LinkAcceptsAHashOfAnySaltAndRefusesAWrongOne) {
    start();
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    // Besides ordinary letters these are bytes with a meaning in a form, such as "%", "&", "=" and
    // "+", and bytes above 126. A mistake in encoding or decoding would change the hash and show
    // up as a wrong password.
    const unsigned char salts[][2] = {{'a', 'b'}, {' ', '"'}, {200, 231}, {'%', '='}, {'&', '+'}, {127, 128}, {'#', '?'}};
    for (const auto& s : salts) {
        DirectoryAnswer a = link("Alice", member_hash("secret", s[0], s[1]));
        EXPECT_EQ(a.http.status, 200);
        // The salt is printed as numbers, because several of these bytes cannot be shown as text.
        EXPECT_EQ(a.answer_line, "OK") << int(s[0]) << "," << int(s[1]);
    }
    // Letter case of the name does not matter; the password does.
    EXPECT_EQ(link("aLiCe", member_hash("secret", 'q', 'r')).answer_line, "OK");
    const std::string refused = "Unknown member name or wrong password.|Check both in the network setup.";
    EXPECT_EQ(link("Alice", member_hash("Secret", 'a', 'b')).answer_line, refused);
    EXPECT_EQ(link("Bob", member_hash("secret", 'a', 'b')).answer_line, refused);  // no such member: same words
    std::string tampered = member_hash("secret", 'a', 'b');
    // Position 12 is the last of the 13 characters. Choosing between two letters makes sure that
    // the hash really changes, even if it already ended in "x".
    tampered[12] = tampered[12] == 'x' ? 'y' : 'x';
    EXPECT_EQ(link("Alice", tampered).answer_line, refused);
    EXPECT_EQ(link("Alice", "secret").answer_line, refused);  // a plain password is no hash
    EXPECT_EQ(link("Alice", "").answer_line, refused);
    EXPECT_EQ(unlink("Alice", member_hash("wrong", 'a', 'b')).answer_line, refused);
    // The refusals left the registration as it was.
    EXPECT_EQ(get_page(port, "Alice").http.status, 302);
    // The hash is right here, so the refusal is about port 0 alone and has its own wording.
    EXPECT_EQ(post_page(port, "registerip.html",
                        link_body("registerip.html", "Alice", member_hash("secret", 'a', 'b'), 0, "127.0.0.1"))
                  .answer_line,
              "The port number of your web server is not valid.");
}

TEST_P(DirectoryService, PublicAddressRedirectsOnlyWhileLinked) {
    start();
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    ASSERT_TRUE(create_account(port, "Hidden", "secret"));
    // Both accounts have the same password, so one hash serves for both; the service has to look
    // up each member's own table.
    std::string hash = member_hash("secret", 'k', 'm');
    // An account that has not linked yet answers with an offline page and 200, not with 404 or a
    // redirect.
    e2e::Answer offline = get_page(port, "Alice").http;
    EXPECT_EQ(offline.status, 200);
    EXPECT_NE(offline.body.find("offline"), std::string::npos);

    // Different ports let the Location header show whose registration was used.
    ASSERT_EQ(link("Alice", hash, "127.0.0.1", 1, 8123).answer_line, "OK");
    ASSERT_EQ(link("Hidden", hash, "127.0.0.1", 2, 8124).answer_line, "OK");
    e2e::Answer moved = get_page(port, "Alice").http;
    EXPECT_EQ(moved.status, 302);
    EXPECT_EQ(moved.header("Location"), "http://127.0.0.1:8123/");
    EXPECT_EQ(get_page(port, "alice/").http.header("Location"), "http://127.0.0.1:8123/");
    // The letter case of the name is ignored, but the rest of the path is passed on as it came:
    // "%20" must not be decoded, or the redirect would hold a bare space.
    EXPECT_EQ(get_page(port, "ALICE/pics/a%20b.html").http.header("Location"), "http://127.0.0.1:8123/pics/a%20b.html");
    // View level 2 keeps a member out of the list, not off the air; the address still works for
    // one who knows it.
    EXPECT_EQ(get_page(port, "Hidden").http.header("Location"), "http://127.0.0.1:8124/");
    // Linking again moves the address at once.
    ASSERT_EQ(link("Alice", hash, "127.0.0.1", 1, 8200).answer_line, "OK");
    // Alice was looked up just before and the look-up cache is not switched off here, so linking
    // has to replace a remembered address as well; otherwise port 8123 could come back.
    EXPECT_EQ(get_page(port, "Alice").http.header("Location"), "http://127.0.0.1:8200/");

    // The directory lists view level 1 only.
    e2e::Answer list = get_page(port, "").http;
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find("<a href=\"/Alice\">Alice</a>"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("Hidden"), std::string::npos);

    // Unlinks with a hash of another salt than the one used to link: the two are independent
    // proofs of the same password.
    EXPECT_EQ(unlink("Alice", member_hash("secret", '.', '.')).answer_line, "OK");
    e2e::Answer after = get_page(port, "Alice").http;
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.header("Location"), "<none>");
    EXPECT_EQ(get_page(port, "").http.body.find("/Alice"), std::string::npos);
    EXPECT_EQ(unlink("Alice", hash).answer_line, "OK");  // unlinking twice is no error
}

TEST_P(DirectoryService, KeywordLinesCarryTheOperatorsNoticesAndTheNatNote) {
    start({"--set", "info=Maintenance tonight|back at six", "--set", "alert=Update now!", "--set",
           "newest_version=1.07", "--set", "domain=dir.example.test"});
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    std::string hash = member_hash("secret", 'a', 'b');
    // The order is part of what is tested: INFO, ALERT, VER, compared as a whole list in the
    // answers below.
    const std::vector<std::string> notices = {"INFO Maintenance tonight|back at six", "ALERT Update now!", "VER 1.07"};

    DirectoryAnswer direct = link("Alice", hash, "127.0.0.1");
    EXPECT_EQ(direct.answer_line, "OK");
    EXPECT_EQ(direct.keyword_lines, notices);

    // A computer that names another address than the one its request came from is behind a router:
    // the note names both, and the address registered is the source, never the claimed one.
    DirectoryAnswer behind = link("Alice", hash, "192.168.1.20", 1, 8080);
    ASSERT_EQ(behind.answer_line, "OK");
    // Fatal, because the lines below index the first entry and build a range from begin() + 1,
    // which needs at least one element.
    ASSERT_EQ(behind.keyword_lines.size(), 4u);
    EXPECT_EQ(behind.keyword_lines[0],
              "FIREWALL Your computer sits behind a router (NAT): its own address is 192.168.1.20, and it reaches "
              "dir.example.test from 127.0.0.1.|Forward TCP port 8080 on the router to 192.168.1.20 so that "
              "visitors can reach your website.");
    // The firewall line goes in front and leaves the operator's notices as they were.
    EXPECT_EQ(std::vector<std::string>(behind.keyword_lines.begin() + 1, behind.keyword_lines.end()), notices);
    EXPECT_EQ(get_page(port, "Alice").http.header("Location"), "http://127.0.0.1:8080/");
    EXPECT_EQ(link("Alice", hash, "0").keyword_lines, notices);          // no address known: no note
    EXPECT_EQ(link("Alice", hash, "not-an-ip").keyword_lines, notices);

    // Claims the same private address as above, but with a wrong password: the notices come and
    // the firewall note does not, since nothing was registered that visitors could reach.
    DirectoryAnswer failed = link("Alice", member_hash("wrong", 'a', 'b'), "192.168.1.20");
    EXPECT_NE(failed.answer_line, "OK");
    EXPECT_EQ(failed.keyword_lines, notices);  // the client shows notices after a failure too
    DirectoryAnswer gone = unlink("Alice", hash);
    EXPECT_EQ(gone.answer_line, "OK");
    EXPECT_EQ(gone.keyword_lines, notices);
}

TEST_P(DirectoryService, RegistrationsExpireWhenNotRenewed) {
    // Three seconds is long enough for the first look-up to still find the registration and short
    // enough to wait for.
    start({"--set", "expiry_seconds=3"});
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    ASSERT_EQ(link("Alice", member_hash("secret", 'a', 'b')).answer_line, "OK");
    EXPECT_EQ(get_page(port, "Alice").http.status, 302);
    // Polls until the redirect is gone, with a limit of 20 seconds so that a registration that
    // stays ends in a failure and not in an endless loop. The steady clock keeps a change of the
    // system time from moving the deadline.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 302;
    while (status == 302 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        status = get_page(port, "Alice").http.status;
    }
    // 200 is the offline page: the registration ran out, while the account itself is still there.
    EXPECT_EQ(status, 200) << "the registration never expired";
    EXPECT_EQ(get_page(port, "").http.body.find("/Alice"), std::string::npos);
    std::string out;
    // The setting is given again because the command is a separate process. It still finds the
    // registration and marks it, so expiry hides an entry from visitors without deleting it.
    EXPECT_EQ(directory.run_command({"--set", "expiry_seconds=3", "list"}, &out), 0);
    EXPECT_NE(out.find("(expired)"), std::string::npos) << out;
    // Purging removes the entry itself. One member linked once, hence the count of 1.
    EXPECT_EQ(directory.run_command({"--set", "expiry_seconds=3", "purge"}, &out), 0);
    EXPECT_NE(out.find("1 expired registrations removed"), std::string::npos) << out;
}

TEST_P(DirectoryService, OperatorDisablesEnablesAndRemovesMembers) {
    // The commands run in a process of their own: without the look-up cache their effect shows at once.
    start({"--set", "redirect_cache_ms=0"});
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    ASSERT_TRUE(create_account(port, "Bob", "other"));
    std::string hash = member_hash("secret", 'a', 'b');
    ASSERT_EQ(link("Alice", hash).answer_line, "OK");
    std::string out;
    // The list holds accounts and not just registrations, so Bob appears although he has not
    // linked.
    ASSERT_EQ(directory.run_command({"list"}, &out), 0);
    EXPECT_NE(out.find("Alice"), std::string::npos);
    EXPECT_NE(out.find("127.0.0.1:8080"), std::string::npos) << out;
    EXPECT_NE(out.find("Bob"), std::string::npos);

    // Given in lower case on purpose: the commands find a member without regard to letter case, as
    // the pages do.
    ASSERT_EQ(directory.run_command({"disable", "alice"}, &out), 0) << out;
    EXPECT_EQ(get_page(port, "Alice").http.status, 200);  // offline at once
    // The hash is correct, so this refusal comes from the disabled state and says so, unlike the
    // common message for a wrong name or password.
    EXPECT_NE(link("Alice", hash).answer_line.find("disabled"), std::string::npos);
    ASSERT_EQ(directory.run_command({"list"}, &out), 0);
    EXPECT_NE(out.find("disabled"), std::string::npos);
    ASSERT_EQ(directory.run_command({"enable", "Alice"}, &out), 0) << out;
    // Enabling keeps the password, so the same hash links again.
    EXPECT_EQ(link("Alice", hash).answer_line, "OK");

    ASSERT_EQ(directory.run_command({"remove", "Alice"}, &out), 0) << out;
    // Removal deletes the account, so the address now gives 404, where disabling gave the offline
    // page. The name is free again as well.
    EXPECT_EQ(get_page(port, "Alice").http.status, 404);
    EXPECT_EQ(check_name("Alice").answer_line, "OK");
    // An unknown member is a failure, so that a script can tell that nothing was removed. The two
    // cases below are wrong input, a malformed name and an unknown command, and give 2.
    EXPECT_NE(directory.run_command({"remove", "Alice"}, &out), 0);
    EXPECT_NE(out.find("no member called Alice"), std::string::npos);
    EXPECT_EQ(directory.run_command({"disable", "no-such name"}, &out), 2);
    EXPECT_EQ(directory.run_command({"frobnicate"}, &out), 2);
}

TEST_P(DirectoryService, AccountsOutliveARestart) {
    start();
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    // Exit code 0 and the closing message show that the service ended in order before the second
    // start.
    EXPECT_EQ(directory.stop(), 0);
    EXPECT_NE(directory.output().find("ambrelle-directory stopped"), std::string::npos);
    ASSERT_TRUE(directory.start(GetParam())) << directory.output();
    // Read again after the restart, as the port may be a different one.
    port = directory.port();
    // More than the account row has to survive: password tags depend on the service key, so a key
    // made afresh at the second start would make this correct hash fail.
    EXPECT_EQ(link("Alice", member_hash("secret", 'z', 'z')).answer_line, "OK");
}

TEST_P(DirectoryService, AccountPagesSignInChangeThePasswordAndDescribe) {
    start();
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    // These pages take the password itself with every action, not a hash and not a session, so
    // each body below repeats it or, for recovery, the challenge answer.
    auto manage = [&](const std::string& body) {
        return post_page(port, "manageaccount.html", body).http;
    };
    EXPECT_EQ(get_page(port, "manageaccount.html").http.status, 200);
    e2e::Answer wrong = manage("action=signin&membername=Alice&password=nope");
    EXPECT_EQ(wrong.status, 403);
    e2e::Answer in = manage("action=signin&membername=alice&password=secret");
    EXPECT_EQ(in.status, 200);
    // Signed in as "alice", greeted as "Alice": the page shows the name as stored.
    EXPECT_NE(in.body.find("Signed in as Alice"), std::string::npos) << in.body;

    EXPECT_EQ(manage("action=describe&membername=Alice&password=secret&description=" +
                     encode_field("<b>Cats</b> & dogs"))
                  .status,
              200);
    // The directory lists linked members, so without this the description would not appear there
    // at all.
    ASSERT_EQ(link("Alice", member_hash("secret", 'a', 'b')).answer_line, "OK");
    std::string list = get_page(port, "").http.body;
    // The description is stored as typed and escaped when the page is written: "<" becomes "&lt;"
    // and "&" becomes "&amp;". The next check makes sure that no raw tag gets through beside it.
    EXPECT_NE(list.find("&lt;b&gt;Cats&lt;/b&gt; &amp; dogs"), std::string::npos) << list;
    EXPECT_EQ(list.find("<b>Cats"), std::string::npos);

    EXPECT_EQ(manage("action=password&membername=Alice&password=secret&newpassword=fresh1").status, 200);
    // A new password replaces the whole table, so hashes of the old one fail under the same salt
    // that worked before.
    EXPECT_NE(link("Alice", member_hash("secret", 'a', 'b')).answer_line, "OK");
    EXPECT_EQ(link("Alice", member_hash("fresh1", '!', 200)).answer_line, "OK");
    // The challenge answer sets a new password for one who lost it.
    EXPECT_EQ(manage("action=recover&membername=Alice&response=Rox&newpassword=x").status, 403);
    // "Rex" is the answer the account was created with; "Rox" above differs by one letter and
    // changes nothing.
    EXPECT_EQ(manage("action=recover&membername=Alice&response=Rex&newpassword=again").status, 200);
    EXPECT_EQ(link("Alice", member_hash("again", 'a', 'b')).answer_line, "OK");
}

TEST_P(DirectoryService, RefusesPageNamesAsMembersAndBrokenOrTurningDescriptions) {
    start();
    // A member's address is "/" and the name, so a member called like a page would share its path.
    // The names are reserved in any letter case, because member names are matched that way too.
    for (const char* name : {"serverhelp", "HtmlTools", "SERVERHELP"}) {
        EXPECT_EQ(check_name(name).answer_line, "TAKEN") << name;
        EXPECT_FALSE(create_account(port, name, "pw")) << name;
    }
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    auto describe = [&](const std::string& text) {
        return post_page(port, "manageaccount.html",
                         "action=describe&membername=Alice&password=secret&description=" + encode_field(text))
            .http.status;
    };
    struct Case {
        std::string text;
        int status;
    };
    // The text must be valid UTF-8 without characters that turn the direction of the text or break
    // the line. In "bad \xC3 byte", C3 announces a second byte but a space follows. ED A0 80 would
    // decode to U+D800, a surrogate. The literal with \x85 is split because the "b" of "break"
    // would otherwise be read as another hex digit.
    const Case cases[] = {
        {"Caf\xC3\xA9 & cats \xE2\x9C\x93", 200},
        {"", 200},
        {"bad \xC3 byte", 400},          // a sequence cut short
        {"over \xC0\xAF long", 400},     // an overlong "/"
        {"surrogate \xED\xA0\x80", 400},
        {"turn \xE2\x80\xAE around", 400},  // U+202E
        {"isolate \xE2\x81\xA6 x", 400},    // U+2066
        {"line\xC2\x85" "break", 400},         // U+0085, a C1 control
        {std::string(201, 'a'), 400},
    };
    for (const Case& c : cases) EXPECT_EQ(describe(c.text), c.status) << c.text;
    // The refusals cost the database nothing: the service answers on.
    EXPECT_EQ(describe("Cats"), 200);
    ASSERT_EQ(link("Alice", member_hash("secret", 'a', 'b')).answer_line, "OK");
    EXPECT_NE(get_page(port, "").http.body.find("Cats"), std::string::npos);
}

TEST_P(DirectoryService, ManyClientsAtOnceGetTheirOwnAnswers) {
    // All of them come from one address; and what is checked here is that each gets its own answer,
    // so the time-outs leave room for a build with a sanitizer on a busy machine.
    start({"--set", "create_limit=0", "--set", "failed_link_limit=0", "--set", "database_timeout_ms=30000", "--set",
           "request_seconds=120"});
    constexpr int clients = 8;
    // Filled before the first thread starts and only read afterwards, so the threads may share it
    // without a lock.
    std::vector<std::string> names;
    for (int i = 0; i < clients; ++i) names.push_back("member" + std::to_string(i));
    std::vector<std::thread> threads;
    // Atomic, since the threads count their failures in it together; the total is judged once at
    // the end.
    std::atomic<int> wrong{0};
    for (int i = 0; i < clients; ++i)
        threads.emplace_back([&, i] {
            const std::string& name = names[static_cast<size_t>(i)];
            if (!create_account(port, name, "pw" + std::to_string(i))) ++wrong;
            for (int round = 0; round < 15; ++round) {
                // A port unique to client and round: client 3 in round 4 links with 9304. Rounds
                // stay below 100, so the ranges of two clients do not overlap, and a mixed-up
                // answer shows.
                int web_port = 9000 + i * 100 + round;
                // Gives each client and round its own salt byte, from 33 for the first up to 33 +
                // 7 * 15 + 14 = 152 for the last, so bytes above 127 are used as well.
                unsigned char salt = static_cast<unsigned char>(33 + (i * 15 + round) % 190);
                if (link(name, member_hash("pw" + std::to_string(i), salt, 'x'), "127.0.0.1", 1, web_port)
                        .answer_line != "OK")
                    ++wrong;
                // Asked right after the link, so the redirect must show this round's port, neither
                // the previous round's nor another member's.
                if (get_page(port, name).http.header("Location") !=
                    "http://127.0.0.1:" + std::to_string(web_port) + "/")
                    ++wrong;
                // A wrong hash between two good ones: it must fail even while other threads have
                // correct hashes checked.
                if (link(name, member_hash("nope", salt, 'x')).answer_line == "OK") ++wrong;
            }
        });
    // All threads have to be joined before the counter is read and before the vectors they refer
    // to go out of scope.
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// Runs each test above once per backend, so both databases are held to the same answers.
INSTANTIATE_TEST_SUITE_P(Backends, DirectoryService, ::testing::Values(Backend::sqlite, Backend::postgres),
                         backend_label);

}  // namespace
