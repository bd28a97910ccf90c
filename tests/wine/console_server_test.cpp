// ambrelle.exe --console under Wine, reached from Linux over loopback: the same requests on the
// same website get the same answers as from the Linux program, byte for byte but for the date;
// batch-file scripts, Basic authentication, the access log and the counters; a soak of requests.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"
#include "support/wine_program.h"

namespace {

// The answer without its Date line, which differs from one second to the next.
std::string without_date(const std::string& raw) {
    std::string out = raw;
    size_t at = out.find("\r\nDate: ");
    if (at != std::string::npos) out.erase(at, out.find("\r\n", at + 2) - at);
    return out;
}

std::vector<std::string> lines_of(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(e2e::read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The request part of each log line: host, user, the quoted request, status and size.
std::vector<std::string> requests_logged(const std::vector<std::string>& lines) {
    std::vector<std::string> requests;
    for (const std::string& line : lines) {
        size_t open = line.find('"');
        size_t close = open == std::string::npos ? open : line.find('"', open + 1);
        size_t end = close == std::string::npos ? close : line.find('"', close + 1);
        requests.push_back(open == std::string::npos ? line : line.substr(open, end == std::string::npos ? end : end - open));
    }
    return requests;
}

class WineConsole : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!wine::ready(&why)) GTEST_SKIP() << why;
        site.write_file("index.html", "<p>home</p>");
        site.write_file("notes/a.txt", "alpha\n");
        site.write_file("notes/b.htm", "<b>beta</b>");
        site.write_file("private/secret.txt", "for Alice");
        cgi = site.folder + "/cgi/";
        site.write_folder_file("cgi/hello.bat",
                               "@echo off\r\necho Content-Type: text/plain\r\necho.\r\necho hello %QUERY_STRING%\r\n");
        site.write_folder_file("cgi/source.txt", "not to be shown");
        site.write_folder_file("cgi/echo.wsc", "first line of the script\nsecond line\n");
    }

    // The same settings for both programs, each in its own spelling of the paths.
    e2e::Settings settings_for(const std::string& root, const std::string& log, int port) const {
        e2e::Settings settings = e2e::default_settings(site, port);
        settings.set("DocRoot", root + site.docroot)
            .set("LogFilename", root + log)
            .set("AllowDirListings", 1u)
            .set("CheckPassword", 1u)
            .set("CheckPasswordPerPage", 1u)
            .set("AllowCGI", 1u)
            .set("CGIBin", root + cgi)
            .set("CGIBinSubFolder", "/cgi-bin/")
            .add("RestrictedURIs", root + site.docroot + "private", "\"Alice\"");
        // The tests' own interpreter (the Linux program has none for it: it answers that name 500).
        settings.add("CGIExtensions", "wsc", wine::windows_path(wine::build_folder() + "/cgi_interpreter.exe"));
        return settings;
    }

    void write(const std::string& registry, const e2e::Settings& settings) const {
        std::ofstream(registry, std::ios::binary) << settings.registry_text();
    }

    e2e::Site site;
    std::string cgi;
};

