// The listening socket and the auto-reset events.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/auto_reset_event.h"
#include "platform/listener.h"

namespace {

TEST(ListeningSocket, PrivilegedPortIsToldApartFromABusyOne) {
    // Stays 1024, the usual limit, if the file cannot be opened.
    int first_free = 1024;
    std::ifstream("/proc/sys/net/ipv4/ip_unprivileged_port_start") >> first_free;
    if (first_free <= 1) GTEST_SKIP() << "every port is open to ordinary users here";
    // The child gives up its rights for good; the parent keeps its own.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // As an ordinary user (the tests may run as the administrator).
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        // The child reports by exit code: 0 for the expected result, 1 for another, 3 if it could
        // not change user. _exit keeps it from running the test program's own exit handlers.
        Socket s = invalid_socket;
        ::_exit(open_listening_socket(1, 5, &s) == ListenResult::needs_privilege ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Socket first = invalid_socket, second = invalid_socket;
    // Port 0 lets the system pick a free port; getsockname then tells which one, so the second
    // attempt surely collides.
    ASSERT_EQ(open_listening_socket(0, 5, &first), ListenResult::ok);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(first, reinterpret_cast<sockaddr*>(&address), &length);
    EXPECT_EQ(open_listening_socket(ntohs(address.sin_port), 5, &second), ListenResult::port_in_use);
    EXPECT_EQ(second, invalid_socket);
    socket_close(first);
}

TEST(AutoResetEvent, EachSetReleasesOneWait) {
    AutoResetEvent* event = create_event("testEvent");
    EXPECT_EQ(find_event("testEvent"), event);
    EXPECT_FALSE(event_try_wait(event));
    event_set(event);
    event_set(event);  // signals do not add up
    EXPECT_TRUE(event_wait(event, 0));
    // Two sets left one signal, and the wait before this one used it up.
    EXPECT_FALSE(event_wait(event, 20));

    std::thread setter([event] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        event_set(event);
    });
    // Succeeds in either order: a set that comes first stays pending until a wait takes it.
    EXPECT_TRUE(event_wait(event, 5000));
    setter.join();
    // Closed only after the join, since the setter thread still uses the event until then.
    close_event(event);
    EXPECT_EQ(find_event("testEvent"), nullptr);
}

}  // namespace
