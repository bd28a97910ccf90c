// The limits of the machine: the file-size limit, a disk that fills, and too few descriptors. None
// of them may end the server, tear its log or make it spin.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

namespace fs = std::filesystem;

namespace {

// Sets a limit for the program about to be started (children inherit it) and restores this
// process's own afterwards.
class ChildLimit {
public:
    ChildLimit(int resource, rlim_t soft, rlim_t hard) : resource_(resource) {
        getrlimit(resource, &saved_);
        rlimit limit{soft, hard == RLIM_SAVED_CUR ? saved_.rlim_max : hard};
        ok_ = setrlimit(resource, &limit) == 0;
    }
    ~ChildLimit() { setrlimit(resource_, &saved_); }
    bool ok() const { return ok_; }

private:
    int resource_;
    rlimit saved_{};
    bool ok_ = false;
};

// User and system CPU seconds the process has used so far.
double cpu_seconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t at = text.rfind(')');
    std::istringstream fields(text.substr(at + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stod(field);
    return ticks / double(sysconf(_SC_CLK_TCK));
}

TEST(ResourceLimits, TheFileSizeLimitFailsTheWriteInsteadOfEndingTheServer) {
    e2e::Site site;
    site.write_file("a.txt", "a\n");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    {
        // This process must not die of its own limit while it holds it. A handler, not SIG_IGN:
        // an ignored signal would stay ignored in the program it starts.
        signal(SIGXFSZ, [](int) {});
        ChildLimit limit(RLIMIT_FSIZE, 32 * 1024, RLIM_SAVED_CUR);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(server.start(site)) << server.stderr_text();
    }
    const std::string agent = "User-Agent: " + std::string(900, 'u');
    constexpr int requests = 60;  // about 60 KiB of log lines, twice the limit
    for (int i = 0; i < requests; ++i) ASSERT_EQ(e2e::get(server.port(), "/a.txt", {agent}).status, 200) << i;
    EXPECT_EQ(server.stop(), 0) << server.stderr_text();
    EXPECT_EQ(site.saved_dword("TotalHits"), requests);
    EXPECT_LE(fs::file_size(site.log_path), 32u * 1024);
}

TEST(ResourceLimits, AFullLogDiskTearsNoLineIntoTheNext) {
    e2e::Site site;
    const std::string disk = site.folder + "/small-disk";
    fs::create_directories(disk);
    if (mount("none", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a small tmpfs here";
    struct Unmount {
        std::string path;
        ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
    } unmount{disk};
    site.write_file("a.txt", "a\n");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("LogFilename", disk + "/access.log");
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();

    // Most of the disk is taken, so that a few lines fill the rest.
    {
        std::ofstream filler(disk + "/filler", std::ios::binary);
        filler << std::string(60 * 1024, 'f');
    }
    const std::string agent = "User-Agent: " + std::string(700, 'u');
    for (int i = 0; i < 12; ++i) ASSERT_EQ(e2e::get(server.port(), "/a.txt", {agent}).status, 200);
    // The lines are written a moment after the answers: the disk frees only once they met it full,
    // which is when the log holds the one page the filler left (or, on another page size, when
    // it has stopped growing for a while).
    uintmax_t size = 0;
    for (int still = 0, i = 0; still < 40 && size < 4096 && i < 400; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code error;
        uintmax_t now = fs::file_size(disk + "/access.log", error);
        still = !error && now == size && now > 0 ? still + 1 : 0;
        size = error ? 0 : now;
    }
    fs::remove(disk + "/filler");
    ASSERT_EQ(e2e::get(server.port(), "/a.txt", {"User-Agent: after-the-disk-freed"}).status, 200);
    EXPECT_EQ(server.stop(), 0);

    std::ifstream log(disk + "/access.log");
    std::string line, last;
    int torn = 0;
    while (std::getline(log, line)) {
        if (!line.empty() && line.back() != '"') ++torn;  // every whole line ends with the quoted agent
        last = line;
    }
    EXPECT_EQ(torn, 1) << "the disk should have cut one line";
    // The line after the disk freed stands alone, not glued onto the torn one.
    EXPECT_EQ(last.find("127.0.0.1 - "), 0u) << last;
    EXPECT_EQ(last.find("127.0.0.1 - ", 1), std::string::npos) << last;
    EXPECT_NE(last.find("\"after-the-disk-freed\""), std::string::npos) << last;
}

TEST(ResourceLimits, RunningOutOfDescriptorsShedsConnectionsWithoutSpinning) {
    e2e::Site site;
    site.write_file("a.txt", "a\n");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    // Set on the running program: a lower hard limit in this process could not be taken back.
    rlimit few{96, 96};
    ASSERT_EQ(prlimit(server.pid(), RLIMIT_NOFILE, &few, nullptr), 0);
    // Half-sent heads wait in the collector, each holding a descriptor, until none is left.
    // Connected without waiting: once the server accepts no more, the listen queue fills and a
    // waiting connect would take seconds.
    std::vector<int> held;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (int i = 0; i < 120; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(s, 0);
        connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        held.push_back(s);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (int s : held) send(s, "GET /a.txt HTTP/1.0\r\n", 21, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the server meet the limit
    double before = cpu_seconds(server.pid());
    std::this_thread::sleep_for(std::chrono::seconds(2));
    double used = cpu_seconds(server.pid()) - before;
    EXPECT_LT(used, 0.3) << "the server spins while it has no descriptor left";
    for (int s : held) close(s);
    // With descriptors back, ordinary clients are served again.
    bool served = false;
    for (int attempt = 0; attempt < 100 && !served; ++attempt) {
        served = e2e::get(server.port(), "/a.txt").status == 200;
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(served);
    EXPECT_EQ(server.stop(), 0);
}

TEST(ResourceLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
    e2e::Site site;
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    {
        ChildLimit limit(RLIMIT_NOFILE, 256, RLIM_SAVED_CUR);
        ASSERT_TRUE(limit.ok());
        ASSERT_TRUE(server.start(site)) << server.stderr_text();
    }
    rlimit own{};
    getrlimit(RLIMIT_NOFILE, &own);
    std::ifstream limits("/proc/" + std::to_string(server.pid()) + "/limits");
    std::string line;
    bool found = false;
    while (std::getline(limits, line)) {
        if (!line.starts_with("Max open files")) continue;
        found = true;
        std::istringstream fields(line.substr(14));
        unsigned long long soft = 0, hard = 0;
        fields >> soft >> hard;
        EXPECT_EQ(soft, hard) << line;
        EXPECT_GT(soft, 256u) << line;
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(server.stop(), 0);
}

}  // namespace
