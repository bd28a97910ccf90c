// A private X display for tests of the real desktop windows: starts Xvfb on a free display number
// (and trayer as the tray host when it is installed) and points DISPLAY at it. Tests skip with a
// clear message when Xvfb is not installed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/tray_manager_wait.h"

extern char** environ;

// Starts a helper that ends with the test program, however the test program ends.
inline pid_t spawn_helper(const char* path, const char* const* args) {
    pid_t child = fork();
    if (child != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    execv(path, const_cast<char**>(args));
    _exit(127);
}

class XvfbDisplay {
public:
    static bool installed() { return std::filesystem::exists("/usr/bin/Xvfb"); }
    static bool tray_host_installed() { return std::filesystem::exists("/usr/bin/trayer"); }

    // The screen's width, height and depth, as Xvfb takes them.
    std::string screen = "1024x768x24";

    // Starts the display; false when it did not come up.
    bool start(bool with_tray) {
        for (int number = 40 + getpid() % 200; number < 400; ++number) {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
            if (!start_server(number)) continue;
            display = ":" + std::to_string(number);
            setenv("DISPLAY", display.c_str(), 1);
            if (with_tray) start_tray_host();
            return true;
        }
        return false;
    }

    // Starts Xvfb on the display number and waits until it is ready for clients. Another test run
    // that picked the same free number a moment earlier takes it, and this server then ends at
    // once; the display's socket is no sign of success, since it may be the other server's. The
    // server's own word is: it writes its number to -displayfd once it accepts clients.
    bool start_server(int number) {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return false;
        std::string name = ":" + std::to_string(number), fd = std::to_string(ready[1]);
        const char* args[] = {"/usr/bin/Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
                              "-nolisten", "tcp", "-br", nullptr};
        pid_t child = fork();
        if (child == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            fcntl(ready[1], F_SETFD, 0);  // the server inherits the write end, in this process alone
            execv(args[0], const_cast<char**>(args));
            _exit(127);
        }
        close(ready[1]);
        if (child < 0) {
            close(ready[0]);
            return false;
        }
        server = child;
        std::string written;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (written.find('\n') == std::string::npos) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd wait{ready[0], POLLIN, 0};
            if (left.count() <= 0) break;
            int polled = poll(&wait, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR) continue;
            if (polled <= 0) break;
            char buffer[16];
            ssize_t got = read(ready[0], buffer, sizeof buffer);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;  // the server ended without a word
            written.append(buffer, static_cast<size_t>(got));
        }
        close(ready[0]);
        if (written == std::to_string(number) + "\n") return true;
        stop();
        return false;
    }

    // Starts trayer as the tray host (when installed and not running yet) and waits until it has
    // taken the tray's selection, so that a program started next finds the tray.
    void start_tray_host() {
        if (tray > 0 || !tray_host_installed()) return;
        const char* tray_args[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                   "--height", "24", "--SetDockType", "true", nullptr};
        TrayManagerWait manager(display);
        tray = spawn_helper("/usr/bin/trayer", tray_args);
        manager.wait(10000);
    }

    void stop_tray_host() { end_helper(&tray); }

    void stop() {
        end_helper(&tray);
        end_helper(&server);
    }

    // SIGTERM, and SIGKILL when the helper has not ended 3 s later: a test program that ends must
    // never wait for ever on a display that no longer answers.
    static void end_helper(pid_t* helper) {
        if (*helper <= 0) return;
        kill(*helper, SIGTERM);
        bool ended = false;
        for (int waited = 0; waited < 3000 && !ended; waited += 10) {
            ended = waitpid(*helper, nullptr, WNOHANG) == *helper;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            kill(*helper, SIGKILL);
            waitpid(*helper, nullptr, 0);
        }
        *helper = 0;
    }

    ~XvfbDisplay() { stop(); }

    std::string display;
    pid_t server = 0;
    pid_t tray = 0;
};
