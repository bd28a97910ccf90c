// CGI programs through the real program: sh, Perl, Python and php-cgi scripts in a CGI folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace {

// Shell source that goes right after a "#!/bin/sh" line. The doubled backslashes leave \n for the
// shell's printf to expand, so the script emits one header line and the empty line that ends the
// header block; whatever a script prints next is body.
const std::string plain = "printf 'Content-Type: text/plain\\n\\n'\n";

// A final line feed adds no empty element, while an empty line in the middle is kept. Comparing
// the whole vector therefore catches an extra, a missing or a reordered line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// 0 when the process is gone (or only a zombie waiting for its parent), else its state letter.
char live_state(int pid) {
    // For a process that is gone the file can't be opened, the text stays empty, and the search
    // for ")" below fails, which gives 0.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself contain spaces or ")", so only the
    // last ")" is a reliable mark. In "123 (sleep) S 1" it is at index 10 and the state letter at
    // 12, hence the + 2.
    size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    return text[close + 2] == 'Z' ? 0 : text[close + 2];
}

// One site and one server serve all tests of this suite, because starting them for each test would
// be slow and gtest makes a new fixture object per test; that is why the state is static. Tests
// must leave the scripts and the settings as they found them. A new script belongs in
// SetUpTestSuite, and a test that needs other settings needs its own site and server, as the two
// tests after this suite do.
class CgiScripts : public ::testing::Test {
protected:
    // The order matters: script() writes through site, the settings need the folder and the port,
    // and the server is started on the finished settings.
    static void SetUpTestSuite() {
        site = new e2e::Site;
        // The trailing "/" is relied on below, where expected paths are made by appending a name,
        // as in cgi + "env.sh".
        cgi = site->folder + "/cgi/";
        // The environment exactly as the script received it: /proc keeps the block given at its start.
        script("env.sh", "#!/bin/sh\n" + plain + "tr '\\0' '\\n' < /proc/$$/environ\n");
        script("test.pl",
               "#!/usr/bin/perl\nprint \"Content-Type: text/plain\\n\\n\";\n"
               "print \"$_=$ENV{$_}\\n\" for qw(SCRIPT_NAME PATH_INFO PATH_TRANSLATED);\n");
        // The flush pushes the header out of Python's text layer before the body goes straight to
        // the byte buffer under it. Without it the body could overtake the header.
        script("echo.py",
               "#!/usr/bin/python3\nimport os, sys\nn = int(os.environ['CONTENT_LENGTH'])\n"
               "data = sys.stdin.buffer.read(n)\nsys.stdout.write('Content-Type: application/octet-stream\\n\\n')\n"
               "sys.stdout.flush()\nsys.stdout.buffer.write(data)\n");
        // 1 MiB is more than a pipe holds by default, so this script blocks until its output is
        // read. A server that first delivered the whole request body and only then read the answer
        // would wait on the script for ever, and the script on it.
        script("chatty.sh", "#!/bin/sh\n" + plain + "head -c 1048576 /dev/zero | tr '\\0' z\nwc -c\n");
        // No Status line here: the 302 that the test expects has to follow from Location alone.
        script("moved.sh", "#!/bin/sh\nprintf 'Location: /elsewhere.html\\nContent-Type: text/html\\n\\nmoved'\n");
        // Differs from moved.sh in having no Content-Type and no body, and the expected result is
        // a 500 instead of a redirect.
        script("moved-bare.sh", "#!/bin/sh\nprintf 'Location: /elsewhere.html\\n\\n'\n");
        // The test expects the server's own reason phrase and page for 404, not the "Not Found"
        // and the paragraph written here.
        script("gone.sh", "#!/bin/sh\nprintf 'Status: 404 Not Found\\nContent-Type: text/html\\n\\n<p>gone</p>'\n");
        // "Away" is deliberately not the standard phrase, so the test can tell that the server
        // puts "Gone" in its place.
        script("gone-for-good.sh", "#!/bin/sh\nprintf 'Status: 410 Away\\nContent-Type: text/plain\\n\\n'\n");
        // The prints carry no line feeds of their own. Only if -l from the first line reaches Perl
        // does the empty print become the blank line that ends the headers.
        script("option.pl", "#!/usr/bin/perl -l\nprint 'Content-Type: text/plain'; print ''; print 'lines';\n");
        // Mode 0644 and no "#!" line leave the CGIExtensions entry as the only way to run it. It
        // prints 1 only when Python was started with -S, which shows that the argument in the
        // mapping is passed on.
        script("mapped.pyx", "print('Content-Type: text/plain')\nprint()\nimport sys\nprint(sys.flags.no_site)\n", 0644);
        script("silent.sh", "#!/bin/sh\nsleep 30\n");
        script("half.sh", "#!/bin/sh\n" + plain + "printf 'first part'\nsleep 30\n");
        // Writes the process numbers of the shell ($$) and of its background child ($!) before it
        // goes silent, so the test can look both up after the time-out.
        script("background.sh", "#!/bin/sh\nsleep 30 &\necho $$ $! > " + site->folder + "/pids\nsleep 30\n");
        // Never ends by itself, so the HEAD test gets its answer only if the server doesn't wait
        // for the script's output to finish.
        script("stream.sh", "#!/bin/sh\n" + plain + "while :; do echo data; done\n");
        script("form.php",
               "<?php if ($_SERVER['REQUEST_METHOD'] === 'POST') { ?>\n"
               "<p>Hello, <?= htmlspecialchars($_POST['name']) ?>!</p>\n"
               "<?php } else { ?>\n"
               "<form method=\"post\" action=\"<?= htmlspecialchars($_SERVER['PHP_SELF']) ?>\">"
               "<input name=\"name\"></form>\n"
               "<?php } ?>\n",
               0644);
        script("form.py",
               "#!/usr/bin/python3\nimport cgi, html\nform = cgi.FieldStorage()\n"
               "print('Content-Type: text/html')\nprint()\nprint('<p>' + html.escape(form.getfirst('name', '')) + '</p>')\n");
        // 200 KiB on standard error: more than its pipe holds, before the answer starts.
        script("noisy.sh", "#!/bin/sh\nprintf '\\033[31mred\\n' >&2\nhead -c 204800 /dev/zero | tr '\\0' e >&2\n"
               "echo >&2\n" + plain + "echo done\nprintf last >&2\n");
        // This path differs from the CGIBinSubFolder prefix only in case. Getting this text back,
        // not a list of variables, shows that the prefix is matched case-sensitively.
        site->write_file("CGI-BIN/env.sh", "not a script\n");

        port = e2e::free_loopback_port();
        e2e::Settings settings = e2e::default_settings(*site, port);
        // CGIBinSubFolder is the URL prefix and CGIBin the folder behind it: /cgi-bin/env.sh runs
        // env.sh in the cgi folder.
        settings.set("AllowCGI", 1u)
            .set("CGIBin", cgi)
            .set("CGIBinSubFolder", "/cgi-bin/")
            // Short enough for the time-out cases, long enough for an interpreter starting on a busy machine.
            .set("CGITimeoutValue", 3u)
            .add("CGIExtensions", "php", "/usr/bin/php-cgi")
            .add("CGIExtensions", "pyx", "/usr/bin/python3 -S");
        site->write_settings(settings);
        server = new e2e::Server;
        ASSERT_TRUE(server->start(*site)) << server->stderr_text();
    }
    // The server goes first, since it was started on the site's files.
    static void TearDownTestSuite() {
        delete server;
        delete site;
    }
    // The default mode lets the kernel start the script through its "#!" line; pass 0644 for
    // scripts that are run through a CGIExtensions entry.
    static void script(const std::string& name, const std::string& text, mode_t mode = 0755) {
        std::string path = site->write_folder_file("cgi/" + name, text);
        ::chmod(path.c_str(), mode);
    }
    static e2e::Answer ask(const std::string& request) { return e2e::exchange(port, request); }
    // The length is taken from the string's size, so bodies with zero bytes, as in PostBodies, are
    // sent whole.
    static e2e::Answer post(const std::string& path, const std::string& body,
                            const std::string& type = "application/x-www-form-urlencoded") {
        return ask("POST " + path + " HTTP/1.0\r\nContent-Type: " + type +
                   "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    }

    // The document root as scripts see it, without the trailing "/".
    static std::string root() { return site->docroot.substr(0, site->docroot.size() - 1); }

    // Both pointers are made in SetUpTestSuite and owned by the fixture until TearDownTestSuite
    // deletes them.
    static inline e2e::Site* site = nullptr;
    static inline e2e::Server* server = nullptr;
    static inline std::string cgi;
    static inline int port = 0;
};

// The lists are compared whole and in order, so adding, dropping or moving a variable in the
// server breaks this test even when scripts wouldn't notice.
TEST_F(CgiScripts, GetAndPostSeeExactlyTheCgiEnvironment) {
    // REMOTE_ADDR comes first so that it can be split off: with a query, QUERY_STRING stands
    // between it and SCRIPT_NAME.
    std::string fixed_tail_get[] = {
        "REMOTE_ADDR=127.0.0.1", "SCRIPT_NAME=/cgi-bin/env.sh", "PATH_TRANSLATED=" + cgi, "PATH_INFO=",
        "REQUEST_METHOD=GET", "SERVER_PORT=" + std::to_string(port), "SERVER_PROTOCOL=HTTP/1.0",
        "GATEWAY_INTERFACE=CGI/1.1", "SERVER_NAME=127.0.0.1", "SERVER_SOFTWARE=Ambrelle/1.05",
        "SCRIPT_FILENAME=" + cgi + "env.sh", "REQUEST_URI=/cgi-bin/env.sh", "DOCUMENT_ROOT=" + root(),
        "REDIRECT_STATUS=200"};

    // The lower-case header name checks that names are upper-cased and "-" becomes "_".
    // X-Forwarded-For must show up only as its own variable and leave REMOTE_ADDR at the peer's
    // real address.
    e2e::Answer get = ask("GET /cgi-bin/env.sh?a=1&b=%41 HTTP/1.0\r\nuser-agent: probe/1\r\n"
                          "X-Forwarded-For: 10.0.0.9\r\n\r\n");
    EXPECT_EQ(get.status, 200) << get.raw;
    EXPECT_EQ(get.header("Content-Type"), "text/plain");
    std::vector<std::string> expected = {"HTTP_USER_AGENT=probe/1", "HTTP_X_FORWARDED_FOR=10.0.0.9",
                                         fixed_tail_get[0], "QUERY_STRING=a=1&b=%41"};
    // Takes the tail from its second entry, as the first is already in place. That makes 4 + 13 =
    // 17 entries, and size() - 3 = 14 is REQUEST_URI, with DOCUMENT_ROOT and REDIRECT_STATUS after
    // it. A variable added at the end of the tail shifts this index.
    expected.insert(expected.end(), fixed_tail_get + 1, std::end(fixed_tail_get));
    // The target exactly as it came, undecoded and with its query.
    expected[expected.size() - 3] = "REQUEST_URI=/cgi-bin/env.sh?a=1&b=%41";
    EXPECT_EQ(lines_of(get.body), expected);

    // No "?": no QUERY_STRING at all.
    e2e::Answer bare = ask("GET /cgi-bin/env.sh HTTP/1.0\r\n\r\n");
    EXPECT_EQ(lines_of(bare.body), std::vector<std::string>(std::begin(fixed_tail_get), std::end(fixed_tail_get)));

    // The path goes on after the script's name: "/x" becomes PATH_INFO, and PATH_TRANSLATED is
    // that path below the CGI folder, not below the document root. The two content headers appear
    // both with and without HTTP_.
    e2e::Answer posted = post("/cgi-bin/env.sh/x", "k=v");
    std::vector<std::string> post_expected = {
        "HTTP_CONTENT_TYPE=application/x-www-form-urlencoded", "HTTP_CONTENT_LENGTH=3", "CONTENT_LENGTH=3",
        "CONTENT_TYPE=application/x-www-form-urlencoded", "REMOTE_ADDR=127.0.0.1", "SCRIPT_NAME=/cgi-bin/env.sh",
        "PATH_TRANSLATED=" + cgi + "x", "PATH_INFO=/x", "REQUEST_METHOD=POST",
        "SERVER_PORT=" + std::to_string(port), "SERVER_PROTOCOL=HTTP/1.0", "GATEWAY_INTERFACE=CGI/1.1",
        "SERVER_NAME=127.0.0.1", "SERVER_SOFTWARE=Ambrelle/1.05", "SCRIPT_FILENAME=" + cgi + "env.sh",
        "REQUEST_URI=/cgi-bin/env.sh/x", "DOCUMENT_ROOT=" + root(), "REDIRECT_STATUS=200"};
    EXPECT_EQ(lines_of(posted.body), post_expected);

    // A request without version still gets the script's status line and headers.
    e2e::Answer simple = ask("GET /cgi-bin/env.sh\r\n");
    EXPECT_EQ(simple.status, 200) << simple.raw;
    EXPECT_NE(simple.body.find("SERVER_PROTOCOL=HTTP/0.9\n"), std::string::npos);
}

TEST_F(CgiScripts, PathInfoOfAPerlScript) {
    e2e::Answer a = e2e::get(port, "/cgi-bin/test.pl/a/b");
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body, "SCRIPT_NAME=/cgi-bin/test.pl\nPATH_INFO=/a/b\nPATH_TRANSLATED=" + cgi + "a/b\n");
}

TEST_F(CgiScripts, PostBodies) {
    std::string body(1 << 20, '\0');
    // i * 131 alone repeats every 256 bytes, so a lost or doubled block of such a length would go
    // unseen; i / 1000 shifts the pattern as it goes on. The values start 0, 131, 6, and byte 1000
    // is 185. All byte values occur, zero and line ends among them.
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 1000) & 0xff);
    e2e::Answer echoed = post("/cgi-bin/echo.py", body, "application/octet-stream");
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.body.size(), body.size());
    // EXPECT_TRUE, because a failing EXPECT_EQ would print both 1 MiB strings.
    EXPECT_TRUE(echoed.body == body) << "the echoed body differs";

    // The script writes 1 MiB before it reads its input.
    e2e::Answer chatty = post("/cgi-bin/chatty.sh", body);
    EXPECT_EQ(chatty.status, 200);
    EXPECT_EQ(chatty.body, std::string(1 << 20, 'z') + "1048576\n");

    e2e::Answer no_length = ask("POST /cgi-bin/echo.py HTTP/1.0\r\nContent-Type: text/plain\r\n\r\nabc");
    EXPECT_EQ(no_length.status, 400);
    EXPECT_NE(no_length.body.find("Could not understand request from your client"), std::string::npos);
}

