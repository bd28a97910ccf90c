// Sending files to a socket: whole files, missing ones, the announced length of a file that grew, a
// file that shrinks while it is sent, and a large file over TCP whose sends are cut short again and
// again.
#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include "platform/file_io.h"
#include "support/loopback_pair.h"
#include "support/temp_folder.h"

namespace {

// Reads everything the other end sends until it closes; `pause` runs after the first bytes.
uint64_t drain(int s, const std::function<void()>& pause) {
    char buffer[65536];
    uint64_t total = 0;
    bool paused = false;
    for (ssize_t n; (n = ::read(s, buffer, sizeof buffer)) > 0;) {
        total += static_cast<uint64_t>(n);
        if (!paused && pause) {
            pause();
            paused = true;
        }
    }
    return total;
}

TEST(SendFile, WholeFilesMissingFilesAndFilesThatShrink) {
    TempFolder folder{"ambrelle-send"};
    std::string path = folder.path() + "/f.bin";
    std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    uint64_t received = 0;
    std::thread reader([&] { received = drain(ends[1], nullptr); });
    EXPECT_EQ(send_file_to_socket(ends[0], path.c_str()), 100000u);
    EXPECT_EQ(send_file_to_socket(ends[0], (folder.path() + "/missing").c_str()), 0u);
    EXPECT_EQ(send_file_to_socket(ends[0], folder.path().c_str()), 0u);  // a folder is no file
    // A file that grew after its length was announced is sent no further than that length.
    EXPECT_EQ(send_file_to_socket(ends[0], path.c_str(), 60000), 60000u);
    ::close(ends[0]);
    reader.join();
    EXPECT_EQ(received, 160000u);
    ::close(ends[1]);

    // Cut to 50 000 bytes after the first bytes went out: the body ends there, nothing breaks.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(8 << 20, 'y');
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    int small = 4096;
    ::setsockopt(ends[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::thread slow_reader([&] {
        received = drain(ends[1], [&] { std::filesystem::resize_file(path, 50000); });
    });
    uint64_t sent = send_file_to_socket(ends[0], path.c_str());
    ::close(ends[0]);
    slow_reader.join();
    ::close(ends[1]);
    EXPECT_LT(sent, uint64_t(8 << 20));
    EXPECT_GE(sent, 50000u);
    EXPECT_EQ(received, sent);
}

// A loopback TCP connection: `server` is the accepted end, `client` the connecting one.
struct TcpPair {
    int server = -1;
    int client = -1;
    // The receive buffer is set before connecting, so that the window stays small from the start.
    explicit TcpPair(int client_receive_buffer) {
        LoopbackPair pair = connect_loopback_pair(client_receive_buffer);
        server = pair.server;
        client = pair.client;
    }
    ~TcpPair() {
        if (server >= 0) ::close(server);
        if (client >= 0) ::close(client);
    }
};

std::atomic<bool> sending{false};
std::atomic<int> interruptions{0};
void count_interruption(int) {
    if (sending) ++interruptions;
}

// Larger than every buffer on the way, read slowly, and the sender interrupted by a signal (without
// SA_RESTART) over and over while it waits for room: each interruption ends one sendfile call
// early, and the next must carry on exactly where it stopped.
TEST(SendFile, LargeFileArrivesWholeThroughInterruptedPartialSends) {
    TempFolder folder{"ambrelle-send"};
    std::string path = folder.path() + "/large.bin";
    std::string content(12 << 20, '\0');
    std::mt19937 generator(7);
    for (char& c : content) c = static_cast<char>(generator());
    std::ofstream(path, std::ios::binary) << content;

    struct sigaction handler{};
    struct sigaction previous{};
    handler.sa_handler = count_interruption;
    sigemptyset(&handler.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &handler, &previous), 0);

    TcpPair pair(64 * 1024);
    int small = 64 * 1024;
    ::setsockopt(pair.server, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    interruptions = 0;
    std::atomic<bool> done{false};
    pthread_t sender_thread{};
    std::atomic<bool> started{false};
    uint64_t sent = 0;
    std::thread sender([&] {
        sender_thread = pthread_self();
        sending = true;
        started = true;
        sent = send_file_to_socket(pair.server, path.c_str());
        sending = false;
        done = true;
        ::shutdown(pair.server, SHUT_WR);
    });
    while (!started) std::this_thread::yield();

    std::string received;
    received.reserve(content.size());
    char buffer[16 * 1024];
    for (int reads = 0;; ++reads) {
        if (reads % 16 == 0) {
            if (!done) pthread_kill(sender_thread, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        ssize_t n = ::recv(pair.client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
    }
    sender.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_GT(interruptions.load(), 10);
    EXPECT_EQ(sent, content.size());
    ASSERT_EQ(received.size(), content.size());
    auto mismatch = std::mismatch(content.begin(), content.end(), received.begin());
    EXPECT_TRUE(mismatch.first == content.end()) << "first wrong byte at " << (mismatch.first - content.begin());
}

TEST(FileStatus, FilesFoldersAndSizes) {
    TempFolder folder{"ambrelle-send"};
    std::ofstream(folder.path() + "/a.txt") << "abc";
    FileStatus status{};
    ASSERT_TRUE(file_status((folder.path() + "/a.txt").c_str(), &status));
    EXPECT_FALSE(status.is_folder);
    EXPECT_EQ(status.size, 3u);
    EXPECT_GT(status.modified, 0);
    ASSERT_TRUE(file_status(folder.path().c_str(), &status));
    EXPECT_TRUE(status.is_folder);
    EXPECT_FALSE(file_status((folder.path() + "/none").c_str(), &status));
    EXPECT_TRUE(file_is_readable((folder.path() + "/a.txt").c_str()));
    EXPECT_FALSE(file_is_readable(folder.path().c_str()));
}

}  // namespace
