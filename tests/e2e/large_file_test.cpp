// Files beyond 4 GiB: their size, the bytes sent and the log line stay right.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <regex>
#include <string>
#include <thread>

#include "support/e2e.h"

namespace {

TEST(LargeFile, SizesBeyondFourGigabytesAreWhole) {
    e2e::Site site;
    constexpr uint64_t size = (1ull << 32) + 10;
    // A sparse file: no disk space, and the kernel sends its zeros quickly.
    int fd = ::open((site.docroot + "big.bin").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("BytesSent", 100u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    e2e::Answer head = e2e::exchange(server.port(), "HEAD /big.bin HTTP/1.0\r\n\r\n");
    EXPECT_EQ(head.header("Content-Length"), "4294967306");

    int s = e2e::connect_loopback(server.port());
    ASSERT_TRUE(e2e::send_all(s, "GET /big.bin HTTP/1.0\r\n\r\n"));
    uint64_t received = 0;
    std::string start;
    static char buffer[1 << 20];
    for (;;) {
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) break;
        ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        if (start.size() < 512) start.append(buffer, static_cast<size_t>(n) < 512 ? size_t(n) : 512);
        received += static_cast<uint64_t>(n);
    }
    ::close(s);
    size_t head_length = start.find("\r\n\r\n") + 4;
    EXPECT_EQ(received - head_length, size);
    EXPECT_EQ(server.stop(), 0);

    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(std::regex_search(lines[0], std::regex("\"HEAD /big\\.bin HTTP/1\\.0\" 200 0 ")));
    EXPECT_TRUE(std::regex_search(lines[1], std::regex("\"GET /big\\.bin HTTP/1\\.0\" 200 4294967306 "))) << lines[1];
    // The stored counter keeps its 32 bits: 100 + 2^32 + 10 wraps to 110.
    EXPECT_EQ(site.saved_dword("BytesSent"), 110);
}

// Many times the socket buffers, to a client with a small window that reads in small pieces and
// pauses: the server's sends keep stopping part way, and every byte must still arrive in order.
TEST(LargeFile, SlowReaderGetsEveryByteInOrder) {
    e2e::Site site;
    std::string content(24 << 20, '\0');
    std::mt19937 generator(11);
    for (char& c : content) c = static_cast<char>(generator());
    site.write_file("large.bin", content);
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    int s = e2e::connect_loopback(server.port());
    ASSERT_GE(s, 0);
    int small = 32 * 1024;
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(e2e::send_all(s, "GET /large.bin HTTP/1.0\r\n\r\n"));
    std::string received;
    received.reserve(content.size() + 512);
    char buffer[8192];
    for (int reads = 0;; ++reads) {
        if (reads % 256 == 255) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        pollfd p{s, POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;
        ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    ::close(s);
    e2e::Answer answer = e2e::parse_answer(received, true);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(content.size()));
    ASSERT_EQ(answer.body.size(), content.size());
    EXPECT_TRUE(answer.body == content);
    EXPECT_EQ(server.stop(), 0);
}

TEST(LargeFile, ReverseLookupNamesTheHostInTheLog) {
    e2e::Site site;
    site.write_file("a.txt", "a");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("DoRDNS", 1u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    EXPECT_EQ(e2e::get(server.port(), "/a.txt").body, "a");
    EXPECT_EQ(server.stop(), 0);
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    // 127.0.0.1 has a name on every machine (usually "localhost"); it is logged in place of the address.
    EXPECT_EQ(lines[0].rfind("127.0.0.1 ", 0), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" - - ["), std::string::npos) << lines[0];
}

}  // namespace
