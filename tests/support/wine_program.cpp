/*
 * Runs Windows programs through Wine as child processes and gives back their exit codes and
 * output. Programs are started by spawn, with the variables that wine_environment assembles, and
 * their output goes to a file that is read back later. ready or ready_own_prefix comes first,
 * because they make the prefix the programs run in. Server keeps the process id between start and
 * stop; -1 means there is nothing left to signal or reap.
 */
#include "support/wine_program.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace wine {

std::string build_folder() {
    if (const char* own = std::getenv("AMBRELLE_WINDOWS_BUILD"); own && *own) return own;
    return std::string(AMBRELLE_SOURCE_DIR) + "/build/windows";
}

// One prefix per Windows build folder, in the temporary folder.
static std::string prefix() {
    // The user id and a hash of the build folder go into the name, to keep users and builds on one
    // machine apart; the remainder keeps the number below 1000000007.
    std::string base = std::filesystem::temp_directory_path().string();
    return base + "/ambrelle-wine-" + std::to_string(getuid()) + "-" +
           std::to_string(std::hash<std::string>{}(build_folder()) % 1000000007u);
}

static std::vector<std::string> wine_environment(const std::vector<std::string>& extra) {
    std::vector<std::string> environment = {"WINEDEBUG=-all", "LANG=C", "WINEDLLOVERRIDES=mscoree,mshtml="};
    // A caller with a prefix of its own names it in `extra`.
    bool own_prefix = false;
    // A WINEPREFIX= in `extra` keeps the shared one out, so that the child does not get two values
    // for the name.
    for (const std::string& variable : extra) own_prefix = own_prefix || variable.rfind("WINEPREFIX=", 0) == 0;
    if (!own_prefix) environment.insert(environment.begin(), "WINEPREFIX=" + prefix());
    // The environment is built from nothing, so these are the only variables taken over from the
    // test; others, such as DISPLAY, must come in `extra`.
    for (const char* passed : {"PATH", "HOME", "TZ", "TMPDIR"})
        if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

// Returns the child's process id, or -1 when fork fails. The child makes itself the leader of a
// process group, which lets callers end it together with what it started by a kill of the negative
// id. A program that cannot be executed shows up as exit code 127, not as a failed spawn.
static pid_t spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                   const std::string& input, const std::string& output) {
    // exec wants writable strings in null-terminated arrays. They are built before the fork,
    // because another thread may hold the heap's lock at that moment and the child could then hang
    // on an allocation.
    std::vector<std::string> copies = arguments, variables = environment;
    std::vector<char*> argv, envp;
    for (auto& text : copies) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : variables) envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t child = ::fork();
    if (child != 0) return child;
    int in = ::open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
    int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::setpgid(0, 0);
    ::execvpe(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

// Blocks until the child ends. A death by signal gives -1, so it cannot be taken for an exit code
// of 0 to 255.
static int wait_for(pid_t pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

static std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Makes the prefix on its first use, under a lock, since parallel tests may ask at once.
static bool make_prefix(const std::string& path) {
    std::string lock_path = path + ".lock";
    int lock = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0) return false;
    ::flock(lock, LOCK_EX);
    // system.reg is the mark of a finished prefix. A process that had to wait for the lock looks
    // only now, finds the file made by the one before it and skips the boot.
    bool ok = std::filesystem::exists(path + "/system.reg");
    if (!ok) {
        std::string log = path + ".boot.log";
        std::vector<std::string> environment = wine_environment({"WINEPREFIX=" + path});
        pid_t boot = spawn({"wine", "wineboot", "--init"}, environment, "", log);
        ok = boot > 0 && wait_for(boot) == 0;
        // wineboot returns before the registry files are written: the server writes them as it ends.
        pid_t server = spawn({"wineserver", "--wait"}, environment, "", log + ".server");
        if (server > 0) wait_for(server);
        // Looked for only after the server has ended, since wineboot's exit code 0 does not prove
        // that the registry was written.
        ok = ok && std::filesystem::exists(path + "/system.reg");
    }
    ::flock(lock, LOCK_UN);
    ::close(lock);
    return ok;
}

bool ready(std::string* why) {
    if (const char* wanted = std::getenv("AMBRELLE_WINE_TESTS"); wanted && std::string(wanted) == "0") {
        *why = "AMBRELLE_WINE_TESTS=0: the Windows tests run in another stage";
        return false;
    }
    if (std::system("command -v wine >/dev/null 2>&1") != 0) {
        *why = "Wine is not installed (scripts/install-deps.sh windows)";
        return false;
    }
    if (!std::filesystem::exists(build_folder() + "/ambrelle.exe")) {
        *why = "no Windows build in " + build_folder() + " (bash scripts/build-windows.sh)";
        return false;
    }
    // The first start of a prefix makes it, which takes seconds: once, under a lock, for all.
    static bool made = make_prefix(prefix());
    // The result, failure included, is kept for the life of the process: later calls do not try
    // again.
    if (!made) *why = "the Wine prefix " + prefix() + " could not be made";
    return made;
}

bool ready_own_prefix(const std::string& name, std::string* own, std::string* why) {
    if (!ready(why)) return false;
    *own = prefix() + "-" + name;
    if (make_prefix(*own)) return true;
    *why = "the Wine prefix " + *own + " could not be made";
    return false;
}

int run_in_desktop(const std::string& own_prefix, const std::string& program, const std::vector<std::string>& arguments,
                   std::string* output, const std::vector<std::string>& environment) {
    // A desktop of its own inside one X window: Wine draws the frames and the taskbar with its tray
    // itself, and no window manager's answers are waited for.
    std::vector<std::string> argv = {"wine", "explorer", "/desktop=ambrelle-" + std::to_string(::getpid()) + ",1024x768",
                                     windows_path(build_folder() + "/" + program)};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables = environment;
    variables.push_back("WINEPREFIX=" + own_prefix);
    char scratch[] = "/tmp/ambrelle-wine-output-XXXXXX";
    int fd = ::mkstemp(scratch);
    if (fd < 0) return -1;
    ::close(fd);
    pid_t child = spawn(argv, wine_environment(variables), "", scratch);
    int code = child > 0 ? wait_for(child) : -1;
    if (output) *output = read_text(scratch);
    ::unlink(scratch);
    return code;
}

std::string windows_path(const std::string& linux_path) { return "Z:" + linux_path; }

int run(const std::string& program, const std::vector<std::string>& arguments, const std::string& input,
        std::string* output, const std::vector<std::string>& environment) {
    std::vector<std::string> argv = {"wine", build_folder() + "/" + program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    char scratch[] = "/tmp/ambrelle-wine-output-XXXXXX";
    int fd = ::mkstemp(scratch);
    if (fd < 0) return -1;
    ::close(fd);
    pid_t child = spawn(argv, wine_environment(environment), input, scratch);
    // A program that hangs fails the test instead of holding it (a loaded machine slows Wine a lot).
    int code = -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(240);
    while (child > 0) {
        int status = 0;
        // With WNOHANG the call returns 0 while the child runs, so the loop looks every 10 ms;
        // `code` stays -1 when the deadline passes first.
        if (::waitpid(child, &status, WNOHANG) == child) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(-child, SIGKILL);
            ::waitpid(child, nullptr, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read after a time-out too, so the test can show what the program printed before it was
    // ended.
    if (output) *output = read_text(scratch);
    ::unlink(scratch);
    return code;
}

// Ends a server the test did not stop, with its whole group; after stop the id is -1 and nothing
// is signalled.
Server::~Server() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Server::start(const e2e::Site& site, const std::string& registry, const std::vector<std::string>& arguments,
                   int timeout_ms) {
    stderr_path_ = site.folder + "/windows-stderr.txt";
    std::vector<std::string> argv = {"wine", build_folder() + "/ambrelle.exe", "--console"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // A pipe name of the test's own: parallel tests are not copies of one another.
    environment_ = {"AMBRELLE_REGISTRY=" + windows_path(registry),
                    "AMBRELLE_INSTANCE_SOCKET=ambrelle-test-" + std::to_string(::getpid()) + "-" +
                        std::to_string(reinterpret_cast<uintptr_t>(this))};
    pid_ = spawn(argv, wine_environment(environment_), "", stderr_path_);
    if (pid_ <= 0) return false;
    static const std::string marker = "at http://localhost:";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string text = stderr_text();
        if (size_t at = text.find(marker); at != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + marker.size());
            return port_ > 0;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child has been reaped, so its id may go to another process; the reset keeps stop
            // and the destructor from signalling it.
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // After a time-out pid_ is kept, so stop or the destructor still ends the program.
    return false;
}

// -1 stands for three cases: nothing running, an end by signal, or a time-out after which the
// group is killed. pid_ is not positive after any of them, so a second call returns at once.
int Server::stop(int timeout_ms) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGINT);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (std::chrono::steady_clock::now() < deadline) {
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

std::string Server::stderr_text() const { return read_text(stderr_path_); }

}  // namespace wine
