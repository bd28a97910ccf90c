/*
 * Runs a private dbus-daemon and a Python tray host as child processes and talks to them in lines
 * over pipes. SessionBus::start() comes first, because the address it reads from the daemon is
 * what NotifierHost::start() needs. The host sends answers and unasked reports on the same pipe:
 * ask() returns the first line that is not a report and stores the reports, and wait_for() looks
 * through the stored lines before it reads more.
 */
#include "support/session_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "support/xvfb_display.h"

namespace {

// Starts `args` with its standard input and output on pipes of ours (its errors go nowhere when
// `quiet`); false when it could not start.
bool spawn_with_pipes(const char* const* args, pid_t* child, int* to_child, int* from_child, bool quiet = false) {
    // `in` feeds the child's standard input and `out` carries its output. O_CLOEXEC closes these
    // descriptors at the exec, while the copies made by dup2() stay open, so the child holds no
    // spare pipe end that would hide an end of file.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return false;
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return false;
    }
    *child = fork();
    if (*child == 0) {
        // Has the kernel end the child when the thread that forked it ends, so a crashed test
        // leaves no helper behind.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        dup2(in[0], 0);
        dup2(out[1], 1);
        if (quiet) {
            int nowhere = open("/dev/null", O_WRONLY);
            dup2(nowhere, 2);
        }
        execv(args[0], const_cast<char**>(args));
        // _exit() skips the destructors and exit handlers copied from the test program. A failed
        // exec is not reported by the return value; the caller sees it as an output that ends at
        // once.
        _exit(127);
    }
    close(in[0]);
    // While this copy of the writing end stayed open, reading would never find the end of the
    // child's output.
    close(out[1]);
    if (*child < 0) {
        close(in[1]);
        close(out[0]);
        return false;
    }
    if (to_child) *to_child = in[1];
    else close(in[1]);
    *from_child = out[0];
    return true;
}

// Reads one line from `fd` into *line, keeping what came after it in *buffered.
bool read_line_from(int fd, std::string* buffered, std::string* line, int timeout_ms) {
    // One deadline covers the whole line, however many pieces it comes in. If "ready\nregis"
    // arrives, the line is "ready" and "regis" waits in *buffered for the next call.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (size_t end = buffered->find('\n'); end != std::string::npos) {
            *line = buffered->substr(0, end);
            buffered->erase(0, end + 1);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd readable{fd, POLLIN, 0};
        // A time-out or an interrupted poll() goes round again, where the deadline decides.
        if (poll(&readable, 1, static_cast<int>(left.count())) <= 0) continue;
        char chunk[4096];
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0) return false;
        buffered->append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

bool SessionBus::installed() { return std::filesystem::exists("/usr/bin/dbus-daemon"); }

bool SessionBus::start(const std::string& folder) {
    std::string listen = "--address=unix:dir=" + folder;
    const char* args[] = {"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address", listen.c_str(), nullptr};
    int from_daemon = -1;
    // The daemon says what it cannot do as a user without privileges (its file limit), to no purpose.
    if (!spawn_with_pipes(args, &daemon_, nullptr, &from_daemon, true)) return false;
    std::string buffered;
    // --print-address makes the daemon write its address as one line, so having that line also
    // shows that the bus can be used.
    bool ready = read_line_from(from_daemon, &buffered, &address_, 10000);
    close(from_daemon);
    if (!ready || address_.empty()) stop();
    return daemon_ > 0;
}

void SessionBus::stop() {
    XvfbDisplay::end_helper(&daemon_);
    address_.clear();
}

bool NotifierHost::installed() {
    return std::filesystem::exists("/usr/bin/python3") &&
           std::system("/usr/bin/python3 -c 'import gi; gi.require_version(\"Gio\", \"2.0\")' 2>/dev/null") == 0;
}

bool NotifierHost::start(const std::string& bus_address) {
    std::string script = std::string(AMBRELLE_SOURCE_DIR) + "/tests/support/status_notifier_host.py";
    std::string variable = "DBUS_SESSION_BUS_ADDRESS=" + bus_address;
    // env sets the bus address for the host alone and leaves the test program's own environment as
    // it was.
    const char* args[] = {"/usr/bin/env", variable.c_str(), "/usr/bin/python3", script.c_str(), nullptr};
    // Lines left from an earlier run must not pass for the new host's "ready".
    buffered_.clear();
    reports_.clear();
    if (!spawn_with_pipes(args, &process_, &to_host_, &from_host_)) return false;
    if (wait_for("ready", 10000).empty()) {
        stop();
        return false;
    }
    return true;
}

void NotifierHost::stop() {
    // Setting both descriptors to -1 lets stop() run again, as it does in the destructor after an
    // explicit stop, without closing a number that has been reused.
    if (to_host_ >= 0) close(to_host_);
    if (from_host_ >= 0) close(from_host_);
    to_host_ = from_host_ = -1;
    XvfbDisplay::end_helper(&process_);
}

bool NotifierHost::read_line(std::string* line, int timeout_ms) {
    return from_host_ >= 0 && read_line_from(from_host_, &buffered_, line, timeout_ms);
}

// Any line without one of the two report prefixes is taken as the answer, so a new kind of report
// must be added to the test below. The 10 seconds start anew for each line read.
std::string NotifierHost::ask(const std::string& command) {
    std::string line = command + "\n";
    if (to_host_ < 0 || write(to_host_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return {};
    std::string answer;
    while (read_line(&answer, 10000)) {
        // What items did meanwhile is kept for wait_for.
        if (answer.starts_with("registered ") || answer.starts_with("gone ")) {
            reports_.push_back(answer);
            continue;
        }
        return answer;
    }
    return {};
}

// The oldest match is taken out, so one report satisfies one wait. With "registered a" and "gone
// a" stored, waiting for "gone" returns the second and leaves the first. A timeout of 0 checks
// only the stored lines.
std::string NotifierHost::wait_for(const std::string& prefix, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (auto it = reports_.begin(); it != reports_.end(); ++it) {
            if (!it->starts_with(prefix)) continue;
            std::string found = *it;
            reports_.erase(it);
            return found;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        std::string line;
        if (left.count() <= 0 || !read_line(&line, static_cast<int>(left.count()))) return {};
        reports_.push_back(line);
    }
}
