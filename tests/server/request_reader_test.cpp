// The request reader on real connected sockets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "server/request_reader.h"
#include "support/request_reading.h"

namespace {

// Both ends of a local stream connection; the test writes into `client`.
struct Connection {
    int client = -1, server = -1;
    Connection() {
        int ends[2];
        // EXPECT rather than ASSERT, because a failing ASSERT returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
        client = ends[0];
        server = ends[1];
    }
    ~Connection() {
        ::close(client);
        ::close(server);
    }
    // A failing ASSERT leaves only this function, so the calling test goes on.
    void send(const std::string& bytes) const { ASSERT_EQ(::write(client, bytes.data(), bytes.size()), ssize_t(bytes.size())); }
    void close_client() {
        ::close(client);
        // Keeps the destructor from closing the same number again, which by then could belong to
        // another descriptor. Closing -1 merely fails.
        client = -1;
    }
    // What is still unread on the server side.
    std::string rest() const {
        std::string data;
        char buffer[4096];
        ::shutdown(client, SHUT_WR);
        // The shutdown above gives the server side an end of stream, so read returns 0 after the
        // last byte; with the client still open for writing the loop would block.
        for (ssize_t n; (n = ::read(server, buffer, sizeof buffer)) > 0;) data.append(buffer, size_t(n));
        return data;
    }
};

// A connection and the server's reading of what the test writes into it.
struct Reading : Connection, RequestReading {
    // Connection must stay the first base: bases are built in the order they are listed, and
    // RequestReading is handed the `server` descriptor that Connection creates.
    explicit Reading(unsigned timeout_seconds = 0) : RequestReading(server, timeout_seconds) {}
};

// Holds copies, because the Reading they are taken from is gone when parse_request_line returns.
// `has_query` keeps a missing query apart from an empty one.
struct Parsed {
    int ok;
    HttpMethod method = UNKNOWN;
    std::string uri, query, line;
    bool has_query = false;
    HttpVersion version = HTTP_0_9;
};

Parsed parse_request_line(const std::string& bytes) {
    Reading r;
    r.send(bytes);
    // Bytes already written stay readable after the close, and input without a line end, such as
    // the empty row, then meets an end of stream instead of a wait.
    r.close_client();
    Parsed p;
    p.ok = r.take_request_line();
    p.method = r.method;
    p.version = r.version;
    if (r.uri) p.uri = r.uri;
    if (r.query) p.query = r.query;
    p.has_query = r.query != nullptr;
    p.line = r.line;
    return p;
}

TEST(RequestLine, Table) {
    struct Case {
        const char* bytes;
        int ok;
        HttpMethod method;
        const char* uri;
        const char* query;  // null: none
        // A request line without a version counts as HTTP_0_9, and HTTP/1.1 is reported as
        // HTTP_1_0. The query is split off before decoding, so "%3F" becomes a "?" inside the URI
        // and "x=1+2" keeps its plus.
        HttpVersion version;
    } cases[] = {
        {"GET /index.html HTTP/1.0\r\n", 1, GET, "/index.html", nullptr, HTTP_1_0},
        {"get /a%20b.htm?x=1+2 http/1.1\r\n", 1, GET, "/a b.htm", "x=1+2", HTTP_1_0},
        {"GET /index.html\r\n", 1, GET, "/index.html", nullptr, HTTP_0_9},
        {"  HEAD /x.gif HTTP/1.0 \t\r\n", 1, HEAD, "/x.gif", nullptr, HTTP_1_0},
        {"POST /cgi-bin/a?b HTTP/1.0\n", 1, POST, "/cgi-bin/a", "b", HTTP_1_0},
        {"GET /%3Fa%2e%2e HTTP/1.0\r\n", 1, GET, "/?a..", nullptr, HTTP_1_0},
        {"GET /a%00b HTTP/1.0\r\n", 1, GET, "/a", nullptr, HTTP_1_0},
        {"GET /?only HTTP/1.0\r\n", 1, GET, "/", "only", HTTP_1_0},
        {"GET /a.htm\r\n", 0, GET, "", nullptr, HTTP_0_9},            // remainder of 6 characters
        {"GET  /index.html HTTP/1.0\r\n", 0, GET, " /index.html", nullptr, HTTP_1_0},
        {"GET index.html HTTP/1.0\r\n", 0, GET, "index.html", nullptr, HTTP_1_0},
        // Other methods, for a 501: well formed but for the method, or refused as any bad line.
        {"PUT /index.html HTTP/1.0\r\n", 1, UNKNOWN, "/index.html", nullptr, HTTP_1_0},
        {"DELETE /a%20b?c HTTP/1.1 \t\r\n", 1, UNKNOWN, "/a b", "c", HTTP_1_0},
        {"OPTIONS * HTTP/1.1\r\n", 1, UNKNOWN, "*", nullptr, HTTP_1_0},
        {"PUT /index.html\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"PUT index.html HTTP/1.0\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"PUT  /index.html HTTP/1.0\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"OPTIONS ** HTTP/1.1\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"P(T /x HTTP/1.0\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"PUT /x HTTP/1.0 more\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"GET\r\n", 0, GET, "", nullptr, HTTP_0_9},
        {"GET         HTTP/1.0\r\n", 0, GET, "", nullptr, HTTP_1_0},
        {"\r\n", 0, UNKNOWN, "", nullptr, HTTP_0_9},
        {"", 0, UNKNOWN, "", nullptr, HTTP_0_9},
    };
    for (const Case& c : cases) {
        Parsed p = parse_request_line(c.bytes);
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(p.ok, c.ok);
        // For refused rows only `ok` is checked; their other columns are never compared.
        if (c.ok) {
            EXPECT_EQ(p.method, c.method);
            EXPECT_EQ(p.uri, c.uri);
            EXPECT_EQ(p.has_query, c.query != nullptr);
            if (c.query) {
                EXPECT_EQ(p.query, c.query);
            }
            EXPECT_EQ(p.version, c.version);
        }
    }
}

TEST(RequestLine, KeepsTheLineWithoutTrailingBlanksAndCutsOverlongLines) {
    EXPECT_EQ(parse_request_line("GET /x HTTP/1.0 \t \r\n").line, "GET /x HTTP/1.0");
    EXPECT_EQ(parse_request_line("PUT /x HTTP/1.0 \r\n").line, "PUT /x HTTP/1.0");

    Reading r;
    // 1200 characters against a buffer for 999 and the NUL: the first read keeps 999, one is lost,
    // and the second read returns the remaining 200.
    std::string long_line = "GET /" + std::string(1195, 'a');
    r.send(long_line + "\r\nNext: line\r\n");
    EXPECT_EQ(read_line(&r.reader, r.line, sizeof r.line), 999u);
    EXPECT_EQ(std::string(r.line), long_line.substr(0, 999));
    // The 1000th byte is dropped; the rest of the long line is read as the next line.
    EXPECT_EQ(read_line(&r.reader, r.line, sizeof r.line), long_line.size() - 1000);
    EXPECT_EQ(read_line(&r.reader, r.line, sizeof r.line), 10u);
    EXPECT_STREQ(r.line, "Next: line");
}

TEST(Headers, ValuesNamesAndFailures) {
    struct Case {
        const char* bytes;
        int ok;
    } cases[] = {
        {"A: b\r\n\r\n", 1},
        {"NoColon\r\n\r\n", 0},
        {"Empty:\r\n\r\n", 0},
        {"Blank:   \r\n\r\n", 0},
        {"Closed: early\r\n", 1},  // a close in the headers ends them
        {"\r\n", 1},
    };
    for (const Case& c : cases) {
        Reading r;
        r.send(c.bytes);
        r.close_client();
        EXPECT_EQ(r.take_headers(), c.ok) << c.bytes;
    }

    Reading r;
    // Spaces after the colon are skipped, but a tab there is kept, as are spaces at the end of the
    // value. A space before the colon stays part of the name, so "X Name " is found only with it.
    r.send("Authorization:  Basic abc  \r\nX Name : v\r\nTab:\tt\r\nDup: 1\r\ndup: 2\r\n\r\n");
    ASSERT_EQ(r.take_headers(), 1);
    EXPECT_STREQ(pair_list_find(r.headers, "authorization"), "Basic abc  ");
    EXPECT_STREQ(pair_list_find(r.headers, "X Name "), "v");
    EXPECT_STREQ(pair_list_find(r.headers, "tab"), "\tt");
    EXPECT_STREQ(pair_list_find(r.headers, "DUP"), "2");  // the later one wins
}

TEST(Headers, NothingBeyondTheEmptyLineIsConsumed) {
    Reading r;
    r.send("POST /cgi-bin/x HTTP/1.0\r\nContent-Length: 11\r\n\r\nbody=intact");
    ASSERT_EQ(r.take_request_line(), 1);
    ASSERT_EQ(r.take_headers(), 1);
    reader_finish(&r.reader);
    // rest() reads the socket itself and not the reader, so the body has to be there, whole, once
    // the reader is finished.
    EXPECT_EQ(r.rest(), "body=intact");
}

TEST(Headers, BytesArrivingInPiecesAreJoined) {
    Reading r(5);
    std::thread writer([&] {
        // The cuts fall inside the URI, between CR and LF, before a header's line end and before
        // the empty line, whose piece also brings the first bytes of the body.
        for (const char* piece : {"GET /sl", "ow HTTP/1.0\r", "\nHost: a", "\r\n", "\r\nrest"}) {
            r.send(piece);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    // The checks until the join are EXPECTs: an ASSERT would return while the thread is still
    // joinable, and its destructor would then end the whole program.
    EXPECT_EQ(r.take_request_line(), 1);
    EXPECT_STREQ(r.uri, "/slow");
    EXPECT_EQ(r.take_headers(), 1);
    EXPECT_STREQ(pair_list_find(r.headers, "host"), "a");
    // Must come before rest(), which shuts down the client's sending side while the writer might
    // still be using it.
    writer.join();
    reader_finish(&r.reader);
    EXPECT_EQ(r.rest(), "rest");
}

TEST(Headers, LimitsAndTimeOut) {
    {
        Reading r;
        std::string many;
        // 1000 headers of 6 bytes are only 6000 bytes, yet they are refused, far below the 72 400
        // bytes the next case offers.
        for (int i = 0; i < 1000; ++i) many += "H: v\r\n";
        r.send("GET / HTTP/1.0\r\n" + many + "\r\n");
        r.close_client();
        ASSERT_EQ(r.take_request_line(), 1);
        EXPECT_EQ(r.take_headers(), 0);
        EXPECT_TRUE(r.reader.too_large);
    }
    {
        Reading r;
        // Sends from its own thread because the reader gives up partway: 80 lines of 905 bytes may
        // not fit into the socket's buffer, and a blocked send would stop the test.
        std::thread writer([&] {
            std::string big = "X: " + std::string(900, 'v') + "\r\n";
            for (int i = 0; i < 80; ++i)
                if (::send(r.client, big.data(), big.size(), MSG_NOSIGNAL) <= 0) break;
        });
        EXPECT_EQ(r.take_headers(), 0);
        EXPECT_TRUE(r.reader.too_large);
        ::shutdown(r.server, SHUT_RDWR);
        // The shutdown before it makes a blocked send fail, and MSG_NOSIGNAL turns that into an
        // error return instead of a SIGPIPE. Without the shutdown this join could wait forever.
        writer.join();
    }
    {
        Reading r(1);
        r.send("GET /index.html HT");  // and then nothing
        auto start = std::chrono::steady_clock::now();
        // The client stays open, so only the time-out can end the wait. The part of the line that
        // did arrive is not counted: the result is 0, and `timed_out` gives the cause.
        EXPECT_EQ(read_line(&r.reader, r.line, sizeof r.line), 0u);
        EXPECT_TRUE(r.reader.timed_out);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// Whether the first bytes of a connection already make a whole head, by the reader's own rules.
TEST(RequestHeadArrived, Table) {
    const std::string overlong = "GET /" + std::string(1100, 'a') + " HTTP/1.0";  // cut after 999
    struct Case {
        std::string bytes;
        // True when nothing more has to be read before answering, which includes lines that will
        // be refused, such as "BREW pot". With exactly 999 characters of the overlong line the
        // rest could still be a line end, so that row is not whole.
        bool whole;
    } cases[] = {
        {"", false},
        {"G", false},
        {"GET / HTTP/1.0", false},
        {"GET / HTTP/1.0\r\n", false},
        {"GET / HTTP/1.0\r\nHost: a\r\n", false},
        {"GET / HTTP/1.0\r\n\r", false},
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.0\n\n", true},
        {"  get /x http/1.1\r\nHost: a\r\n\r\nbody", true},
        {"GET / HTTP/1.0\r\nHost: a\n\r\r\n", true},  // CRs are dropped wherever they are
        {"GET /index.html", false},
        {"GET /index.html\r\n", true},  // a simple request has no headers
        {"GET /index.html HTTP/1.0\r", false},
        {"BREW /pot HTTP/1.0\r\n", false},  // answered 501 once its headers are in
        {"BREW /pot HTTP/1.0\r\n\r\n", true},
        {"BREW pot\r\n", true},  // refused without reading on
        {"GET\r\n", true},
        {"\r\n", true},  // an empty request line
        {overlong.substr(0, 999), false},
        {overlong, true},  // its first 999 characters are a simple request
    };
    for (const Case& c : cases)
        EXPECT_EQ(request_head_arrived(c.bytes.data(), c.bytes.size()), c.whole) << c.bytes.substr(0, 40);
}

TEST(UrlDecode, Table) {
    struct Case {
        const char* in;
        std::string out;
    } cases[] = {
        {"/a%20b", "/a b"}, {"a+b", "a b"},      {"%41%62", "Ab"},   {"%e9", "\xe9"}, {"%E9", "\xe9"},
        {"%4", "%4"},       {"%", "%"},          {"x%zzy", "x"},     {"%00rest", ""}, {"%2e%2e", ".."},
        {"100%", "100%"},   {"%3F", "?"},        {"", ""},
    };
    for (const Case& c : cases) {
        char text[64];
        std::strcpy(text, c.in);
        // The result ends at the first NUL, so "%00rest" decodes to an empty text. An escape
        // without two characters after the percent sign stays as it is: "%4" and "100%" come back
        // unchanged.
        EXPECT_EQ(std::string(url_decode(text)), c.out) << c.in;
    }
    EXPECT_EQ(hex_digit_value('0'), 0);
    EXPECT_EQ(hex_digit_value('9'), 9);
    EXPECT_EQ(hex_digit_value('a'), 10);
    EXPECT_EQ(hex_digit_value('F'), 15);
    // A character that is no hex digit counts as 0 and not as an error. That is why "x%zzy"
    // decodes to "x": "%zz" becomes a NUL and ends the text.
    EXPECT_EQ(hex_digit_value('g'), 0);
    // The text tables are indexed by the enum values, so both must keep the same order.
    EXPECT_STREQ(http_method_texts[UNKNOWN], "UNKNOWN");
    EXPECT_STREQ(http_version_texts[HTTP_1_0], "HTTP/1.0");
}

}  // namespace
