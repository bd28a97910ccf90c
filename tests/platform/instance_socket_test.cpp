#include "platform/instance_socket.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "support/temp_folder.h"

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
    static void SetUpTestSuite() {
        temp = std::make_unique<TempFolder>("ambrelle-instance");
        folder = temp->path();
        // The path is fixed on first use, so the whole suite shares it.
        setenv("AMBRELLE_INSTANCE_SOCKET", (folder + "/instance.socket").c_str(), 1);
    }
    static void TearDownTestSuite() { temp.reset(); }
    static inline std::unique_ptr<TempFolder> temp;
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

// Sets an environment variable for one scope (null: unset) and puts the old value back.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    bool had_;
    std::string old_;
};

TEST_F(InstanceSocketTest, OneSocketPerSettingsFileInAFolderOnlyTheUserEnters) {
    namespace fs = std::filesystem;
    ScopedEnvironment own("AMBRELLE_INSTANCE_SOCKET", nullptr);
    std::string runtime = folder + "/run", temporary = folder + "/tmp";
    fs::create_directories(runtime);
    fs::create_directories(temporary);
    ::chmod(runtime.c_str(), 0700);
    ScopedEnvironment tmpdir("TMPDIR", temporary.c_str());
    std::string path, other, problem;
    {
        ScopedEnvironment xdg("XDG_RUNTIME_DIR", runtime.c_str());
        ASSERT_TRUE(instance_socket_path_for("/home/a/.config/ambrelle/registry.reg", &path, &problem)) << problem;
        EXPECT_TRUE(path.starts_with(runtime + "/ambrelle-")) << path;
        EXPECT_TRUE(path.ends_with(".socket")) << path;
        ASSERT_TRUE(instance_socket_path_for("/home/b/.config/ambrelle/registry.reg", &other, &problem));
        EXPECT_NE(other, path);
        ASSERT_TRUE(instance_socket_path_for("/home/a/.config/ambrelle/registry.reg", &other, &problem));
        EXPECT_EQ(other, path);
        // A runtime folder others can enter is not used.
        ::chmod(runtime.c_str(), 0755);
        ASSERT_TRUE(instance_socket_path_for("/home/a/.config/ambrelle/registry.reg", &other, &problem)) << problem;
        EXPECT_TRUE(other.starts_with(temporary + "/ambrelle-" + std::to_string(getuid()) + "/ambrelle-")) << other;
    }
    // Without a runtime folder: a folder of our own, made private, under the same name each time.
    std::string own_folder = temporary + "/ambrelle-" + std::to_string(getuid());
    fs::remove_all(own_folder);
    ASSERT_TRUE(instance_socket_path_for("a.reg", &path, &problem)) << problem;
    EXPECT_TRUE(path.starts_with(own_folder + "/ambrelle-")) << path;
    EXPECT_EQ(fs::status(own_folder).permissions() & fs::perms::mask, fs::perms::owner_all);
    // One that others made or can enter is refused, never repaired or used.
    struct Case {
        void (*prepare)(const std::string& folder, const std::string& aside);
        const char* problem;
    } cases[] = {
        {[](const std::string& f, const std::string&) { ::chmod(f.c_str(), 0711); }, "open to other users"},
        {[](const std::string& f, const std::string& aside) {
             fs::remove_all(f);
             fs::create_directories(aside);
             ::chmod(aside.c_str(), 0700);
             fs::create_directory_symlink(aside, f);
         },
         "link"},
        {[](const std::string& f, const std::string&) {
             fs::remove_all(f);
             fs::create_directories(f);
             ::chmod(f.c_str(), 0700);
             if (::chown(f.c_str(), 65534, 65534) != 0) fs::remove_all(f);
         },
         "another user"},
    };
    for (const Case& c : cases) {
        fs::remove_all(own_folder);
        fs::create_directories(own_folder);
        c.prepare(own_folder, folder + "/aside");
        if (!fs::exists(fs::symlink_status(own_folder))) continue;  // chown needs root
        EXPECT_FALSE(instance_socket_path_for("a.reg", &path, &problem)) << c.problem;
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        fs::remove_all(own_folder);
    }
}

// A listener of another user that binds at our socket's name: as root, a child binds the socket
// and then gives up root before it listens, which is the user SO_PEERCRED reports.
static pid_t listen_as_other_user(const char* path, int ready_pipe) {
    pid_t child = fork();
    if (child != 0) return child;
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path);
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || setgid(65534) != 0 ||
        setuid(65534) != 0 || listen(s, 8) != 0)
        _exit(1);
    char byte = 1;
    if (write(ready_pipe, &byte, 1) != 1) _exit(1);
    for (;;) {
        int c = accept(s, nullptr, nullptr);
        int32_t request = 0, answer = 99;
        if (c >= 0 && recv(c, &request, sizeof request, MSG_WAITALL) == sizeof request)
            send(c, &answer, sizeof answer, MSG_NOSIGNAL);
        if (c >= 0) close(c);
    }
}

TEST_F(InstanceSocketTest, AnotherUsersSocketOrALinkIsNeitherUsedNorRemoved) {
    namespace fs = std::filesystem;
    const std::string path = instance_socket_path();
    // A link in the socket's place, to a socket that answers.
    std::string target = folder + "/elsewhere.socket";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, target.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(s, 8), 0);
    fs::create_symlink(target, path);
    EXPECT_FALSE(running_instance_exists());
    EXPECT_EQ(claim_instance(answer_twice, nullptr), nullptr);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(path)));
    fs::remove(path);
    close(s);

    if (getuid() != 0) GTEST_SKIP() << "another user's listener needs root to set up";
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = listen_as_other_user(path.c_str(), ready[1]);
    ASSERT_GT(child, 0);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    // The file is ours (bound as root), the listener is not: the peer check refuses it.
    int answer = 0;
    EXPECT_FALSE(send_to_running_instance(1, &answer, 1000));
    std::string text;
    EXPECT_FALSE(send_text_to_running_instance(5 | instance_text_request, "WSPort=1", &answer, &text, 1000));
    EXPECT_FALSE(running_instance_exists());
    // Owned by that user too, the file is neither connected to nor taken over.
    ASSERT_EQ(::lchown(path.c_str(), 65534, 65534), 0);
    EXPECT_EQ(claim_instance(answer_twice, nullptr), nullptr);
    EXPECT_TRUE(fs::exists(fs::symlink_status(path)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    fs::remove(path);
}

}  // namespace