TEST_F(CgiScripts, LocationAndStatusHeaders) {
    e2e::Answer moved = e2e::get(port, "/cgi-bin/moved.sh");
    EXPECT_TRUE(moved.raw.starts_with("HTTP/1.0 302 Moved Temporarily\r\n")) << moved.raw;
    EXPECT_EQ(moved.header("Location"), "/elsewhere.html");
    EXPECT_EQ(moved.body, "moved");

    e2e::Answer bare = e2e::get(port, "/cgi-bin/moved-bare.sh");
    EXPECT_EQ(bare.status, 500);
    EXPECT_EQ(bare.header("Location"), "<none>");
    EXPECT_NE(bare.body.find("500 - Server Error"), std::string::npos);

    e2e::Answer gone = e2e::get(port, "/cgi-bin/gone.sh");
    EXPECT_TRUE(gone.raw.starts_with("HTTP/1.0 404 File Not Found\r\n")) << gone.raw;
    EXPECT_NE(gone.body.find("The requested file was not found on the server"), std::string::npos);

    // A code the server has no page of its own for keeps its standard reason phrase.
    e2e::Answer away = e2e::get(port, "/cgi-bin/gone-for-good.sh");
    EXPECT_TRUE(away.raw.starts_with("HTTP/1.0 410 Gone\r\n")) << away.raw;
}

