// A client that goes away in the middle of a body must cost that one request, not the server.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/e2e.h"

namespace {

// A browser whose user clicks on while a large file comes in.
TEST(EarlyClose, ClientLeavingInTheMiddleOfABodyDoesNotStopTheServer) {
    e2e::Site site;
    const std::string big(4 << 20, 'b');
    site.write_file("big.txt", big);
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    for (int i = 0; i < 20; ++i) {
        int s = e2e::connect_loopback(server.port());
        ASSERT_GE(s, 0) << "the server is gone after " << i << " clients left early";
        ASSERT_TRUE(e2e::send_all(s, "GET /big.txt HTTP/1.0\r\n\r\n"));
        char some[1024];
        ASSERT_GT(recv(s, some, sizeof some, 0), 0);
        close(s);  // with most of the body still unsent
    }
    e2e::Answer answer = e2e::get(server.port(), "/big.txt");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body.size(), big.size());
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
}

}  // namespace
