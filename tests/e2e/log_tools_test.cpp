// The access log read by the tools people use on logs: goaccess with the settings of
// docs/log-tools.md, and fail2ban-regex with the filter that page offers, for the program's own
// line and for the combined format.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "support/e2e.h"

namespace {

const std::string tools = AMBRELLE_SOURCE_DIR "/resources/log-tools/";

// Runs a shell command, its standard output and error into `out`; the exit code.
int run(const std::string& command, std::string* out) {
    std::string file = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/ambrelle-log-tools-" +
                       std::to_string(::getpid());
    int status = std::system((command + " >'" + file + "' 2>&1").c_str());
    *out = e2e::read_file(file);
    std::remove(file.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The number after `"key": ` in goaccess's JSON report.
long json_number(const std::string& json, const std::string& key) {
    size_t at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? -1 : std::atol(json.c_str() + at + key.size() + 4);
}

// Five requests of Alice (password "secret"), two refused for a wrong password, one with quotes
// and a backslash in its user agent.
void make_requests(int port) {
    const std::string alice = "Authorization: Basic QWxpY2U6c2VjcmV0";
    e2e::get(port, "/index.html", {alice, "User-Agent: probe \"quoted\" \\ agent", "Referer: http://example.test/"});
    e2e::get(port, "/missing.html", {alice});
    e2e::get(port, "/index.html", {"Authorization: Basic QWxpY2U6d3Jvbmc="});
    e2e::exchange(port, "GET /index.html HTTP/1.0\r\nAuthorization: Basic Ym9iOm5vcGU=\r\n\r\n");
    e2e::get(port, "/empty.txt", {alice});
}

void check_with_tools(const std::string& log, const std::string& goaccess_options, const std::string& folder) {
    std::string out;
    ASSERT_EQ(run("goaccess '" + log + "' --no-global-config " + goaccess_options + " -o '" + folder + "/report.json'", &out), 0)
        << out;
    std::string report = e2e::read_file(folder + "/report.json");
    EXPECT_EQ(json_number(report, "total_requests"), 5) << report.substr(0, 600);
    EXPECT_EQ(json_number(report, "failed_requests"), 0) << report.substr(0, 600);
    ASSERT_EQ(run("fail2ban-regex '" + log + "' '" + tools + "fail2ban-ambrelle.conf'", &out), 0) << out;
    EXPECT_NE(out.find("Lines: 5 lines, 0 ignored, 2 matched, 3 missed"), std::string::npos) << out;
}

TEST(LogTools, OwnLineAndCombinedFormatAreReadByGoaccessAndFail2ban) {
    e2e::Site site;
    site.write_file("index.html", "<p>home</p>");
    site.write_file("empty.txt", "");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    // The password check answers 401 to wrong credentials.
    settings.set("CheckPassword", 1u).add("Users", "Alice", "xxWAum7tHdIUw");
    site.write_settings(settings);
    e2e::Server own;
    ASSERT_TRUE(own.start(site)) << own.stderr_text();
    make_requests(own.port());
    ASSERT_EQ(own.stop(), 0);
    check_with_tools(site.log_path, "-p '" + tools + "goaccess-ambrelle.conf'", site.folder);

    // The combined format, switched on from the shell.
    std::rename(site.log_path.c_str(), (site.log_path + ".own").c_str());
    std::string out;
    ASSERT_EQ(run("AMBRELLE_REGISTRY='" + site.registry_path + "' XDG_RUNTIME_DIR='" + site.home + "/run' '" AMBRELLE_BINARY
                  "' --set CombinedLogFormat=1", &out), 0) << out;
    e2e::Server combined;
    ASSERT_TRUE(combined.start(site)) << combined.stderr_text();
    make_requests(combined.port());
    ASSERT_EQ(combined.stop(), 0);
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 5u);
    static const std::regex line(
        R"(127\.0\.0\.1 - Alice \[\d\d/[A-Z][a-z]{2}/\d{4}:\d\d:\d\d:\d\d [+-]\d{4}\] "GET /index\.html HTTP/1\.0" 200 11 "http://example\.test/" "probe \\"quoted\\" \\\\ agent")");
    // A worker reports after it closed its connection, so requests sent one after the other may
    // be logged in either order: each line is looked for by its request.
    auto line_of = [&](const std::string& marker) {
        for (const std::string& l : lines)
            if (l.find(marker) != std::string::npos) return l;
        return std::string();
    };
    EXPECT_TRUE(std::regex_match(line_of("probe"), line)) << line_of("probe");
    EXPECT_TRUE(line_of("/empty.txt").find("\" 200 - \"-\" \"-\"") != std::string::npos) << line_of("/empty.txt");
    check_with_tools(site.log_path, "--log-format=COMBINED", site.folder);
}

}  // namespace
