// Requests a hostile client may send that once made the server show a script's source or let the
// client write fields of its own into the access log.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/load_support.h"

namespace {

// The CGI folder inside the website folder, as it usually is: its scripts are run under the
// prefix, and never shown as files under any other spelling.
TEST(HostileRequests, ScriptSourceIsNeverServedOrListed) {
    e2e::Site site;
    const std::string script = site.write_file(
        "cgi-bin/t.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nran\\n'\n# password=hunter2\n");
    ::chmod(script.c_str(), 0755);
    site.write_file("index-free/a.txt", "a\n");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("AllowCGI", 1u)
        .set("AllowDirListings", 1u)
        .set("CGIBin", site.docroot + "cgi-bin")  // typed without its "/"
        .set("CGIBinSubFolder", "/cgi-bin/")
        .add("VirtualFolders", "/mirror/", site.docroot);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    struct Case {
        const char* path;
        int status;         // 0: any status, as long as nothing of the folder shows
        const char* body;   // null: not checked
    };
    const Case cases[] = {
        {"/cgi-bin/t.sh", 200, "ran\n"},
        {"//cgi-bin/t.sh", 200, "ran\n"},
        {"/./cgi-bin/t.sh", 200, "ran\n"},
        {"/.//./cgi-bin//t.sh", 200, "ran\n"},
        {"//cgi-bin/", 0, nullptr},
        {"/./cgi-bin/", 0, nullptr},
        {"/CGI-BIN/t.sh", 0, nullptr},
        {"/mirror/cgi-bin/t.sh", 403, nullptr},
        {"/mirror/cgi-bin/", 403, nullptr},
        {"/mirror//cgi-bin/t.sh", 403, nullptr},
        {"/mirror/index-free/a.txt", 200, "a\n"},  // the rest of the mirror stays readable
    };
    for (const Case& c : cases) {
        e2e::Answer a = e2e::get(server.port(), c.path);
        if (c.status) {
            EXPECT_EQ(a.status, c.status) << c.path;
        }
        if (c.body) {
            EXPECT_EQ(a.body, c.body) << c.path;
        }
        EXPECT_EQ(a.body.find("hunter2"), std::string::npos) << c.path;
        EXPECT_EQ(a.body.find("t.sh"), std::string::npos) << c.path << ": " << a.body;
    }
    EXPECT_EQ(server.stop(), 0);
}

// Quotes and backslashes of the client are escaped, so every field of a line is where a reader of
// the log expects it, whatever the client sent.
TEST(HostileRequests, LogFieldsCannotBeForged) {
    e2e::Site site;
    site.write_file("a.txt", "a\n");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    e2e::Answer a = e2e::get(server.port(), "/a.txt?\"q\"",
                             {"User-Agent: x\" 200 0 \"fake", "Referer: back\\x0a\\slash"});
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(server.stop(), 0);
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    EXPECT_NE(line.find("\"GET /a.txt?\\\"q\\\" HTTP/1.0\" 200 2 "), std::string::npos) << line;
    EXPECT_NE(line.find(" \"back\\\\x0a\\\\slash\" \"x\\\" 200 0 \\\"fake\"") , std::string::npos) << line;
    // Unescaped quotes: exactly the three fields' own.
    int quotes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\') {
            ++i;
            continue;
        }
        quotes += line[i] == '"';
    }
    EXPECT_EQ(quotes, 6) << line;
}

// Clients that ask for a large file with a small receive window and then never read: the whole pool
// of them holds no worker, and each is ended once it has taken nothing for SendTimeout seconds, its
// log line giving the bytes really sent.
TEST(HostileRequests, ClientsThatStopReadingHoldNoWorker) {
    e2e::Site site;
    site.write_file("big.bin", std::string(32u << 20, 'b'));
    site.write_file("a.txt", "a\n");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());  // 10 workers
    settings.set("SendTimeout", 2u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    std::vector<int> stuck;
    for (int i = 0; i < 10; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int window = 4096;
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(uint16_t(server.port()));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_TRUE(e2e::send_all(s, "GET /big.bin HTTP/1.0\r\n\r\n"));
        stuck.push_back(s);
    }
    // Answered before the send time-out could free a worker: the workers were free at once.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(e2e::exchange(server.port(), "GET /a.txt HTTP/1.0\r\n\r\n", 1500).status, 200);

    // Given up after the time-out, and logged with what was sent.
    std::vector<std::string> given_up;
    for (int i = 0; i < 300 && given_up.size() < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        given_up.clear();
        for (const std::string& line : site.log_lines())
            if (line.find("GET /big.bin") != std::string::npos) given_up.push_back(line);
    }
    ASSERT_EQ(given_up.size(), 10u);
    for (const std::string& line : given_up) {
        unsigned long long bytes = std::stoull(line.substr(line.find("\" 200 ") + 6));
        EXPECT_GT(bytes, 0u) << line;
        EXPECT_LT(bytes, 32ull << 20) << line;
    }
    for (int s : stuck) close(s);
    EXPECT_EQ(server.stop(), 0);
}

