// The web server through the real program: exact bytes of the answers to the cases that matter.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/answer_texts.h"
#include "support/e2e.h"

namespace {

// Set as the file time of index.html, while fixed_date is the text expected in the headers. Both
// must name the same second, so change them together.
constexpr int64_t fixed_time = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string fixed_date = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string index_body = "<html><body>home</body></html>\n";

// Builds a whole expected answer around error_page. The extra headers go between Content-Type and
// Server, and each must bring its own line end, as in "Location: /sub/\r\n". There is no
// Content-Length here: the body ends where the connection does.
std::string error_answer(int code, const std::string& title, const std::string& sentence,
                         const std::string& extra_headers = "") {
    return "HTTP/1.0 " + std::to_string(code) + " " + title + "\r\nContent-Type: text/html\r\n" + extra_headers +
           "Server: Ambrelle/1.05\r\nDate: *\r\n\r\n" + error_page(code, title, sentence);
}

// One site and one server serve all the tests of this suite, so a test must not change the files
// or settings or stop the server, or the tests after it would see the difference.
class StaticSite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = new e2e::Site;
        site->write_file("index.html", index_body);
        // Comes after the write, which would set the time to the present again.
        site->set_modified("index.html", fixed_time);
        site->write_file("sub/page.txt", "text");
        // An empty folder: with listings off and no index file it has nothing to show, and the
        // answer is 404.
        site->make_folder("bare");
        site->write_file("only-htm/index.htm", "htm index");
        site->write_file("a b.htm", "spaced");
        // Lies beside the document root, not in it, so it can be reached only through the
        // VirtualFolders entry below.
        site->write_folder_file("cdrom/x.htm", "from the virtual folder");
        site->write_folder_file("my404.htm", "<p>custom missing</p>");
        e2e::Settings settings = e2e::default_settings(*site, e2e::free_loopback_port());
        settings.set("AllowDirListings", 0u)
            .set("FileNotFoundFile", site->folder + "/my404.htm")
            .set("Membername", "alice")
            .add("VirtualFolders", "/cdrom/", site->folder + "/cdrom/");
        site->write_settings(settings);
        server = new e2e::Server;
        ASSERT_TRUE(server->start(*site)) << server->stderr_text();
    }
    // The server goes first, while the folder it serves from is still there.
    static void TearDownTestSuite() {
        delete server;
        delete site;
    }
    // Returns the raw answer with the value of Date replaced by "*", the one part that differs
    // from run to run. Comparing raw text also checks header order, line ends and the absence of a
    // body, which a look at single headers would miss.
    static std::string ask(const std::string& request) {
        return without_date(e2e::exchange(server->port(), request).raw);
    }
    // Static because GoogleTest makes a new fixture object for each test, while these two live as
    // long as the suite.
    static inline e2e::Site* site;
    static inline e2e::Server* server;
};

TEST_F(StaticSite, FileAnswersCarryTheirHeadersInOrder) {
    std::string head = "HTTP/1.0 200 OK\r\nLast-Modified: " + fixed_date + "\r\nContent-Length: " +
                       std::to_string(index_body.size()) +
                       "\r\nAccept-Ranges: bytes\r\nContent-Type: text/html\r\nServer: Ambrelle/1.05\r\nDate: *\r\n\r\n";
    EXPECT_EQ(ask("GET /index.html HTTP/1.0\r\n\r\n"), head + index_body);
    // HEAD announces the same Content-Length as GET, 31 for index_body, but sends no body.
    EXPECT_EQ(ask("HEAD /index.html HTTP/1.0\r\n\r\n"), head);
    // Method and version are accepted in lower case, and a 1.1 request is still answered as
    // HTTP/1.0.
    EXPECT_EQ(ask("get /index.html http/1.1\r\nHost: x\r\n\r\n"), head + index_body);
    // HTTP/0.9: the body alone.
    EXPECT_EQ(ask("GET /index.html\r\n"), index_body);
    // The folder's index file, and index.htm when there is no index.html.
    EXPECT_EQ(ask("GET / HTTP/1.0\r\n\r\n"), head + index_body);
    EXPECT_EQ(e2e::get(server->port(), "/only-htm/").body, "htm index");
    // The query is cut off and "%20" decoded before the file is looked up, which gives "a b.htm".
    EXPECT_EQ(e2e::get(server->port(), "/a%20b.htm?x=1").body, "spaced");
    EXPECT_EQ(e2e::get(server->port(), "/sub/page.txt").header("Content-Type"), "text/plain");
}

