// The real desktop program on a private X display (support/xvfb_display.h), and the user's hands on
// it from outside through xdotool.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/e2e.h"

// Starts AMBRELLE_BINARY as a desktop program on the display, with the site's settings and a home of
// its own, and the variables of `more` ("NAME=value"); what it prints goes to site.folder/<name>.txt.
inline pid_t start_desktop_copy(const e2e::Site& site, const std::string& display, const std::string& name,
                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> environment = {
        "AMBRELLE_REGISTRY=" + site.registry_path, "HOME=" + site.home,
        "XDG_CONFIG_HOME=" + site.home + "/.config", "XDG_RUNTIME_DIR=" + site.home + "/run",
        "DISPLAY=" + display, "LANG=C",
    };
    environment.insert(environment.end(), more.begin(), more.end());
    for (const char* passed : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
        if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);
    std::string out = site.folder + "/" + name + ".txt";
    pid_t child = fork();
    if (child != 0) return child;
    int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> envp;
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    const char* argv[] = {AMBRELLE_BINARY, nullptr};
    execve(argv[0], const_cast<char**>(argv), envp.data());
    _exit(127);
}

// The exit code, or -1 when the copy was still running after timeout.
inline int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
}

// Runs xdotool on the display with the arguments and returns what it printed (its exit code in *code).
inline std::string run_xdotool(const std::string& display, const std::vector<std::string>& arguments, int* code) {
    int out[2];
    if (pipe(out) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        setenv("DISPLAY", display.c_str(), 1);
        std::vector<char*> argv = {const_cast<char*>("xdotool")};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp("xdotool", argv.data());
        _exit(127);
    }
    close(out[1]);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// The window whose title is `title`, once it shows (up to the time-out); "" when it never did.
inline std::string wait_for_window(const std::string& display, const std::string& title, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int code = 0;
        std::string found = run_xdotool(display, {"search", "--onlyvisible", "--name", "^" + title + "$"}, &code);
        if (code == 0 && !found.empty()) return found.substr(0, found.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

inline bool xdotool_installed() { return std::filesystem::exists("/usr/bin/xdotool"); }

