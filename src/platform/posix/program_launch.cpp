#include "platform/program_launch.h"

#include "platform/posix/spawn_signals.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

// Children are reaped by a small thread each, so none is left a zombie while the program runs on.
static void reap_later(pid_t child) {
    std::thread([child] {
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

static pid_t spawn(const char* program, const char* const* arguments) {
    if (!program || !*program) return -1;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const char* const* a = arguments; a && *a; ++a) argv.push_back(const_cast<char*>(*a));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A process group of its own: a terminal's Ctrl+C meant for us does not end the user's browser.
    short flags = POSIX_SPAWN_SETPGROUP;
    reset_spawned_signals(&attributes, &flags);
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t child = -1;
    int failed = posix_spawnp(&child, program, nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    return failed ? -1 : child;
}

bool launch_program(const char* program, const char* const* arguments) {
    pid_t child = spawn(program, arguments);
    if (child < 0) return false;
    reap_later(child);
    return true;
}

const char* desktop_opener() {
    const char* opener = std::getenv("AMBRELLE_OPENER");
    return opener && *opener ? opener : "xdg-open";
}

bool open_with_desktop(const char* target, int wait_ms) {
    const char* arguments[] = {target, nullptr};
    pid_t child = spawn(desktop_opener(), arguments);
    if (child < 0) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        int status = 0;
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (done < 0 && errno != EINTR) return false;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Some openers stay until the program they started ends: still running counts as opened.
    reap_later(child);
    return true;
}

const char* plain_text_viewer() { return nullptr; }
