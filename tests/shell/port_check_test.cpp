/*
 * Tests two checks of a webserver port: whether something already answers on it, and whether this
 * user may bind it. Both return 0 to go back and change the port and 1 to go on. The headless
 * message boxes take queued answers in order and record what was shown, so answers are queued
 * before the calls that ask and the record is read after them.
 */
#include "shell/port_check.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/port_probe.h"
#include "support/e2e.h"
#include "ui/headless_backend.h"

namespace {

TEST(PortCheck, SomethingAnsweringOnThePortBringsTheQuestion) {
    use_headless_backend();
    int listening = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, so bind picks a free one and getsockname has to read it back before the
    // test knows which port is busy.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 4), 0);
    socklen_t length = sizeof address;
    getsockname(listening, reinterpret_cast<sockaddr*>(&address), &length);
    int busy = ntohs(address.sin_port);

    answer_message_boxes({IDYES, IDNO});
    EXPECT_EQ(check_webserver_port(nullptr, busy), 0);  // Yes: go back
    EXPECT_EQ(check_webserver_port(nullptr, busy), 1);  // No: go on
    close(listening);
    EXPECT_EQ(check_webserver_port(nullptr, e2e::free_loopback_port()), 1);  // refused: free
    auto boxes = shown_message_boxes();
    // Three calls but two boxes: the refused port returned 1 without asking.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "You may have another program running that is using port " + std::to_string(busy) +
                                 ".\n\nDo you want to go back and change the \"Webserver Port\" option?");
    EXPECT_EQ(boxes[0].title, "Set Webserver Options");
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONWARNING);
}

TEST(PortCheck, APortThisUserMayNotUseIsSaidFirst) {
    use_headless_backend();
    answer_message_boxes({IDYES, IDNO});
    EXPECT_EQ(check_port_rights(nullptr, 80, 1024), 0);
    EXPECT_EQ(check_port_rights(nullptr, 80, 1024), 1);
    // The limit is itself the first allowed port: 80 is below 1024 and asks, while 1024 passes
    // without a box.
    EXPECT_EQ(check_port_rights(nullptr, 1024, 1024), 1);
    EXPECT_EQ(check_port_rights(nullptr, 80, 0), 1);  // the program may bind every port
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "Port 80 needs administrator rights: programs of this user may only use ports from 1024 on, so the "
              "webserver will not start on it.\n\nDo you want to go back and change the \"Webserver Port\" option?");
    // Root, or a program given the capability, may bind every port; anyone else starts at the setting.
    int first = first_unprivileged_port();
    if (geteuid() != 0) {
        EXPECT_GT(first, 0);
    }
    EXPECT_GE(first, 0);
}

}  // namespace