TEST_F(WineConsole, AnswersAsTheLinuxProgramDoes) {
    const std::string linux_log = site.folder + "/linux.log", windows_log = site.folder + "/windows.log";
    write(site.registry_path, settings_for("", linux_log, e2e::free_loopback_port()));
    const std::string windows_registry = site.folder + "/windows.reg";
    write(windows_registry, settings_for("Z:", windows_log, e2e::free_loopback_port()));
    std::string input = site.write_folder_file("password.txt", "wonder\nwonder\n");
    std::string output;
    ASSERT_EQ(wine::run("ambrelle.exe", {"--user-add", "Alice"}, input, &output,
                        {"AMBRELLE_REGISTRY=" + wine::windows_path(windows_registry)}),
              0)
        << output;
    ASSERT_EQ(std::system(("AMBRELLE_REGISTRY='" + site.registry_path + "' '" AMBRELLE_BINARY "' --user-add Alice <'" +
                           input + "' >/dev/null 2>&1")
                              .c_str()),
              0);

    e2e::Server linux_server;
    ASSERT_TRUE(linux_server.start(site)) << linux_server.stderr_text();
    wine::Server windows_server;
    ASSERT_TRUE(windows_server.start(site, windows_registry)) << windows_server.stderr_text();

    const std::string alice = "Authorization: Basic QWxpY2U6d29uZGVy";  // Alice:wonder
    // A client asks again with the date the file's first answer gave it (both programs are asked
    // first, so that their logs stay alike).
    const std::string since = "If-Modified-Since: " + e2e::get(linux_server.port(), "/notes/a.txt").header("Last-Modified");
    EXPECT_EQ(e2e::get(windows_server.port(), "/notes/a.txt").status, 200);
    struct Case {
        const char* path;
        std::vector<std::string> headers;
        int status;
    };
    const std::vector<Case> cases = {
        {"/", {}, 200},
        {"/index.html", {}, 200},
        {"/notes/", {}, 200},
        {"/notes/a.txt", {since}, 304},
        {"/notes", {}, 302},
        {"/missing.htm", {}, 404},
        {"/private/secret.txt", {}, 401},
        {"/private/secret.txt", {alice}, 200},
        {"/PRIVATE/secret.txt", {}, 0},  // letter case: Windows finds the file, and restricts it alike
    };
    for (const Case& c : cases) {
        e2e::Answer from_windows = e2e::get(windows_server.port(), c.path, c.headers);
        if (c.status == 0) {
            EXPECT_EQ(from_windows.status, 401) << c.path << "\n" << from_windows.raw;
            continue;
        }
        e2e::Answer from_linux = e2e::get(linux_server.port(), c.path, c.headers);
        EXPECT_EQ(from_linux.status, c.status) << c.path << "\n" << from_linux.raw;
        EXPECT_EQ(without_date(from_windows.raw), without_date(from_linux.raw)) << c.path;
    }

    // Batch-file scripts run through cmd.exe; their folder's other files are never shown, however
    // the name is spelt.
    e2e::Answer script = e2e::get(windows_server.port(), "/cgi-bin/hello.bat?name=web");
    EXPECT_EQ(script.status, 200) << script.raw;
    EXPECT_EQ(script.body, "hello name=web\r\n");
    for (const char* other : {"/cgi/source.txt", "/CGI/source.txt", "/cgi./source.txt", "/cgi/source.txt.",
                              "/cgi/source.txt::$DATA", "/cgi-bin/hello.bat::$DATA"}) {
        e2e::Answer refused = e2e::get(windows_server.port(), other);
        EXPECT_NE(refused.status, 200) << other << "\n" << refused.raw;
        EXPECT_EQ(refused.body.find("not to be shown"), std::string::npos) << other;
    }

    // A script of an interpreter named in CGIExtensions: the script's path as its argument, the
    // request's variables and body.
    e2e::Answer interpreted = e2e::exchange(
        windows_server.port(), "POST /cgi-bin/echo.wsc?x=1 HTTP/1.0\r\nContent-Type: text/plain\r\nContent-Length: 4\r\n\r\nbody");
    EXPECT_EQ(interpreted.status, 200) << interpreted.raw;
    EXPECT_EQ(interpreted.body, "first line of the script|POST|x=1|SystemRoot|body");

    EXPECT_EQ(windows_server.stop(), 0) << windows_server.stderr_text();
    EXPECT_EQ(linux_server.stop(), 0);
    // Both logs tell the shared requests alike; the counters are saved at the end.
    std::vector<std::string> windows_lines = requests_logged(lines_of(windows_log));
    std::vector<std::string> linux_lines = requests_logged(lines_of(linux_log));
    ASSERT_GE(windows_lines.size(), linux_lines.size());
    for (size_t i = 0; i < linux_lines.size(); ++i) EXPECT_EQ(windows_lines[i], linux_lines[i]);
    std::string saved = e2e::read_file(windows_registry);
    EXPECT_NE(saved.find("\"TotalHits\"=dword:"), std::string::npos) << saved;
    EXPECT_EQ(saved.find("\"TotalHits\"=dword:00000000"), std::string::npos) << saved;
}

