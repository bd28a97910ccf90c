/*
 * Plays both sides of the single-instance handshake within one process: it claims the instance
 * socket, sends requests to it and checks the answers and the socket file. The suite first points
 * the socket path into a temporary folder, because that path is settled on first use. The tests
 * share this path, so each one releases its listener and leaves no socket file behind for the
 * next.
 */
#include "platform/instance_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

// Atomic, so the test body may read it whichever thread runs the callback.
std::atomic<int> last_request{0};

// Doubling tells a real answer from an echo: request 21 must come back as 42.
int answer_twice(int request, void*) {
    last_request = request;
    return request * 2;
}

class InstanceSocketTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X's within pattern itself, so folder is taken from it only afterwards.
    static void SetUpTestSuite() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ambrelle-instance-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        // The path is fixed on first use, so the whole suite shares it.
        setenv("AMBRELLE_INSTANCE_SOCKET", (folder + "/instance.socket").c_str(), 1);
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(folder); }
    static inline std::string folder;
};

TEST_F(InstanceSocketTest, SecondCopyFindsTheFirstAndIsAnswered) {
    EXPECT_EQ(std::string(instance_socket_path()), folder + "/instance.socket");
    EXPECT_FALSE(running_instance_exists());
    int answer = 0;
    EXPECT_FALSE(send_to_running_instance(1, &answer, 1000));

    InstanceListener* first = claim_instance(answer_twice, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(running_instance_exists());
    // While the first listener is held, a second claim gets null, even from the same process.
    EXPECT_EQ(claim_instance(answer_twice, nullptr), nullptr);
    ASSERT_TRUE(send_to_running_instance(21, &answer, 1000));
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(last_request.load(), 21);
    // Only the owner may reach it.
    EXPECT_EQ(std::filesystem::status(instance_socket_path()).permissions() & std::filesystem::perms::others_all,
              std::filesystem::perms::none);

    release_instance(first);
    EXPECT_FALSE(std::filesystem::exists(instance_socket_path()));
    EXPECT_FALSE(running_instance_exists());
}

TEST_F(InstanceSocketTest, StaleSocketFileIsReplaced) {
    // A copy that died left its socket file behind: bound once, nobody listening any more.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, instance_socket_path());
    // bind creates the file and would fail if the path were already taken.
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Closing a bound Unix socket does not remove its file, which is how the stale one comes
    // about.
    close(s);
    ASSERT_TRUE(std::filesystem::exists(instance_socket_path()));
    EXPECT_FALSE(running_instance_exists());

    InstanceListener* listener = claim_instance(answer_twice, nullptr);
    ASSERT_NE(listener, nullptr);
    int answer = 0;
    EXPECT_TRUE(send_to_running_instance(3, &answer, 1000));
    EXPECT_EQ(answer, 6);
    release_instance(listener);
}

}  // namespace