// More unfinished heads from one host than the collector holds: the host loses its oldest ones, no
// worker ever waits for a head, and everybody else is served at once.
TEST(HostileRequests, ManyUnfinishedHeadsFromOneHostHoldNoWorker) {
    constexpr int heads = 4129;
    if (load_support::raise_open_file_limit(heads + 300) < heads + 200) GTEST_SKIP() << "too few descriptors";
    e2e::Site site;
    site.write_file("a.txt", "a\n");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());  // 10 workers
    settings.set("HeaderTimeout", 60u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> half;
    std::vector<bool> sent;
    for (int i = 0; i < heads; ++i) {
        // Not waited for: with the listen queue full a connect takes seconds.
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        half.push_back(s);
        sent.push_back(false);
        // Every few connections, the ones already made send their half head.
        if (i % 64 == 63 || i == heads - 1)
            for (size_t k = 0; k < half.size(); ++k)
                if (!sent[k]) sent[k] = send(half[k], "GET /a.txt HTTP/1.0\r\n", 21, MSG_NOSIGNAL) == 21;
    }
    for (int round = 0; round < 100; ++round) {
        size_t missing = 0;
        for (size_t k = 0; k < half.size(); ++k)
            if (!sent[k]) missing += !(sent[k] = send(half[k], "GET /a.txt HTTP/1.0\r\n", 21, MSG_NOSIGNAL) == 21);
        if (missing == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Workers waiting for heads would be freed only by the header time-out (60 s), and until then
    // the listen queue would stay full: connections would wait in the client's SYN retries.
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(e2e::exchange(server.port(), "GET /a.txt HTTP/1.0\r\n\r\n", 10000).status, 200) << i;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the workers were held";
    for (int s : half) close(s);
    EXPECT_EQ(server.stop(), 0);
}

// Whatever a client sends after its head (a stray line end, a second request, a body with a GET),
// the whole answer reaches it before the connection closes.
TEST(HostileRequests, BytesAfterTheHeadDoNotCutTheAnswer) {
    e2e::Site site;
    std::string big(8u << 20, 'b');
    for (size_t i = 0; i < big.size(); i += 4096) big[i] = char('a' + (i / 4096) % 26);
    site.write_file("big.bin", big);
    site.write_file("a.txt", "a\n");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    const std::string requests[] = {
        "GET /big.bin HTTP/1.0\r\n\r\n\r\n",
        "GET /big.bin HTTP/1.0\r\n\r\nGET /a.txt HTTP/1.0\r\n\r\n",
        "GET /big.bin HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello",
    };
    for (const std::string& request : requests) {
        e2e::Answer a = e2e::exchange(server.port(), request, 30000);
        EXPECT_EQ(a.status, 200) << request;
        EXPECT_EQ(a.body.size(), big.size()) << request;
        EXPECT_TRUE(a.body == big) << request;
    }
    EXPECT_EQ(server.stop(), 0);
}

// Processes whose command line names `path`.
int processes_running(const std::string& path) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        // Plain reads: a process may end between the listing and the read.
        int fd = ::open((entry.path() / "cmdline").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char text[4096];
        ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        if (n > 0) count += std::string(text, size_t(n)).find(path) != std::string::npos;
    }
    return count;
}

// Clients that leave a script streaming forever: the script ends at once, and the whole pool is
// free for everybody else.
TEST(HostileRequests, AStreamingScriptEndsWhenItsClientLeaves) {
    e2e::Site site;
    const std::string script = site.write_folder_file(
        "cgi/stream.sh", "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\n'\nwhile :; do echo data; done\n");
    ::chmod(script.c_str(), 0755);
    site.write_file("a.txt", "a\n");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());  // 10 workers
    settings.set("AllowCGI", 1u).set("CGIBin", site.folder + "/cgi/").set("CGIBinSubFolder", "/cgi-bin/");
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    for (int i = 0; i < 10; ++i) {
        int s = e2e::connect_loopback(server.port());
        ASSERT_GE(s, 0);
        ASSERT_TRUE(e2e::send_all(s, "GET /cgi-bin/stream.sh HTTP/1.0\r\n\r\n"));
        char first[64];
        ASSERT_GT(recv(s, first, sizeof first, 0), 0);
        close(s);
    }
    e2e::Answer a = e2e::exchange(server.port(), "GET /a.txt HTTP/1.0\r\n\r\n", 10000);
    EXPECT_EQ(a.status, 200) << "the pool is still held by scripts nobody reads";
    int left = processes_running(script);
    for (int i = 0; i < 100 && left > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        left = processes_running(script);
    }
    EXPECT_EQ(left, 0);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