// Scripts build their own address as "http://" SERVER_NAME ":" SERVER_PORT: an IPv6 address needs
// its brackets there. REMOTE_ADDR is an address alone and has none.
TEST_F(CgiScripts, ServerNameOfAnIPv6ConnectionIsBracketed) {
    int s = ::socket(AF_INET6, SOCK_STREAM, 0);
    ASSERT_GE(s, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "no IPv6 loopback";
    ASSERT_TRUE(e2e::send_all(s, "GET /cgi-bin/env.sh HTTP/1.0\r\n\r\n"));
    e2e::Answer a = e2e::parse_answer(e2e::read_until_close(s, 10000), true);
    ::close(s);
    ASSERT_EQ(a.status, 200) << a.raw;
    std::vector<std::string> lines = lines_of(a.body);
    // Counts whole lines, so a longer value or a second copy of the variable fails as well.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "SERVER_NAME=[::1]"), 1) << a.body;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "REMOTE_ADDR=::1"), 1) << a.body;
}

TEST_F(CgiScripts, InterpretersFromTheFirstLineAndFromCgiExtensions) {
    e2e::Answer option = e2e::get(port, "/cgi-bin/option.pl");  // -l ends every print with a line feed
    EXPECT_EQ(option.status, 200) << option.raw;
    EXPECT_EQ(option.body, "lines\n");

    e2e::Answer mapped = e2e::get(port, "/cgi-bin/mapped.pyx");  // no "#!"; -S from the mapping
    EXPECT_EQ(mapped.status, 200) << mapped.raw;
    EXPECT_EQ(mapped.body, "1\n");
}

TEST_F(CgiScripts, SilentScriptsTimeOut) {
    // The script sleeps 30 seconds against a CGITimeoutValue of 3. As it has sent nothing by then,
    // a complete error page can still go out.
    e2e::Answer before = e2e::get(port, "/cgi-bin/silent.sh");
    EXPECT_EQ(before.status, 500);
    EXPECT_NE(before.body.find("500 - Server Error"), std::string::npos);

    // After the header block the client keeps what it got, and no second status line follows.
    e2e::Answer after = e2e::get(port, "/cgi-bin/half.sh");
    EXPECT_TRUE(after.closed);
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "first part");
    // The script's body doesn't contain this text, so each hit is a status line.
    EXPECT_EQ(count_of(after.raw, "HTTP/1.0"), 1u) << after.raw;
}