TEST_F(StaticSite, UnreadableRequestsGetBadRequest) {
    const std::string bad = error_answer(400, "Bad Request", "Could not understand request from your client");
    // Each request breaks one rule of form. The first shows the order of the checks: without its
    // leading slash the PUT is malformed and gets 400, while "PUT /index.html" is well formed and
    // gets 501.
    for (const char* request : {
             "PUT index.html HTTP/1.0\r\n\r\n",
             "GET  /index.html HTTP/1.0\r\n\r\n",  // the URI would begin with a space
             "GET index.html HTTP/1.0\r\n\r\n",
             "GET /index.html HTTP/1.0\r\nNoColon\r\n\r\n",
             "GET /index.html HTTP/1.0\r\nUser-Agent:\r\n\r\n",
             "\r\n",
         })
        EXPECT_EQ(ask(request), bad) << request;
    // A simple request needs a remainder of 8 characters; it has no head to carry a status.
    EXPECT_EQ(e2e::exchange(server->port(), "GET /a.htm\r\n").status, 400);
}

TEST_F(StaticSite, FoldersWithoutSlashRedirectWithinTheSite) {
    const std::string sentence = "The requested file has been moved temporarily to a new location";
    EXPECT_EQ(ask("GET /sub HTTP/1.0\r\n\r\n"),
              error_answer(302, "Moved Temporarily", sentence, "Location: /sub/\r\n"));
    // Leading slashes collapse, or a browser would read "//sub/" as another host.
    EXPECT_EQ(e2e::get(server->port(), "//sub").header("Location"), "/sub/");
    EXPECT_EQ(e2e::get(server->port(), "///sub").header("Location"), "/sub/");
    // The document root lacks /cdrom, but the virtual folder /cdrom/ exists.
    EXPECT_EQ(e2e::get(server->port(), "/cdrom").header("Location"), "/cdrom/");
    EXPECT_EQ(e2e::get(server->port(), "/cdrom/x.htm").body, "from the virtual folder");
    // The name of a virtual folder matches in any case, although the folder on disk is spelled in
    // lower case.
    EXPECT_EQ(e2e::get(server->port(), "/CDROM/x.htm").body, "from the virtual folder");
}

TEST_F(StaticSite, UnchangedFilesAnswerNotModified) {
    // Content-Length still gives the 31 bytes of the file, although no body follows.
    std::string expected = "HTTP/1.0 304 Not Modified\r\nContent-Type: text/html\r\nLast-Modified: " + fixed_date +
                           "\r\nContent-Length: " + std::to_string(index_body.size()) +
                           "\r\nContent-Type: text/html\r\nServer: Ambrelle/1.05\r\nDate: *\r\n\r\n";
    // A date equal to the file's time counts as unchanged; the date one day earlier below gets the
    // whole file.
    EXPECT_EQ(ask("GET /index.html HTTP/1.0\r\nIf-Modified-Since: " + fixed_date + "\r\n\r\n"), expected);
    EXPECT_EQ(e2e::get(server->port(), "/index.html", {"If-Modified-Since: Sat, 05 Nov 1994 08:49:37 GMT"}).status, 200);
    // A date that cannot be read is ignored, and the request is answered as if it had no
    // condition.
    EXPECT_EQ(e2e::get(server->port(), "/index.html", {"If-Modified-Since: garbage"}).status, 200);
    // A date later than the clock names no version the client can hold.
    EXPECT_EQ(e2e::get(server->port(), "/index.html", {"If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT"}).status, 200);
    // Conditions apply to GET only.
    EXPECT_EQ(e2e::exchange(server->port(), "HEAD /index.html HTTP/1.0\r\nIf-Modified-Since: " + fixed_date +
                                                "\r\n\r\n").status, 200);
}

