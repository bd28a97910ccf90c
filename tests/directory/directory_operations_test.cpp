// What the operator sees of a running service: the access log, the health page and the metrics.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "directory/directory_fixture.h"

namespace {

// Checks a running service from the operator's side, through its log, its metrics, its
// administration commands and its TLS port. The first test causes a known number of events on a
// fresh service, compares the counters with them, and reads the log file only after the service
// has stopped. The others carry a database into a second service by backup and restore, and
// compare the plain port with the HTTPS one. Outside programs run through a shell, and their
// printed text is the only result looked at.
std::string file_text(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(Operations, AccessLogHealthAndMetricsFromTheNamedAddressesOnly) {
    DirectoryProcess directory;
    std::string log = directory.folder() + "/access.log";
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "access_log=" + log, "--set", "metrics_from=127.0.0.1, 10.0.0.0/8",
                                                  "--set", "request_seconds=1"}))
        << directory.output();
    int port = directory.port();
    // A head that never ends, and one the service answers before the HTTP library sees it.
    e2e::Answer unfinished = e2e::exchange(port, "GET /version.html? HTTP/1.0\r\nUser-", 5000);
    EXPECT_TRUE(unfinished.closed);
    EXPECT_EQ(e2e::exchange(port, "POST /createmember.html HTTP/1.0\r\nContent-Length: abc\r\n\r\n").status, 400);
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    std::string hash = member_hash("secret", 'a', 'b');
    ASSERT_EQ(post_page(port, "registerip.html", link_body("registerip.html", "Alice", hash, 8080, "127.0.0.1")).answer_line,
              "OK");
    EXPECT_NE(post_page(port, "registerip.html",
                        link_body("registerip.html", "Alice", member_hash("wrong", 'a', 'b'), 8080, "127.0.0.1"))
                  .answer_line,
              "OK");
    EXPECT_EQ(get_page(port, "Alice").http.status, 302);
    int closed = e2e::free_loopback_port();
    post_page(port, "testserver.html", "ip=127.0.0.1&port=" + std::to_string(closed) + "&page=testserver.html");
    // The agent holds a quote, made-up log fields and an escape sequence that clears a terminal,
    // to see that the log keeps it all as one harmless field.
    e2e::exchange(port, "GET /version.html? HTTP/1.0\r\nUser-Agent: x\" 200 0 \"fake\x1b[2J\r\n\r\n");

    e2e::Answer health = e2e::get(port, "/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok\n");

    e2e::Answer metrics = e2e::get(port, "/metrics");
    EXPECT_EQ(metrics.status, 200);
    // The values are exact because the service is fresh and each of these events was caused once
    // above. The line end in each string keeps "1" from matching "10".
    for (const char* line : {"ambrelle_directory_links_total 1\n", "ambrelle_directory_accounts_created_total 1\n",
                             "ambrelle_directory_refusals_total{reason=\"wrong_password\"} 1\n",
                             "ambrelle_directory_redirects_total 1\n",
                             "ambrelle_directory_firewall_tests_total{outcome=\"refused\"} 1\n",
                             "ambrelle_directory_refusals_total{reason=\"malformed_request\"} 1\n",
                             "ambrelle_directory_connections_closed_total{reason=\"request_deadline\"} 1\n",
                             "# TYPE ambrelle_directory_database_seconds histogram\n"})
        EXPECT_NE(metrics.body.find(line), std::string::npos) << line << metrics.body;
    // The match refers into metrics.body, which therefore has to stay unchanged while count is
    // used.
    std::smatch count;
    ASSERT_TRUE(std::regex_search(metrics.body, count, std::regex("database_seconds_count ([0-9]+)")));
    // Only a lower bound, as the number of database calls per request is not fixed by this test.
    EXPECT_GT(std::stoi(count[1]), 3);
    // Sent as a POST, which is why the log line looked for below reads "POST /metrics".
    EXPECT_EQ(post_page_from("127.0.0.2", port, "metrics", "").http.status, 403);

    // The service must have ended before the log is read, so that no line is still waiting to be
    // written.
    ASSERT_EQ(directory.stop(), 0);
    std::string lines = file_text(log);
    // The time, zone and size vary and are matched by shape only; the "-" stands for the Referer,
    // which the client does not send.
    EXPECT_TRUE(std::regex_search(lines, std::regex("127\\.0\\.0\\.1 - - \\[[0-9]{2}/[A-Z][a-z]{2}/[0-9]{4}:[0-9:]{8} "
                                                    "[+-][0-9]{4}\\] \"POST /registerip.html HTTP/1.0\" 200 [0-9]+ \"-\" "
                                                    "\"Ambrelle/1.05\"\n")))
        << lines;
    EXPECT_NE(lines.find("\"GET /Alice HTTP/1.0\" 302 "), std::string::npos) << lines;
    // The quotes are logged as \" and the escape byte as the four characters \x1B, so the agent
    // cannot end its field early.
    EXPECT_NE(lines.find("\"x\\\" 200 0 \\\"fake\\x1B[2J\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"POST /metrics HTTP/1.0\" 403 "), std::string::npos) << lines;
    // This request was refused before the HTTP library saw it, and still has to be logged.
    EXPECT_NE(lines.find("\"POST /createmember.html HTTP/1.0\" 400 "), std::string::npos) << lines;
}

}  // namespace

