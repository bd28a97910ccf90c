// Range requests through the real program, from the tools that resume downloads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "support/e2e.h"

namespace {

// Each test gets a running server of its own that serves one 300000-byte file of pseudo-random
// bytes. Requests go in over loopback, as raw headers or through curl and wget, and the bodies
// received are compared with slices of the same string in memory. Each test then stops the server
// and checks the log, and the first also the saved byte counter, against the sizes it asked for.
class Ranges : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixed seed gives the same bytes on every run, and varied content shows up a part cut
        // at the wrong offset.
        std::mt19937 random(18);
        content.resize(300000);
        for (char& c : content) c = static_cast<char>(random());
        site.write_file("video.bin", content);
        // This is 06 Nov 1994 08:49:37 GMT in Unix seconds, the date the If-Range request must
        // repeat exactly.
        site.set_modified("video.bin", 784111777);
        site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
        ASSERT_TRUE(server.start(site)) << server.stderr_text();
        url = "http://127.0.0.1:" + std::to_string(server.port()) + "/video.bin";
    }
    // Relative output names land in the site's folder; the result is 0 only when both the cd and
    // the command succeed.
    int shell(const std::string& command) { return std::system(("cd '" + site.folder + "' && " + command).c_str()); }

    e2e::Site site;
    e2e::Server server;
    std::string content, url;
};

TEST_F(Ranges, PartsAndRefusals) {
    // Both ends are inclusive, so 1000-1999 is 1000 bytes.
    e2e::Answer part = e2e::get(server.port(), "/video.bin", {"Range: bytes=1000-1999"});
    EXPECT_EQ(part.status, 206) << part.head;
    EXPECT_EQ(part.header("Content-Range"), "bytes 1000-1999/300000");
    EXPECT_EQ(part.header("Content-Length"), "1000");
    EXPECT_EQ(part.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(part.body, content.substr(1000, 1000));

    // A suffix range: the last 10 bytes, offsets 299990 to 299999.
    e2e::Answer tail = e2e::get(server.port(), "/video.bin", {"Range: bytes=-10"});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.body, content.substr(content.size() - 10));

    // If-Range with the date the client holds gets the part; any other version comes whole.
    const std::string modified = "Sun, 06 Nov 1994 08:49:37 GMT";
    e2e::Answer same = e2e::get(server.port(), "/video.bin", {"Range: bytes=5-", "If-Range: " + modified});
    EXPECT_EQ(same.status, 206);
    EXPECT_EQ(same.body, content.substr(5));
    e2e::Answer changed = e2e::get(server.port(), "/video.bin", {"Range: bytes=5-", "If-Range: \"an-etag\""});
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, content);

    // The last valid offset is 299999, so this start is the first one past the end.
    e2e::Answer past = e2e::get(server.port(), "/video.bin", {"Range: bytes=300000-"});
    EXPECT_EQ(past.status, 416);
    EXPECT_EQ(past.header("Content-Range"), "bytes */300000");
    EXPECT_EQ(past.header("Content-Type"), "text/html");
    EXPECT_EQ(past.head.find("application/octet-stream"), std::string::npos) << past.head;

    // Without Range the whole file, which says that parts may be asked for; HEAD ignores Range.
    e2e::Answer plain = e2e::get(server.port(), "/video.bin");
    EXPECT_EQ(plain.status, 200);
    EXPECT_EQ(plain.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(plain.header("Content-Range"), "<none>");
    e2e::Answer head = e2e::exchange(server.port(), "HEAD /video.bin HTTP/1.0\r\nRange: bytes=0-1\r\n\r\n");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Length"), "300000");
    EXPECT_EQ(head.header("Accept-Ranges"), "bytes");

    EXPECT_EQ(server.stop(), 0);
    // The log and the counter count what was sent (a body that the sender finished may be logged
    // after a later request).
    std::string log;
    for (const std::string& line : site.log_lines()) log += line + "\n";
    EXPECT_EQ(site.log_lines().size(), 7u);
    // The space after each size matters: without it "206 10" would also match the 1000-byte entry.
    for (const char* entry : {"\" 206 1000 ", "\" 206 10 ", "\" 206 299995 ", "\" 416 "})
        EXPECT_NE(log.find(entry), std::string::npos) << entry << " in\n" << log;
    // Two whole bodies count, the failed If-Range and the plain GET, plus the 416's own page; HEAD
    // adds nothing.
    EXPECT_EQ(site.saved_dword("BytesSent"), 1000 + 10 + 299995 + 300000 + 300000 + past.body.size());
}

TEST_F(Ranges, CurlAndWgetResume) {
    // A download that broke off after 100 000 bytes, resumed.
    std::ofstream(site.folder + "/curl.bin", std::ios::binary) << content.substr(0, 100000);
    ASSERT_EQ(shell("curl -s -f -C - -o curl.bin '" + url + "'"), 0);
    EXPECT_EQ(e2e::read_file(site.folder + "/curl.bin"), content);
    // wget names its output after the URL, so the partial file must be called video.bin for -c to
    // continue it.
    std::ofstream(site.folder + "/video.bin", std::ios::binary) << content.substr(0, 123);
    ASSERT_EQ(shell("wget -q -c --no-proxy '" + url + "'"), 0);
    EXPECT_EQ(e2e::read_file(site.folder + "/video.bin"), content);
    ASSERT_EQ(shell("curl -s -f -r 100-199 -o part.bin '" + url + "'"), 0);
    EXPECT_EQ(e2e::read_file(site.folder + "/part.bin"), content.substr(100, 100));
    EXPECT_EQ(server.stop(), 0);
    std::string log;
    for (const std::string& line : site.log_lines()) log += line + "\n";
    EXPECT_EQ(site.log_lines().size(), 3u);
    // Only the missing bytes are sent: 300000 - 100000 = 200000 for curl and 300000 - 123 = 299877
    // for wget.
    for (const char* entry : {"\" 206 200000 ", "\" 206 299877 ", "\" 206 100 "})
        EXPECT_NE(log.find(entry), std::string::npos) << entry << " in\n" << log;
}

}  // namespace