TEST_F(CgiScripts, BackgroundChildrenEndWithTheScript) {
    e2e::Answer a = e2e::get(port, "/cgi-bin/background.sh");
    EXPECT_EQ(a.status, 500);
    int script_pid = 0;
    int child_pid = 0;
    // A missing or short file leaves the numbers at 0. The two checks that follow matter, because
    // live_state(0) finds no such process and would pass for one that has ended.
    std::ifstream(site->folder + "/pids") >> script_pid >> child_pid;
    ASSERT_GT(script_pid, 0);
    ASSERT_GT(child_pid, 0);
    // The answer goes out once the script is reaped; its orphaned child may need a moment to be
    // collected by whoever adopts it.
    for (int i = 0; i < 100 && (live_state(script_pid) || live_state(child_pid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live_state(script_pid), 0);
    EXPECT_EQ(live_state(child_pid), 0);
}

TEST_F(CgiScripts, HeadGetsTheHeadersOnly) {
    e2e::Answer a = ask("HEAD /cgi-bin/stream.sh HTTP/1.0\r\n\r\n");
    EXPECT_TRUE(a.closed);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("Content-Type"), "text/plain");
    EXPECT_EQ(a.body, "");
}

TEST_F(CgiScripts, UpperCasePrefixIsAnOrdinaryPath) {
    e2e::Answer a = e2e::get(port, "/CGI-BIN/env.sh");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "not a script\n");
}

