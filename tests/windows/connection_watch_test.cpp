// The watch of connections whose heads are still on their way, on Winsock: new bytes are reported
// once, more bytes again, and a peer that ends its sending is reported closed.
#include "platform/listener.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/connection_io.h"
#include "platform/outgoing_connection.h"
#include "platform/threads.h"

namespace {

class ConnectionWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (int attempt = 0; attempt < 50 && listening == invalid_socket; ++attempt) {
            port = static_cast<uint16_t>(20000 + (GetCurrentProcessId() * 7 + attempt * 131) % 20000);
            if (open_listening_socket(port, 8, &listening) != ListenResult::ok) listening = invalid_socket;
        }
        ASSERT_NE(listening, invalid_socket);
        ASSERT_EQ(connect_with_timeout(0x0100007f, port, 2000, &client), ConnectResult::connected);
        ASSERT_EQ(socket_wait_readable(listening, 2000), 1);
        uint32_t peer = 0;
        served = accept_connection(listening, &peer);
        ASSERT_NE(served, invalid_socket);
        watch = open_connection_watch();
        ASSERT_NE(watch, nullptr);
        ASSERT_TRUE(connection_watch_add(watch, served));
    }
    void TearDown() override {
        if (watch) {
            connection_watch_remove(watch, served);
            close_connection_watch(watch);
        }
        socket_close(client);
        socket_close(served);
        socket_close(listening);
    }
    // The events of waits until one reports `s` (or a second passes).
    WatchEvent next_event() {
        long long deadline = monotonic_ms() + 1000;
        while (monotonic_ms() < deadline) {
            WatchEvent events[8];
            int count = connection_watch_wait(watch, events, 8, 100);
            for (int i = 0; i < count; ++i)
                if (events[i].socket == served) return events[i];
        }
        return WatchEvent{invalid_socket, false};
    }
    uint16_t port = 0;
    Socket listening = invalid_socket, client = invalid_socket, served = invalid_socket;
    ConnectionWatch* watch = nullptr;
};

TEST_F(ConnectionWatchTest, NewBytesOnceMoreBytesAgain) {
    ASSERT_EQ(socket_send_all(client, "GET / HTTP/1.0\r\n", 16), 16);
    WatchEvent first = next_event();
    EXPECT_EQ(first.socket, served);
    EXPECT_FALSE(first.closed);
    // Nothing new: no report.
    EXPECT_EQ(next_event().socket, invalid_socket);
    ASSERT_EQ(socket_send_all(client, "Host: x\r\n", 9), 9);
    WatchEvent more = next_event();
    EXPECT_EQ(more.socket, served);
    EXPECT_FALSE(more.closed);
    // The bytes are all still there for the reader.
    connection_watch_remove(watch, served);
    char head[64];
    long got = 0;
    while (got < 25 && socket_wait_readable(served, 1000) == 1) got += socket_recv(served, head + got, sizeof head - got);
    EXPECT_EQ(got, 25);
}

TEST_F(ConnectionWatchTest, TheEndOfAPeerThatSentNothingIsReported) {
    socket_shutdown_send(client);
    WatchEvent end = next_event();
    EXPECT_EQ(end.socket, served);
    EXPECT_TRUE(end.closed);
}

}  // namespace
