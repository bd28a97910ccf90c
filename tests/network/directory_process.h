// The real ambrelle-directory for the client's tests: on 127.0.0.1, a free port and a SQLite database
// in a folder of the test's, stopped with SIGTERM when the object goes.
//
//   DirectoryService directory;
//   ASSERT_TRUE(directory.start(folder, {"--set", "expiry_seconds=3"}));
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb_display.h"

class DirectoryService {
public:
    // Waits up to 15 s for the port the service bound; false when it ended or did not say.
    bool start(const std::string& folder, const std::vector<std::string>& extra = {}) {
        std::string port_file = folder + "/directory.port";
        std::string database = folder + "/directory.sqlite";
        std::string help = std::string(AMBRELLE_SOURCE_DIR) + "/resources/help";
        std::vector<std::string> words = {"--listen", "127.0.0.1", "--port",      "0",       "--database",
                                          database,   "--port-file", port_file, "--help-dir", help};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<const char*> args{AMBRELLE_DIRECTORY_BINARY};
        for (const std::string& word : words) args.push_back(word.c_str());
        args.push_back(nullptr);
        pid_ = spawn_helper(AMBRELLE_DIRECTORY_BINARY, args.data());
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             std::chrono::steady_clock::now() < until;) {
            std::ifstream in(port_file);
            if (in >> port_ && port_ > 0) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~DirectoryService() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};