TEST_F(CgiScripts, PhpFormPostsBack) {
    // The plain interpreter, reached by the script's own URL: php-cgi finds the script through
    // SCRIPT_FILENAME and runs once REDIRECT_STATUS is there.
    e2e::Answer form = e2e::get(port, "/cgi-bin/form.php");
    ASSERT_EQ(form.status, 200) << form.raw;
    EXPECT_TRUE(form.header("Content-Type").starts_with("text/html")) << form.head;
    std::string action = "action=\"/cgi-bin/form.php\"";
    ASSERT_NE(form.body.find(action), std::string::npos) << form.body;

    // "+" is a space and "%26" an "&" in a form body, so the script gets "Ann & Bo" and
    // htmlspecialchars makes it "Ann &amp; Bo".
    e2e::Answer answer = post("/cgi-bin/form.php", "name=Ann+%26+Bo");
    EXPECT_EQ(answer.status, 200) << answer.raw;
    EXPECT_NE(answer.body.find("<p>Hello, Ann &amp; Bo!</p>"), std::string::npos) << answer.body;
}

TEST_F(CgiScripts, StandardErrorStaysOutOfTheAnswer) {
    // Python 3.11's cgi module warns on standard error as it is imported.
    e2e::Answer a = e2e::get(port, "/cgi-bin/form.py?name=Ann");
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body, "<p>Ann</p>\n");
    EXPECT_EQ(a.raw.find("Warning"), std::string::npos) << a.raw;
    // A script that writes only to its standard error, and a lot of it, still answers.
    e2e::Answer noisy = e2e::get(port, "/cgi-bin/noisy.sh");
    EXPECT_EQ(noisy.status, 200) << noisy.raw;
    EXPECT_EQ(noisy.body, "done\n");
    // The warning reaches the program's standard error, marked with the script's name.
    std::string err;
    // The error text may arrive after the answer, so this waits up to 2 seconds (200 times 10 ms)
    // for the last piece the script writes.
    for (int i = 0; i < 200 && err.find("noisy.sh: last") == std::string::npos; ++i) {
        err = server->stderr_text();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(err.find("ambrelle: /cgi-bin/form.py: "), std::string::npos) << err;
    EXPECT_NE(err.find("DeprecationWarning: 'cgi' is deprecated"), std::string::npos) << err;
    // The escape byte is expected as the four characters \x1b, so a script can't send control
    // sequences to the terminal through this output.
    EXPECT_NE(err.find("ambrelle: /cgi-bin/noisy.sh: \\x1b[31mred"), std::string::npos) << err;
    // The script ends without a line feed after "last"; the unfinished line must still come out,
    // completed with one.
    EXPECT_NE(err.find("ambrelle: /cgi-bin/noisy.sh: last\n"), std::string::npos) << err;
}