TEST_F(StaticSite, RefusalsAndMissingFiles) {
    const std::string forbidden = error_answer(
        403, "Forbidden",
        "You are forbidden to access this page because you requested an invalid url or a security setting is in place");
    EXPECT_EQ(ask("GET /../secret HTTP/1.0\r\n\r\n"), forbidden);
    // Two dots inside a name are refused as well, although this is no step to a parent folder.
    EXPECT_EQ(ask("GET /a..b HTTP/1.0\r\n\r\n"), forbidden);
    // Decoded, this is "/sub/../../x": one folder down and two up, which ends above the document
    // root.
    EXPECT_EQ(ask("GET /sub/%2e%2e/%2e%2e/x HTTP/1.0\r\n\r\n"), forbidden);
    // One down and one up ends at the root itself, so this path is served: parent steps are
    // resolved before the path is judged.
    EXPECT_EQ(e2e::get(server->port(), "/sub/../index.html").body, index_body);

    // FileNotFoundFile names a page of its own, sent with the type of its extension.
    EXPECT_EQ(ask("GET /missing.html HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 404 File Not Found\r\nContent-Type: text/html\r\nServer: Ambrelle/1.05\r\nDate: *\r\n\r\n"
              "<p>custom missing</p>");
    EXPECT_EQ(e2e::get(server->port(), "/bare/").status, 404);  // no index, listings off
    // HTTP/0.9 gets the page alone.
    EXPECT_EQ(ask("GET /missing.html\r\n"), "<p>custom missing</p>");
    EXPECT_EQ(ask("GET /../secret\r\n"), error_page(403, "Forbidden",
                                                    "You are forbidden to access this page because you requested an "
                                                    "invalid url or a security setting is in place"));

    // Makes the document root plus the name 261 characters long, one more than 260. With a root of
    // 40 characters, 221 letters follow the slash. The root must not be longer than 261, or the
    // unsigned subtraction wraps to a huge count.
    std::string long_uri = "/" + std::string(260 - site->docroot.size() + 1, 'a');
    EXPECT_EQ(ask("GET " + long_uri + " HTTP/1.0\r\n\r\n"),
              error_answer(500, "Server Error", "The server generated an error when serving this page"));
    // POST is named among the understood methods, yet a plain file does not take one.
    EXPECT_EQ(ask("POST /index.html HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"),
              error_answer(501, "Not Implemented",
                           "Request type not implemented. This server only understands GET, HEAD and POST"));
}

TEST_F(StaticSite, MethodsItDoesNotImplementAnswerNotImplemented) {
    const std::string not_implemented = error_answer(
        501, "Not Implemented", "Request type not implemented. This server only understands GET, HEAD and POST");
    // The method is judged before the file is looked up, so PATCH on a missing page gives 501, not
    // 404. The "*" of OPTIONS passes too, although a target without a leading slash is otherwise
    // malformed.
    for (const char* request : {
             "PUT /index.html HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
             "DELETE /index.html HTTP/1.1\r\nHost: x\r\n\r\n",
             "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
             "PATCH /missing.html HTTP/1.0\r\n\r\n",
         })
        EXPECT_EQ(ask(request), not_implemented) << request;
    EXPECT_EQ(e2e::exchange(server->port(), "PUT /index.html\r\n").status, 400);  // no version: malformed
}

// Sends the request and reads to the end; true when the connection ended with a clean close, false
// when it was reset (a reset can make the client lose an answer still in flight).
bool ends_cleanly(int port, const std::string& request, e2e::Answer* answer) {
    int s = e2e::connect_loopback(port);
    e2e::send_all(s, request);
    std::string raw;
    char buffer[65536];
    ssize_t n;
    while ((n = ::recv(s, buffer, sizeof buffer, 0)) > 0) raw.append(buffer, static_cast<size_t>(n));
    // recv returns 0 when the other side closed in order and -1 on an error such as a reset.
    bool clean = n == 0;
    ::close(s);
    *answer = e2e::parse_answer(raw, true);
    // The answer is filled in either way, so a caller can still check what arrived before a reset.
    return clean;
}

TEST_F(StaticSite, RefusedRequestsWithUnreadBytesEndCleanly) {
    // The body is never read; closing over it must not reset the connection.
    const std::string body(100000, 'b');
    e2e::Answer a;
    // On Linux, closing a socket that still holds unread input sends a reset, so the server has to
    // deal with these 100000 bytes before it closes.
    EXPECT_TRUE(ends_cleanly(server->port(), "POST /index.html HTTP/1.0\r\nContent-Length: 100000\r\n\r\n" + body, &a));
    EXPECT_EQ(a.status, 501);
    EXPECT_EQ(a.body, error_page(501, "Not Implemented",
                                 "Request type not implemented. This server only understands GET, HEAD and POST"));
    EXPECT_TRUE(ends_cleanly(server->port(), "GET /x HTTP/1.0\r\nBad header line\r\n" + body + "\r\n\r\n", &a));
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body, error_page(400, "Bad Request", "Could not understand request from your client"));
    // For comparison, a request that leaves nothing unread.
    EXPECT_TRUE(ends_cleanly(server->port(), "GET /index.html HTTP/1.0\r\n\r\n", &a));
    EXPECT_EQ(a.body, index_body);
}

TEST_F(StaticSite, BuiltInPages) {
    // These pages name utf-8 themselves, while the site's own HTML files are sent here as plain
    // text/html. They also carry no Last-Modified or Content-Length.
    const std::string head = "HTTP/1.0 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nServer: Ambrelle/1.05\r\nDate: *\r\n\r\n";
    EXPECT_EQ(ask("GET /_blank.html HTTP/1.0\r\n\r\n"), head + "<html><body></body></html>");
    EXPECT_EQ(ask("GET /_version.html HTTP/1.0\r\n\r\n"), head + "<html><body>Ambrelle 1.05</body></html>");
    // The body is the bare Membername setting, with no HTML around it.
    EXPECT_EQ(ask("GET /_membername.html HTTP/1.0\r\n\r\n"), head + "alice");
    EXPECT_EQ(ask("GET /_credits.html HTTP/1.0\r\n\r\n"),
              head + "<html><body><h1>Ambrelle 1.05</h1><ul><li>Concept, design and programming by the Ambrelle "
                     "developers<li>Image design and creation by the Ambrelle artists</ul></body></html>");
    EXPECT_EQ(ask("HEAD /_version.html HTTP/1.0\r\n\r\n"), head);
    // The names are case-sensitive: anything else is a file of the site.
    EXPECT_EQ(e2e::get(server->port(), "/_VERSION.html").status, 404);
}

}  // namespace
