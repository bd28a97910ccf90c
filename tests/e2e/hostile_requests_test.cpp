// Requests a hostile client may send that once made the server show a script's source or let the
// client write fields of its own into the access log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/e2e.h"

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

}  // namespace
