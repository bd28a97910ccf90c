// A database that stops answering: the pages that need it answer "not available" within the
// time-out, the others go on answering, and the service recovers by itself when the database does.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "directory/directory_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Thaws the cluster whatever the test's end, before the service is stopped.
struct Thaw {
    ~Thaw() { freeze_postgres(false); }
};

TEST(DatabaseOutage, AFrozenPostgresqlIsNotAvailableAndTheOtherPagesAnswer) {
    std::string why = postgres_unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    DirectoryProcess directory;
    // With redirect_cache_ms=0 the request for Alice further down has to go to the database, so it
    // shows the outage and not a remembered address.
    ASSERT_TRUE(directory.start(Backend::postgres, {"--set", "database_timeout_ms=1000", "--set", "threads=2",
                                                    "--set", "redirect_cache_ms=0"}))
        << directory.output();
    int port = directory.port();
    ASSERT_TRUE(create_account(port, "Alice", "secret"));
    std::string body = link_body("registerip.html", "Alice", member_hash("secret", 'a', 'b'), 8080, "127.0.0.1");
    ASSERT_EQ(post_page(port, "registerip.html", body).answer_line, "OK");

    // Declared after directory, so it is destroyed first, and declared before the freeze, so a
    // failed ASSERT below still thaws the cluster on the way out.
    Thaw thaw;
    ASSERT_TRUE(freeze_postgres(true));
    auto asked = Clock::now();
    std::vector<std::thread> links;
    std::vector<std::string> answers(4);
    // Each thread writes its own element of a vector that keeps its size, so no lock is needed; i
    // is captured by value because the loop goes on changing it.
    for (size_t i = 0; i < answers.size(); ++i)
        links.emplace_back([&, i] { answers[i] = post_page(port, "registerip.html", body).answer_line; });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(get_page(port, "version.html?").http.body, "OK 1.05\n");
    for (std::thread& t : links) t.join();
    // If two posts are served at a time and each waits out its 1000 ms, the four need about two
    // seconds; the bound leaves room for a slow machine.
    EXPECT_LT(elapsed_ms(asked), 8000);
    for (const std::string& a : answers) EXPECT_EQ(a.rfind("The directory is not available right now.", 0), 0u) << a;
    EXPECT_EQ(post_page(port, "checkmembername.html", "membername=Bob&page=checkmembername.html").answer_line,
              "UNAVAILABLE");
    EXPECT_EQ(get_page(port, "Alice").http.status, 503);
    EXPECT_EQ(get_page(port, "healthz").http.status, 503);
    asked = Clock::now();
    EXPECT_EQ(get_page(port, "download.html").http.status, 200);
    EXPECT_LT(elapsed_ms(asked), 2000);

    ASSERT_TRUE(freeze_postgres(false));
    std::string again;
    // Recovery is polled, as its moment is not fixed: 100 failed tries with a pause of 100 ms wait
    // at least ten seconds before the test gives up.
    for (int i = 0; i < 100 && again != "OK"; ++i) {
        again = post_page(port, "registerip.html", body).answer_line;
        if (again != "OK") std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(again, "OK");
}

}  // namespace
