// The private displays of the desktop tests: two test runs that pick the same free display number
// at the same moment must not end up sharing one server.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "support/xvfb_display.h"

namespace {

TEST(XvfbDisplayTest, ANumberAnotherServerHoldsIsNotTakenForOurs) {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    XvfbDisplay first;
    int number = 40 + getpid() % 200;
    while (number < 400 && !first.start_server(number)) ++number;
    ASSERT_LT(number, 400) << "no free display number";

    // The second server finds the number taken and ends; its start says so, though the display's
    // socket (the first server's) is there.
    XvfbDisplay second;
    EXPECT_FALSE(second.start_server(number));
    EXPECT_EQ(second.server, 0);
    EXPECT_EQ(kill(first.server, 0), 0) << "the first server still runs";
}

}  // namespace
