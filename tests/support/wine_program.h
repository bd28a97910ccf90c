// The Windows build run under Wine from the Linux tests: one Wine prefix for every test program of
// a run (made once, under a lock, since its first start takes seconds), the Windows test program,
// and ambrelle.exe in console mode on a site of e2e::Site.
//
//   std::string why;
//   if (!wine::ready(&why)) GTEST_SKIP() << why;
//   wine::Server server;
//   ASSERT_TRUE(server.start(site, site.folder + "/windows.reg")) << server.stderr_text();
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/e2e.h"

namespace wine {

// The folder of the Windows build: $AMBRELLE_WINDOWS_BUILD, else build/windows of the sources.
std::string build_folder();
// True when Wine and the Windows build are there and the prefix is made; else *why says what is missing.
bool ready(std::string* why);
// A Linux path as the Windows program names it (the whole file system is drive Z: under Wine).
std::string windows_path(const std::string& linux_path);
// Runs a program of the Windows build under Wine with `arguments`, standard input from the file
// `input` (or nothing); its exit code (-1 when it could not run or was ended after 4 minutes),
// its output in *output.
int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
        std::string* output, const std::vector<std::string>& environment = {});

// A prefix of the caller's own beside the shared one (for programs that show windows, whose Wine
// desktop would otherwise be shared), made once per run; its path in *prefix.
bool ready_own_prefix(const std::string& name, std::string* prefix, std::string* why);
// Runs a program of the Windows build in a Wine desktop of its own (on $DISPLAY, given in
// `environment`) in that prefix; its exit code, its output in *output.
int run_in_desktop(const std::string& prefix, const std::string& program, const std::vector<std::string>& arguments,
                   std::string* output, const std::vector<std::string>& environment);

// ambrelle.exe --console on loopback.
class Server {
public:
    Server() = default;
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
    // Starts it on the settings file `registry` (a Linux path) and waits until it serves.
    bool start(const e2e::Site& site, const std::string& registry, const std::vector<std::string>& arguments = {},
               int timeout_ms = 60000);
    // Ctrl+C (Wine turns SIGINT into the console's control event) and waits; the exit code, or -1.
    int stop(int timeout_ms = 30000);
    int port() const { return port_; }
    std::string stderr_text() const;
    // The environment by which another run of the program reaches this one (settings file, pipe).
    const std::vector<std::string>& environment() const { return environment_; }

private:
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string stderr_path_;
};

}  // namespace wine
