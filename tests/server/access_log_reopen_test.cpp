// The access log stays open between lines, yet it must behave as if it were opened for every line:
// whatever another program does to the file between two requests, the next line lands in the file
// that the path names now.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/server_config.h"
#include "server/access_log.h"
#include "support/temp_folder.h"

namespace {

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int line_count(const std::string& path) {
    std::string text = read_all(path);
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class AccessLogFollowsItsPath : public ::testing::Test {
protected:
    void SetUp() override { use(folder + "/access.log"); }
    void TearDown() override {
        use(folder + "/gone/access.log");  // lets go of the open file before its folder goes
        log("/release");
    }
    void use(const std::string& path) {
        std::snprintf(server_config.LogFilename, sizeof server_config.LogFilename, "%s", path.c_str());
    }
    void log(const char* uri) {
        std::string line = std::string("GET ") + uri + " HTTP/1.0";
        RequestRecord record{};
        record.peer_address = 0x0100007f;
        record.remote_host = "127.0.0.1";
        record.request_line = line.c_str();
        record.uri = uri;
        record.status = 200;
        record.bytes_sent = 10;
        record.content_type = "text/html";
        record.user = record.user_agent = record.referer = "";
        append_log_line(&record);
    }
    TempFolder temp{"ambrelle-log"};
    const std::string& folder = temp.path();
};

TEST_F(AccessLogFollowsItsPath, MovedDeletedReplacedOrRenamedLogs) {
    const std::string path = folder + "/access.log";
    log("/1");
    ASSERT_EQ(line_count(path), 1);

    // Moved away (log rotation): the next line starts a new file; the moved one keeps its line.
    std::filesystem::rename(path, folder + "/access.log.1");
    log("/2");
    EXPECT_EQ(line_count(path), 1);
    EXPECT_NE(read_all(path).find("GET /2 "), std::string::npos);
    EXPECT_EQ(line_count(folder + "/access.log.1"), 1);

    // Deleted: created anew.
    std::filesystem::remove(path);
    log("/3");
    EXPECT_EQ(line_count(path), 1);

    // Replaced by another file under the same name: the line goes into the replacement.
    std::ofstream(folder + "/other.log") << "kept\n";
    std::filesystem::rename(folder + "/other.log", path);
    log("/4");
    EXPECT_EQ(read_all(path).substr(0, 5), "kept\n");
    EXPECT_EQ(line_count(path), 2);

    // Another LogFilename: the new file gets the line, the old one nothing more.
    use(folder + "/second.log");
    log("/5");
    EXPECT_EQ(line_count(folder + "/second.log"), 1);
    EXPECT_EQ(line_count(path), 2);

    // A folder that does not exist: the line is lost quietly, and logging goes on afterwards.
    use(folder + "/missing/access.log");
    log("/6");
    EXPECT_FALSE(std::filesystem::exists(folder + "/missing"));
    use(path);
    log("/7");
    EXPECT_EQ(line_count(path), 3);
    EXPECT_NE(read_all(path).find("GET /7 "), std::string::npos);
}

// The file size limit cuts the first write short; the next write past it raises SIGXFSZ, whose
// handler lifts the limit again, so that the retry on a freshly opened file can succeed. What reaches
// the file must be the line exactly once, not its head followed by the whole line again.
void lift_file_size_limit(int) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_FSIZE, &limit);
}

TEST_F(AccessLogFollowsItsPath, AWriteCutShortIsCompletedNotRepeated) {
    const std::string path = folder + "/access.log";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct sigaction action{};
        action.sa_handler = lift_file_size_limit;
        sigaction(SIGXFSZ, &action, nullptr);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 20;
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
        log("/cut-short");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    std::string text = read_all(path);
    EXPECT_GT(text.size(), 20u);
    EXPECT_EQ(text.find("127.0.0.1 - "), 0u);
    EXPECT_EQ(text.find("127.0.0.1 - ", 1), std::string::npos) << text;
    EXPECT_EQ(line_count(path), 1);
    EXPECT_NE(text.find("\"GET /cut-short HTTP/1.0\" 200 10\n"), std::string::npos) << text;
}

}  // namespace