namespace {

TEST(Operations, ABackupOfALiveDatabaseRestoresIntoANewService) {
    DirectoryProcess live;
    ASSERT_TRUE(live.start(Backend::sqlite)) << live.output();
    ASSERT_TRUE(create_account(live.port(), "Alice", "secret"));
    std::string backup = live.folder() + "/backup.sqlite";
    std::string out;
    // The command runs as a second process on the database that the service has open.
    ASSERT_EQ(live.run_command({"backup", backup}, &out), 0) << out;
    EXPECT_NE(out.find("saved " + backup), std::string::npos) << out;
    EXPECT_NE(live.run_command({"backup", backup}, &out), 0) << "a backup was written over";
    EXPECT_NE(out.find("exists already"), std::string::npos) << out;

    DirectoryProcess fresh;
    // These options must win over live's own database and key, which run_command passes as well.
    // They name the files that fresh will open at its start; with other paths fresh would begin
    // empty and the link below would fail.
    std::vector<std::string> into = {"--database", fresh.folder() + "/directory.sqlite", "--key-file",
                                     fresh.folder() + "/service.key"};
    std::vector<std::string> restore = into;
    restore.insert(restore.end(), {"restore", backup});
    ASSERT_EQ(live.run_command(restore, &out), 0) << out;
    EXPECT_NE(live.run_command(restore, &out), 0) << "a database was written over";
    ASSERT_TRUE(fresh.start(Backend::sqlite)) << fresh.output();
    // The salt is used nowhere else in this test, so the restored data must let the service check
    // the password under any salt, not just compare a stored hash.
    EXPECT_EQ(post_page(fresh.port(), "registerip.html",
                        link_body("registerip.html", "Alice", member_hash("secret", 'q', 'z'), 8080, "127.0.0.1"))
                  .answer_line,
              "OK");
    // The account was created as "Alice": names are compared without regard to case.
    EXPECT_EQ(post_page(fresh.port(), "checkmembername.html", "membername=alice").answer_line, "TAKEN");
}

}  // namespace

namespace {

// Returns what the command prints on standard output, empty when it cannot be started. The exit
// status is dropped, so callers have to judge by the text.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST(Operations, AccountPagesMoveToHttpsAndTheClientsPagesStayPlain) {
    DirectoryProcess directory;
    std::string folder = directory.folder();
    // "made" is printed only when openssl succeeds, which replaces the lost exit status; 2>&1
    // brings its error text into the skip message.
    std::string made = command_output("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                                      "-subj /CN=dir.example.test -keyout " + folder + "/key.pem -out " + folder +
                                      "/cert.pem 2>&1 && echo made");
    if (made.find("made") == std::string::npos) GTEST_SKIP() << "openssl cannot make a certificate: " << made;
    int tls_port = e2e::free_loopback_port();
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "tls_certificate=" + folder + "/cert.pem", "--set",
                                                  "tls_key=" + folder + "/key.pem", "--set",
                                                  "tls_port=" + std::to_string(tls_port)}))
        << directory.output();
    int port = directory.port();
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    EXPECT_EQ(post_page(port, "registerip.html",
                        link_body("registerip.html", "Alice", member_hash("secret", 'a', 'b'), 8080, "127.0.0.1"))
                  .answer_line,
              "OK");

    // The Host header carries the plain port. The redirect has to keep the name and put tls_port
    // in place of that port.
    e2e::Answer moved = e2e::get(port, "/manageaccount.html", {"Host: dir.example.test:" + std::to_string(port)});
    EXPECT_EQ(moved.status, 301);
    EXPECT_EQ(moved.header("Location"), "https://dir.example.test:" + std::to_string(tls_port) + "/manageaccount.html");
    // A POST gets 308 and not 301, because a client may turn a POST into a GET on 301, while 308
    // keeps the method and the body.
    e2e::Answer posted = e2e::exchange(port, "POST /manageaccount.html HTTP/1.0\r\nHost: dir.example.test\r\n"
                                             "Content-Length: 5\r\n\r\na=b&c");
    EXPECT_EQ(posted.status, 308);

    // -k accepts the self-signed certificate and -d makes the request a POST. With -s a failed
    // curl prints nothing, so both checks fail on empty output.
    std::string https = command_output("curl -sk --max-time 10 -d 'action=signin&membername=Alice&password=secret' "
                                       "https://127.0.0.1:" + std::to_string(tls_port) + "/manageaccount.html");
    EXPECT_NE(https.find("Signed in as Alice"), std::string::npos) << https;
    EXPECT_NE(command_output("curl -sk --max-time 10 'https://127.0.0.1:" + std::to_string(tls_port) + "/version.html?'"),
              "");
}

}  // namespace
