// A long mixed load against the real binary: files, listings, missing files, refused credentials
// and CGI from 64 clients at once. Every request must be answered completely, logged exactly once
// and counted, and the server must not keep descriptors or memory from one request to the next.
//
// AMBRELLE_SOAK_REQUESTS sets the number of requests (default 200 000; the sanitizer run uses fewer).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

// Under a sanitizer the allocator keeps freed memory in quarantine, so resident memory says nothing.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define AMBRELLE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define AMBRELLE_SANITIZED 1
#endif
#endif
#ifndef AMBRELLE_SANITIZED
#define AMBRELLE_SANITIZED 0
#endif
#include "support/load_support.h"

namespace {

using load_support::complete;
using load_support::log_line_status;
using load_support::process_usage;

struct Kind {
    const char* name;
    std::string request;
    int status;
    bool page;            // counted in PageHits: the record's content type is exactly text/html
    const char* body_end;  // the body must end with this text
};

TEST(Soak, MixedLoadIsAnsweredLoggedAndCountedWithoutGrowth) {
    long total = 200000;
    if (const char* count = getenv("AMBRELLE_SOAK_REQUESTS")) total = atol(count);
    ASSERT_GT(total, 1000);

    e2e::Site site;
    site.write_file("page.html", std::string(1500, 'p') + "</html>\n");
    for (int i = 0; i < 30; ++i) site.write_file("folder/file-" + std::to_string(i) + ".txt", std::string(i, 'x'));
    site.write_file("private/secret.html", "<html>secret</html>\n");
    std::string script = site.write_folder_file(
        "cgi/hello.cgi", "#!/bin/sh\nprintf 'Content-Type: text/plain\\r\\n\\r\\nhello from the script\\n'\n");
    chmod(script.c_str(), 0755);

    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("NumWSThreads", 64u)
        .set("AllowDirListings", 1u)
        .set("AllowCGI", 1u)
        .set("CGIBin", site.folder + "/cgi/")
        .set("CGIBinSubFolder", "/cgi-bin/")
        .set("CheckPassword", 1u)
        .set("CheckPasswordPerPage", 1u)
        .add("RestrictedURIs", site.docroot + "private/", "\"nobody\"");
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    const std::vector<Kind> kinds = {
        {"file", "GET /page.html HTTP/1.0\r\nUser-Agent: soak\r\n\r\n", 200, true, "</html>\n"},
        {"listing", "GET /folder/ HTTP/1.0\r\n\r\n", 200, true, "</html>"},
        {"missing", "GET /no-such-page.html HTTP/1.0\r\n\r\n", 404, false, "</html>"},
        {"refused", "GET /private/secret.html HTTP/1.0\r\n\r\n", 401, false, "</html>"},
        {"cgi", "GET /cgi-bin/hello.cgi?x=1 HTTP/1.0\r\n\r\n", 200, false, "hello from the script\n"},
    };

    std::atomic<long> next{0}, failures{0}, pages{0};
    std::atomic<uint64_t> body_bytes{0};
    std::vector<std::atomic<long>> per_kind(kinds.size());
    std::atomic<bool> reported{false};
    std::string first_failure;
    auto run_clients = [&](long until) {
        std::vector<std::thread> clients;
        for (int c = 0; c < 64; ++c)
            clients.emplace_back([&] {
                // A server that stops answering ends the run early instead of keeping it for hours.
                for (long n; failures < 100 && (n = next.fetch_add(1)) < until;) {
                    const Kind& kind = kinds[n % kinds.size()];
                    e2e::Answer answer = e2e::exchange(server.port(), kind.request, 30000);
                    bool ok = answer.status == kind.status && complete(answer) &&
                              answer.body.size() >= strlen(kind.body_end) &&
                              answer.body.compare(answer.body.size() - strlen(kind.body_end), std::string::npos,
                                                  kind.body_end) == 0;
                    if (!ok) {
                        failures++;
                        if (!reported.exchange(true))
                            first_failure = std::string(kind.name) + ": status " + std::to_string(answer.status) +
                                            ", " + std::to_string(answer.body.size()) + " body bytes";
                        continue;
                    }
                    per_kind[n % kinds.size()]++;
                    body_bytes += answer.body.size();
                    if (kind.page) pages++;
                }
            });
        for (auto& t : clients) t.join();
    };

    // A tenth first, so that pools, caches and the allocator reach their working size.
    run_clients(total / 10);
    next = total / 10;  // clients that found the first part done took numbers without using them
    load_support::ProcessUsage before = process_usage(server.pid());
    run_clients(total);
    load_support::ProcessUsage after = process_usage(server.pid());

    EXPECT_EQ(failures.load(), 0) << first_failure;
    for (size_t k = 0; k < kinds.size(); ++k)
        EXPECT_EQ(per_kind[k].load(), total / long(kinds.size()) + (long(k) < total % long(kinds.size()) ? 1 : 0))
            << kinds[k].name;
    EXPECT_LE(after.descriptors, before.descriptors) << "descriptors kept after " << total << " requests";
#if !AMBRELLE_SANITIZED
    // The allocator may round up a little; a leak of even a few bytes per request shows as megabytes.
    EXPECT_LT(after.resident_kib, before.resident_kib + 4096) << "resident memory grew";
#endif
    std::printf("soak: %ld requests; descriptors %ld -> %ld, resident %ld -> %ld KiB\n", total, before.descriptors,
                after.descriptors, before.resident_kib, after.resident_kib);

    ASSERT_EQ(server.stop(), 0) << server.stderr_text();
    EXPECT_EQ(site.saved_dword("TotalHits"), (long long)uint32_t(total));
    EXPECT_EQ(site.saved_dword("PageHits"), (long long)uint32_t(pages.load()));
    EXPECT_EQ(site.saved_dword("BytesSent"), (long long)uint32_t(body_bytes.load()));

    std::map<int, long> lines_per_status;
    long lines = 0;
    for (const std::string& line : site.log_lines()) {
        ++lines;
        lines_per_status[log_line_status(line)]++;
    }
    EXPECT_EQ(lines, total);
    std::map<int, long> expected;
    for (size_t k = 0; k < kinds.size(); ++k) expected[kinds[k].status] += per_kind[k].load();
    EXPECT_EQ(lines_per_status, expected);
}

}  // namespace
