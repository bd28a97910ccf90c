// Sending files to a socket: whole files, missing ones, and a file that shrinks while it is sent.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "platform/file_io.h"

namespace {

struct Folder {
    std::string path;
    Folder() {
        path = (std::filesystem::temp_directory_path() / "ambrelle-send-XXXXXX").string();
        if (!mkdtemp(path.data())) std::abort();
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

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
    Folder folder;
    std::string path = folder.path + "/f.bin";
    std::ofstream(path, std::ios::binary) << std::string(100000, 'x');
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    uint64_t received = 0;
    std::thread reader([&] { received = drain(ends[1], nullptr); });
    EXPECT_EQ(send_file_to_socket(ends[0], path.c_str()), 100000u);
    EXPECT_EQ(send_file_to_socket(ends[0], (folder.path + "/missing").c_str()), 0u);
    EXPECT_EQ(send_file_to_socket(ends[0], folder.path.c_str()), 0u);  // a folder is no file
    ::close(ends[0]);
    reader.join();
    EXPECT_EQ(received, 100000u);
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

TEST(FileStatus, FilesFoldersAndSizes) {
    Folder folder;
    std::ofstream(folder.path + "/a.txt") << "abc";
    FileStatus status{};
    ASSERT_TRUE(file_status((folder.path + "/a.txt").c_str(), &status));
    EXPECT_FALSE(status.is_folder);
    EXPECT_EQ(status.size, 3u);
    EXPECT_GT(status.modified, 0);
    ASSERT_TRUE(file_status(folder.path.c_str(), &status));
    EXPECT_TRUE(status.is_folder);
    EXPECT_FALSE(file_status((folder.path + "/none").c_str(), &status));
    EXPECT_TRUE(file_is_readable((folder.path + "/a.txt").c_str()));
    EXPECT_FALSE(file_is_readable(folder.path.c_str()));
}

}  // namespace