// A client that leaves while its script says nothing ends the script and what it started at once,
// not after CGITimeoutValue; a client that only sends stray bytes after its request stays served.
TEST(CgiClients, ScriptsEndWhenTheirClientLeaves) {
    // A site of its own, because the time-out has to be long here: with 60 seconds, an end within
    // the 10 seconds allowed below can only come from the client leaving.
    e2e::Site site;
    const std::string pids = site.folder + "/pids";
    // The numbers are written to another name and then renamed. The loop below polls the file, and
    // the rename ensures that it finds either nothing or both numbers.
    std::string quiet = site.write_folder_file(
        "cgi/quiet.sh", "#!/bin/sh\nsleep 60 &\necho $$ $! > " + pids + ".new\nmv " + pids + ".new " + pids + "\nsleep 60\n");
    // The one-second pause keeps the script running and silent while the stray bytes arrive, the
    // very state in which a departed client would end it.
    std::string late = site.write_folder_file("cgi/late.sh", "#!/bin/sh\nsleep 1\n" + plain + "printf late\n");
    ::chmod(quiet.c_str(), 0755);
    ::chmod(late.c_str(), 0755);
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("AllowCGI", 1u).set("CGIBin", site.folder + "/cgi/").set("CGIBinSubFolder", "/cgi-bin/")
        .set("CGITimeoutValue", 60u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    int s = e2e::connect_loopback(server.port());
    ASSERT_GE(s, 0);
    ASSERT_TRUE(e2e::send_all(s, "GET /cgi-bin/quiet.sh HTTP/1.0\r\n\r\n"));
    int script_pid = 0, child_pid = 0;
    // Waits up to 10 seconds for the script to start. Closing the connection sooner might test a
    // request that never got as far as its script.
    for (int i = 0; i < 1000 && !child_pid; ++i) {
        std::ifstream(pids) >> script_pid >> child_pid;
        if (!child_pid) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child_pid, 0) << server.stderr_text();
    ::close(s);
    auto left = std::chrono::steady_clock::now();
    while ((live_state(script_pid) || live_state(child_pid)) && std::chrono::steady_clock::now() - left < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(live_state(script_pid), 0);
    EXPECT_EQ(live_state(child_pid), 0);

    e2e::Answer stray = e2e::exchange(server.port(), "GET /cgi-bin/late.sh HTTP/1.0\r\n\r\nstray bytes\r\n");
    EXPECT_EQ(stray.status, 200) << stray.raw;
    EXPECT_EQ(stray.body, "late");
    EXPECT_EQ(server.stop(), 0);
}

// With passwords checked, the script learns who the verified user is.
TEST(CgiWithPasswords, ScriptSeesTheVerifiedUser) {
    e2e::Site site;
    // grep leaves just the three variables that concern the login, in the order of the
    // environment, so the whole body can be compared.
    std::string path = site.write_folder_file(
        "cgi/who.sh", "#!/bin/sh\n" + plain + "tr '\\0' '\\n' < /proc/$$/environ | grep -E '^(AUTH_TYPE|REMOTE_USER|HTTP_AUTHORIZATION)='\n");
    ::chmod(path.c_str(), 0755);
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("AllowCGI", 1u)
        .set("CGIBin", site.folder + "/cgi/")
        .set("CGIBinSubFolder", "/cgi-bin/")
        .set("CheckPassword", 1u);
    site.write_settings(settings);
    std::string input = site.write_folder_file("password.txt", "secret\nsecret\n");
    // AMBRELLE_REGISTRY points the command at this site's settings file, and the user is added
    // before the server starts. The command's output is dropped, so its exit code is all that
    // tells of a failure.
    std::string command = "AMBRELLE_REGISTRY='" + site.registry_path + "' '" AMBRELLE_BINARY
                          "' --user-add Alice <'" + input + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    e2e::Answer a = e2e::get(server.port(), "/cgi-bin/who.sh", {"Authorization: Basic QWxpY2U6c2VjcmV0"});
    EXPECT_EQ(a.status, 200) << a.raw;
    EXPECT_EQ(a.body, "HTTP_AUTHORIZATION=Basic QWxpY2U6c2VjcmV0\nREMOTE_USER=Alice\nAUTH_TYPE=Basic\n");
    // The same user with other credentials must be refused with 401, which shows that the first
    // answer depended on the password check.
    e2e::Answer wrong = e2e::get(server.port(), "/cgi-bin/who.sh", {"Authorization: Basic QWxpY2U6d3Jvbmc="});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