TEST_F(WineConsole, ASecondCopyReachesTheRunningOne) {
    const std::string registry = site.folder + "/windows.reg";
    write(registry, settings_for("Z:", site.folder + "/windows.log", e2e::free_loopback_port()));
    wine::Server server;
    ASSERT_TRUE(server.start(site, registry)) << server.stderr_text();
    std::string output;
    // Through the named pipe: the running copy answers and takes the change at once.
    EXPECT_EQ(wine::run("ambrelle.exe", {"--set", "ServerName=Windows box"}, "", &output, server.environment()), 0)
        << output;
    EXPECT_EQ(wine::run("ambrelle.exe", {"--get", "ServerName"}, "", &output, server.environment()), 0) << output;
    EXPECT_NE(output.find("Windows box"), std::string::npos) << output;
    // A second server on the same settings ends at once and says where the first one serves.
    EXPECT_EQ(wine::run("ambrelle.exe", {"--console"}, "", &output, server.environment()), 1) << output;
    EXPECT_NE(output.find("already running and serves at http://localhost:" + std::to_string(server.port())),
              std::string::npos)
        << output;
    EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
    EXPECT_NE(e2e::read_file(registry).find("\"ServerName\"=\"Windows box\""), std::string::npos);
}

// Every request head of the fuzz corpus, sent whole and followed by the end of the sending side:
// both programs answer it alike (or both close without an answer), and the Windows one serves on.
// Winsock tells of a client's end only once its bytes are read, so a head cut short is answered at
// the header time-out there, a short one here.
TEST_F(WineConsole, FuzzCorpusHeadsAreAnsweredAsOnLinux) {
    write(site.registry_path,
          settings_for("", site.folder + "/linux.log", e2e::free_loopback_port()).set("HeaderTimeout", 1u));
    const std::string registry = site.folder + "/windows.reg";
    write(registry, settings_for("Z:", site.folder + "/windows.log", e2e::free_loopback_port()).set("HeaderTimeout", 1u));
    e2e::Server linux_server;
    ASSERT_TRUE(linux_server.start(site)) << linux_server.stderr_text();
    wine::Server windows_server;
    ASSERT_TRUE(windows_server.start(site, registry)) << windows_server.stderr_text();
    std::vector<std::string> heads;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(AMBRELLE_SOURCE_DIR) + "/tests/fuzz/corpus/request_head_fuzz"))
        heads.push_back(e2e::read_file(entry.path().string()));
    ASSERT_GT(heads.size(), 100u);
    auto answer = [](int port, const std::string& head) {
        int s = e2e::connect_loopback(port);
        if (s < 0) return std::string("<no connection>");
        e2e::send_all(s, head);
        ::shutdown(s, SHUT_WR);
        std::string raw = e2e::read_until_close(s, 10000);
        ::close(s);
        return without_date(raw);
    };
    std::vector<std::string> from_linux(heads.size()), from_windows(heads.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (size_t i; (i = next.fetch_add(1)) < heads.size();) {
                from_linux[i] = answer(linux_server.port(), heads[i]);
                from_windows[i] = answer(windows_server.port(), heads[i]);
            }
        });
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < heads.size(); ++i) EXPECT_EQ(from_windows[i], from_linux[i]) << "request: " << heads[i];
    EXPECT_EQ(e2e::get(windows_server.port(), "/index.html").body, "<p>home</p>");
    EXPECT_EQ(windows_server.stop(), 0) << windows_server.stderr_text();
    EXPECT_EQ(linux_server.stop(), 0);
}

TEST_F(WineConsole, SoakOfManyRequests) {
    const std::string registry = site.folder + "/windows.reg";
    e2e::Settings settings = settings_for("Z:", site.folder + "/windows.log", e2e::free_loopback_port());
    settings.set("LogRequests", 0u);
    write(registry, settings);
    wine::Server server;
    ASSERT_TRUE(server.start(site, registry)) << server.stderr_text();
    const char* wanted = std::getenv("AMBRELLE_WINE_SOAK_REQUESTS");
    const int total = wanted ? std::atoi(wanted) : 50000;
    constexpr int clients = 8;
    std::atomic<int> next{0}, good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t)
        threads.emplace_back([&] {
            while (next.fetch_add(1) < total) {
                e2e::Answer a = e2e::get(server.port(), "/index.html");
                if (a.status == 200 && a.body == "<p>home</p>") ++good;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(good.load(), total);
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
    std::string saved = e2e::read_file(registry);
    char hits[64];
    std::snprintf(hits, sizeof hits, "\"TotalHits\"=dword:%08x", static_cast<unsigned>(total));
    EXPECT_NE(saved.find(hits), std::string::npos) << saved;
}

}  // namespace
