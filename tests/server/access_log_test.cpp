// Counting reported requests and the lines of the access log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "core/server_config.h"
#include "server/access_log.h"
#include "support/temp_folder.h"

namespace {

// Defaults for a served page. The record holds only pointers to text, so whatever a test assigns
// later has to outlive the call that reads it. Missing values are empty strings, not null.
RequestRecord record_for(const char* content_type, uint64_t bytes = 10) {
    RequestRecord r{};
    r.peer_address = 0x0100007f;
    r.remote_host = "127.0.0.1";
    r.request_line = "GET /index.html HTTP/1.0";
    r.uri = "/index.html";
    r.status = 200;
    r.bytes_sent = bytes;
    r.content_type = content_type;
    r.user = "";
    r.user_agent = "";
    r.referer = "";
    return r;
}

// Trusts the returned length rather than a terminator, so a wrong count shows up as a wrong line.
std::string line_of(const RequestRecord& r, bool referer, bool agent) {
    char buffer[16384];
    size_t n = format_log_line(&r, referer, agent, buffer, sizeof buffer);
    return std::string(buffer, n);
}

// Checks the shape of the time stamp only, since its value is the time of the run. There is no
// time zone offset in it.
const std::string stamp = R"(\[\d{2}/[A-Z][a-z]{2}/\d{4}:\d{2}:\d{2}:\d{2}\])";

TEST(LogLine, Format) {
    RequestRecord r = record_for("text/html", 1534);
    // regex_match has to cover the whole line, so the final newline and the absence of referer and
    // agent fields are checked too.
    EXPECT_TRUE(std::regex_match(line_of(r, false, false),
                                 std::regex("127\\.0\\.0\\.1 - - " + stamp + " \"GET /index\\.html HTTP/1\\.0\" 200 1534\n")));
    r.user = "bob";
    r.referer = "http://a/";
    // An empty user agent still gets its pair of quotes once its field is asked for, which keeps
    // the number of fields constant.
    EXPECT_TRUE(std::regex_match(line_of(r, true, true),
                                 std::regex("127\\.0\\.0\\.1 - bob - " + stamp +
                                            " \"GET /index\\.html HTTP/1\\.0\" 200 1534 \"http://a/\" \"\"\n")));
    // Sizes over 4 GiB are written whole.
    r = record_for("text/html", 5000000000ull);
    // 5000000000 is above 4294967296; cut to 32 bits it would read 705032704.
    EXPECT_NE(line_of(r, false, false).find("\" 200 5000000000\n"), std::string::npos);
}

TEST(LogLine, ControlBytesAreEscaped) {
    RequestRecord r = record_for("text/html");
    // A \x escape in C++ swallows every hex digit after it, so the next character must not be one:
    // here "[", and below the "v" of "vil".
    r.request_line = "GET /\x1b[31mred HTTP/1.0";
    r.user_agent = "a\rb\x7f";
    r.user = "e\x01vil";
    std::string line = line_of(r, false, true);
    EXPECT_NE(line.find("GET /\\x1b[31mred"), std::string::npos) << line;
    EXPECT_NE(line.find("\"a\\x0db\\x7f\"\n"), std::string::npos) << line;
    EXPECT_NE(line.find(" - e\\x01vil - ["), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    // A value too long for the buffer is cut, and the line still ends.
    std::string huge(20000, 'u');
    // The record points into huge, which therefore has to stay alive until the line is formatted.
    r.user_agent = huge.c_str();
    char small[200];
    size_t n = format_log_line(&r, false, true, small, sizeof small);
    // 199 of 200 bytes are reported, and the newline is the last of them, at index 198: the cut
    // leaves room for it.
    EXPECT_EQ(n, sizeof small - 1);
    EXPECT_EQ(small[n - 1], '\n');
}

// The counters and the log path live in the global server_config, so it is reset on both sides of
// each test; otherwise hits or a path would leak into the next one.
struct RecordRequest : ::testing::Test {
    TempFolder temp{"ambrelle-log"};
    const std::string& folder = temp.path();
    void SetUp() override {
        server_config = ServerConfig{};
        std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "%s/access.log", folder.c_str());
        server_config.LogRequests = 1;
    }
    void TearDown() override {
        server_config = ServerConfig{};
    }
    // A log that was never created reads as an empty string, hence as zero lines.
    std::string log() const {
        std::ifstream in(server_config.LogFilename);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    long log_lines() const {
        std::string text = log();
        return std::count(text.begin(), text.end(), '\n');
    }
};

TEST_F(RecordRequest, CountersPagesAndWrapAround) {
    // Both counters start just below the 32-bit limit, so one request wraps them: 0xFFFFFFFF + 1
    // gives 0, and 0xFFFFFFF0 + 0x20 gives 0x10.
    server_config.TotalHits = 0xFFFFFFFFu;
    server_config.BytesSent = 0xFFFFFFF0u;
    RequestRecord page = record_for("text/html", 0x20);
    record_request(nullptr, &page);
    EXPECT_EQ(server_config.TotalHits, 0u);
    EXPECT_EQ(server_config.BytesSent, 0x10u);
    EXPECT_EQ(server_config.PageHits, 1u);
    EXPECT_EQ(std::strlen(server_config.LastRequestDate), 24u);

    // Only the exact text "text/html" counts as a page; a charset parameter or other letter case
    // makes it an ordinary hit.
    for (const char* not_a_page : {"text/html; charset=utf-8", "TEXT/HTML", "image/gif"}) {
        RequestRecord other = record_for(not_a_page);
        record_request(nullptr, &other);
    }
    EXPECT_EQ(server_config.PageHits, 1u);
    EXPECT_EQ(server_config.TotalHits, 3u);
    // 64-bit sizes add into the 32-bit counter with its wrap.
    RequestRecord big = record_for("image/gif", 0x100000005ull);
    record_request(nullptr, &big);
    // 0x100000005 leaves 5 after the wrap, so the sum is 16 + 30 + 5 = 51.
    EXPECT_EQ(server_config.BytesSent, 0x10u + 3 * 10 + 5);
    // A null record changes nothing: the four hits are the page, the three others and the big one.
    record_request(nullptr, nullptr);
    EXPECT_EQ(server_config.TotalHits, 4u);
}

TEST_F(RecordRequest, WhatIsLogged) {
    RequestRecord page = record_for("text/html");
    RequestRecord gif = record_for("image/gif");
    RequestRecord unread = record_for("application/octet-stream");
    unread.peer_address = 0;  // as the dispatch leaves a request it could not read: no peer at all
    unread.remote_host = "";
    record_request(nullptr, &page);
    record_request(nullptr, &gif);
    record_request(nullptr, &unread);  // counted, never logged
    EXPECT_EQ(log_lines(), 2);
    server_config.LogOnlyPages = 1;
    record_request(nullptr, &gif);
    record_request(nullptr, &page);
    // With LogOnlyPages set, the gif adds no line and the page adds one, though both still raise
    // TotalHits.
    EXPECT_EQ(log_lines(), 3);
    EXPECT_EQ(server_config.TotalHits, 5u);

    // A log in a folder that does not exist: counting goes on, nothing is written.
    std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "%s/missing/access.log", folder.c_str());
    record_request(nullptr, &page);
    EXPECT_EQ(server_config.TotalHits, 6u);
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
}

}  // namespace
