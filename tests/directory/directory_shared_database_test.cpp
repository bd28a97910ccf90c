// Two service processes on one PostgreSQL database, as behind a load balancer: they hold one set
// of limits, and a link made through one redirects through the other within a second.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "directory/directory_fixture.h"

namespace {

TEST(SharedDatabase, TwoProcessesHoldOneSetOfLimitsAndOneDirectory) {
    std::string why = postgres_unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> limits = {"--set", "failed_link_limit=3", "--set", "create_limit=2", "--set",
                                             "test_limit=0"};
    DirectoryProcess one, two;
    ASSERT_TRUE(one.start(Backend::postgres, limits)) << one.output();
    two.share_database_of(one);
    ASSERT_TRUE(two.start(Backend::postgres, limits)) << two.output();

    // Account creations from one address: two in all, whichever process takes them.
    EXPECT_TRUE(create_account(one.port(), "Alice", "secret"));
    EXPECT_TRUE(create_account(two.port(), "Bob", "secret"));
    EXPECT_FALSE(create_account(one.port(), "Carol", "secret"));
    EXPECT_FALSE(create_account(two.port(), "Carol", "secret"));

    auto link = [](int port, const std::string& password) {
        return post_page(port, "registerip.html",
                         link_body("registerip.html", "Alice", member_hash(password, 'a', 'b'), 8123, "127.0.0.1"))
            .answer_line;
    };
    EXPECT_NE(link(one.port(), "guess1"), "OK");
    EXPECT_NE(link(two.port(), "guess2"), "OK");
    EXPECT_NE(link(one.port(), "guess3"), "OK");
    EXPECT_EQ(link(two.port(), "secret").rfind("Too many failed attempts for this member", 0), 0u);

    // Bob links through one; the other, which has just found him offline, redirects to him within a
    // second (the life of its look-up cache).
    ASSERT_EQ(get_page(two.port(), "Bob").http.status, 200);
    ASSERT_EQ(post_page(one.port(), "registerip.html",
                        link_body("registerip.html", "Bob", member_hash("secret", 'x', 'y'), 8124, "127.0.0.1"))
                  .answer_line,
              "OK");
    auto linked = std::chrono::steady_clock::now();
    std::string location;
    while (location != "http://127.0.0.1:8124/" && std::chrono::steady_clock::now() - linked < std::chrono::seconds(5)) {
        location = get_page(two.port(), "Bob").http.header("Location");
        if (location != "http://127.0.0.1:8124/") std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(location, "http://127.0.0.1:8124/");
    EXPECT_LT(std::chrono::steady_clock::now() - linked, std::chrono::milliseconds(2000));
}

}  // namespace
