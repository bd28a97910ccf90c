// A private X display for tests of the real desktop windows: starts Xvfb on a free display number
// (and trayer as the tray host when it is installed) and points DISPLAY at it. Tests skip with a
// clear message when Xvfb is not installed.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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

    // Starts the display; false when it did not come up.
    bool start(bool with_tray) {
        for (int number = 40 + getpid() % 200; number < 400; ++number) {
            if (std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
            display = ":" + std::to_string(number);
            std::string screen = "1024x768x24";
            const char* args[] = {"/usr/bin/Xvfb", display.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-br", nullptr};
            server = spawn_helper("/usr/bin/Xvfb", args);
            if (server < 0) return false;
            std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
            for (int i = 0; i < 500 && !std::filesystem::exists(socket); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!std::filesystem::exists(socket)) {
                stop();
                continue;
            }
            setenv("DISPLAY", display.c_str(), 1);
            if (with_tray) start_tray_host();
            return true;
        }
        return false;
    }

    // Starts trayer as the tray host (when installed and not running yet).
    void start_tray_host() {
        if (tray > 0 || !tray_host_installed()) return;
        const char* tray_args[] = {"trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                                   "--height", "24", "--SetDockType", "true", nullptr};
        tray = spawn_helper("/usr/bin/trayer", tray_args);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }

    void stop_tray_host() {
        if (tray <= 0) return;
        kill(tray, SIGTERM);
        waitpid(tray, nullptr, 0);
        tray = 0;
    }

    void stop() {
        for (pid_t* p : {&tray, &server}) {
            if (*p <= 0) continue;
            kill(*p, SIGTERM);
            waitpid(*p, nullptr, 0);
            *p = 0;
        }
    }

    ~XvfbDisplay() { stop(); }

    std::string display;
    pid_t server = 0;
    pid_t tray = 0;
};
