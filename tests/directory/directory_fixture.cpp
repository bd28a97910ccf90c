/*
 * Runs the service under test as a child process and talks to it over loopback sockets. A test
 * calls start(), which picks a SQLite file or a new database in one PostgreSQL cluster shared by
 * the whole test run, then waits until the service prints its port. The client helpers send
 * requests to that port and split each reply into an answer line and keyword lines. Databases, key
 * file, output and logs lie in temporary folders, removed once the process that uses them has
 * ended. Child processes are reaped here, and a pid is set back to -1 once reaped, so that no
 * later signal can hit an unrelated process.
 */
#include "directory/directory_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/password_hash.h"

#ifndef AMBRELLE_DIRECTORY_BINARY
#error "AMBRELLE_DIRECTORY_BINARY must name the program under test"
#endif

namespace fs = std::filesystem;

const char* backend_name(Backend backend) { return backend == Backend::sqlite ? "SQLite" : "PostgreSQL"; }

// mkdtemp() replaces the X's in place, so it needs a writable, null-terminated copy of the
// pattern. The result is empty when no folder could be made.
static std::string make_temporary_folder(const char* stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + "-XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) return {};
    return buffer.data();
}

// A file that does not exist reads as an empty string. The polling loops below depend on this,
// because they look at pid files and logs that may not have been created yet.
static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// ---- The throw-away PostgreSQL cluster

namespace {

struct PostgresCluster {
    std::string bin;       // folder of initdb, postgres, createdb
    std::string folder;    // data, socket and logs
    std::string socket_dir;
    // The child's pid, or -1 when there is none. Callers test for > 0 before signalling, because
    // kill() gives zero and negative pids the meaning of whole groups of processes.
    pid_t server = -1;
    uid_t run_as = 0;      // 0: as ourselves
    gid_t run_group = 0;
    std::string failure;   // why it is not running
    std::atomic<int> next_database{0};

    ~PostgresCluster() { stop(); }

    // Runs a program of the cluster as its user; its exit status (or -1). Output into log.
    pid_t spawn(const std::vector<std::string>& argv, const std::string& log, bool wait_for_it, int* status) {
        // The return value is the pid, or -1 when fork() fails. *status is written only after a
        // wait, so callers preset it to -1 and a failed fork then reads as a failed program.
        pid_t pid = fork();
        if (pid == 0) {
            int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            // The group has to change first: once the process has given up root, setgid() would be
            // refused.
            if (run_as != 0 && (setgid(run_group) != 0 || setuid(run_as) != 0)) _exit(126);
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            // Reached only when execv() fails. _exit() ends the child without running the test
            // program's exit handlers or flushing its copied stdio buffers.
            _exit(127);
        }
        if (pid > 0 && wait_for_it) {
            int s = 0;
            waitpid(pid, &s, 0);
            *status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
        }
        return pid;
    }

    bool start() {
        // The newest version wins: with 16 and 14 both installed, 16 is used. Both programs must
        // be present, so a folder holding only client tools is passed over.
        for (const char* version : {"17", "16", "15", "14", "13"}) {
            std::string candidate = std::string("/usr/lib/postgresql/") + version + "/bin";
            if (fs::exists(candidate + "/initdb") && fs::exists(candidate + "/postgres")) {
                bin = candidate;
                break;
            }
        }
        if (bin.empty()) {
            failure = "no PostgreSQL server binaries in /usr/lib/postgresql/*/bin (install the postgresql package)";
            return false;
        }
        folder = make_temporary_folder("ambrelle-pg");
        socket_dir = folder + "/socket";
        fs::create_directories(socket_dir);
        // initdb and postgres refuse to run as root: run them as "nobody", owner of the folder.
        if (geteuid() == 0) {
            passwd* user = getpwnam("nobody");
            if (!user) {
                failure = "running as root and there is no user \"nobody\" to run PostgreSQL as";
                return false;
            }
            run_as = user->pw_uid;
            run_group = user->pw_gid;
            // Both folders were created by root, and mkdtemp() opens its folder to the owner
            // alone, so without the change of owner the server's user could not even enter it.
            for (const std::string& p : {folder, socket_dir})
                if (chown(p.c_str(), run_as, run_group) != 0) {
                    failure = "cannot hand " + p + " to nobody";
                    return false;
                }
        }
        std::string log = folder + "/initdb.log";
        int status = -1;
        // "trust" lets local clients in without a password, and the superuser made here is the
        // user that new_database() connects as.
        spawn({bin + "/initdb", "-D", folder + "/data", "-A", "trust", "-U", "directory", "--no-sync", "-E", "UTF8"},
              log, true, &status);
        if (status != 0) {
            failure = "initdb failed: " + read_file(log);
            return false;
        }
        // An empty listen_addresses turns TCP off, so 5432 only names the socket file and cannot
        // clash with another server on the machine. Durability is switched off for speed, as the
        // data is thrown away at the end.
        server = spawn({bin + "/postgres", "-D", folder + "/data", "-k", socket_dir, "-c", "listen_addresses=",
                        "-c", "fsync=off", "-c", "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                        "max_connections=200", "-p", "5432"},
                       folder + "/server.log", false, &status);
        std::string socket_file = socket_dir + "/.s.PGSQL.5432";
        // Waits at most 3000 rounds of 10 ms, about 30 s.
        for (int i = 0; i < 3000; ++i) {
            // The server's pid file ends with its state, "ready" once it accepts connections.
            std::string state = read_file(folder + "/data/postmaster.pid");
            if (fs::exists(socket_file) && state.find("ready") != std::string::npos) return true;
            int child = 0;
            // Notices a server that died while starting instead of waiting out the loop. This call
            // also reaps it, so the pid must be forgotten before stop() could signal it.
            if (waitpid(server, &child, WNOHANG) == server) {
                server = -1;
                failure = "postgres ended at start: " + read_file(folder + "/server.log");
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        failure = "postgres did not become ready: " + read_file(folder + "/server.log");
        return false;
    }

    void stop() {
        if (server > 0) {
            kill(server, SIGINT);  // fast shutdown: ends the sessions of services still running
            int status = 0;
            // The server has to be gone before its data folder is removed below.
            waitpid(server, &status, 0);
            server = -1;
        }
        if (!folder.empty()) {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
            // An empty folder name marks the cleanup as done, so the destructor may run stop()
            // again after an explicit call.
            folder.clear();
        }
    }

    // A new database; its libpq connection string, or "" on failure.
    std::string new_database() {
        // The counter makes the names distinct: directory0, directory1 and so on, which keeps the
        // data of tests sharing the cluster apart.
        std::string name = "directory" + std::to_string(next_database++);
        int status = -1;
        spawn({bin + "/createdb", "-h", socket_dir, "-p", "5432", "-U", "directory", name}, folder + "/createdb.log",
              true, &status);
        if (status != 0) return {};
        // libpq takes a host that begins with a slash as a socket directory and looks for
        // .s.PGSQL.5432 inside it.
        return "postgres:host=" + socket_dir + " port=5432 user=directory dbname=" + name;
    }
};

PostgresCluster* cluster = nullptr;
// Set even when the start fails, so a machine without PostgreSQL is probed once and later callers
// get the same stored failure text.
bool cluster_tried = false;

// The cluster starts on first use, so a run that touches only SQLite never pays for initdb. A
// failed start still returns the object; callers must look at its server and failure fields.
PostgresCluster* postgres_cluster() {
    if (!cluster_tried) {
        cluster_tried = true;
        cluster = new PostgresCluster;
        cluster->start();
    }
    return cluster;
}

// GoogleTest calls TearDown() after the tests have run. Deleting the cluster stops the server
// through its destructor, and deleting a null pointer does nothing when no test asked for
// PostgreSQL.
class ClusterEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        delete cluster;
        cluster = nullptr;
    }
};
// The initializer runs before main(), which registers the environment without any help from the
// tests. GoogleTest takes ownership of the object.
[[maybe_unused]] ::testing::Environment* const cluster_environment =
    ::testing::AddGlobalTestEnvironment(new ClusterEnvironment);

}  // namespace

// An empty string means that PostgreSQL can be used. Asking may itself start the cluster.
std::string postgres_unavailable_reason() {
    PostgresCluster* c = postgres_cluster();
    return c->server > 0 ? std::string() : c->failure;
}

// Stops or resumes the server together with its child processes, since sessions run in children
// that would go on answering if only the parent stopped. Thaw before the cluster is torn down: a
// stopped process does not act on SIGINT, and stop() would wait for it without end.
bool freeze_postgres(bool frozen) {
    PostgresCluster* c = postgres_cluster();
    if (c->server <= 0) return false;
    int signal_number = frozen ? SIGSTOP : SIGCONT;
    // The server's processes are its children: the parent's pid is the fourth field of their stat.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string stat = read_file(entry.path().string() + "/stat");
        // The command name stands in parentheses and may itself contain spaces or parentheses, so
        // the fields are counted from the last one. From "4321 (postgres) S 4300 ..." the text
        // after end + 2 is "S 4300 ...", which gives state S and parent 4300. A process that ended
        // since the listing reads as empty and is skipped.
        size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 2));
        std::string state;
        long parent = 0;
        fields >> state >> parent;
        if (parent == c->server) kill(static_cast<pid_t>(std::stol(name)), signal_number);
    }
    return kill(c->server, signal_number) == 0;
}

// ---- The service process

DirectoryProcess::DirectoryProcess() {
    folder_ = make_temporary_folder("ambrelle-directory-test");
    key_file_ = folder_ + "/service.key";
}

DirectoryProcess::~DirectoryProcess() {
    // A stop by signal lets a sanitizer build of the service finish its checks (leaks at exit), and
    // whatever a sanitizer found in the service fails the test that ran it.
    if (pid_ > 0) stop();
    // Read after stop(), because a leak report is written only as the service exits, and before
    // the folder that holds the output is removed.
    std::string text = output();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "WARNING: ThreadSanitizer",
                               "runtime error:"})
        if (text.find(report) != std::string::npos) ADD_FAILURE() << "the service reported:\n" << text;
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Shared by start() and run_command(), so a command works on the same database and key file as the
// running service.
std::vector<std::string> DirectoryProcess::base_arguments() const {
    return {AMBRELLE_DIRECTORY_BINARY, "--database", database_, "--key-file", key_file_};
}

bool DirectoryProcess::start(Backend backend, const std::vector<std::string>& arguments) {
    // The database is chosen only once. A later start() keeps it, ignoring the backend argument,
    // so a restarted service finds its earlier data.
    if (database_.empty()) {
        backend_ = backend;
        if (backend == Backend::sqlite) {
            database_ = folder_ + "/directory.sqlite";
        } else {
            PostgresCluster* c = postgres_cluster();
            if (c->server <= 0) return false;
            database_ = c->new_database();
            if (database_.empty()) return false;
        }
    }
    std::vector<std::string> argv = base_arguments();
    // Port 0 lets the kernel pick a free port, so tests running side by side do not collide. The
    // real number is read from the service's output below.
    for (const char* a : {"--listen", "127.0.0.1", "--port", "0", "--help-dir"}) argv.push_back(a);
    argv.push_back(folder_ + "/help");
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out_path = folder_ + "/output.txt";
    size_t earlier = read_file(out_path).size();  // a restart appends to the same file
    pid_ = fork();
    if (pid_ == 0) {
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(out, 1);
        dup2(out, 2);
        // Applied in the child, so the test program keeps its own limits. Only the soft limit
        // changes; the hard limit stays, which leaves the service room to raise the soft one
        // again.
        for (const auto& [resource, soft] : limits_) {
            rlimit limit{};
            if (getrlimit(resource, &limit) != 0) continue;
            limit.rlim_cur = static_cast<rlim_t>(soft);
            setrlimit(resource, &limit);
        }
        if (user_ != 0 && (setgid(group_) != 0 || setuid(user_) != 0)) _exit(126);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (pid_ < 0) return false;
    static const std::string marker = "ambrelle-directory listening on 127.0.0.1:";
    for (int i = 0; i < 3000; ++i) {
        // Only text of this run counts. If earlier runs left 300 bytes, the search begins at byte
        // 300 and cannot pick up the port of a previous start.
        std::string text = read_file(out_path).substr(earlier);
        size_t at = text.find(marker);
        // The line must be complete before the number is read; otherwise a port such as 38211
        // might be seen half-written as 382.
        if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
            port_ = std::atoi(text.c_str() + at + marker.size());
            return port_ > 0;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After about 30 s without the marker the child may still be running. pid_ stays set, so
    // stop() or the destructor ends it.
    return false;
}

// Returns the service's exit status, or -1 when it was not running, died from a signal, or
// outlasted the 15 s allowed after SIGTERM.
int DirectoryProcess::stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 1500; ++i) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught or ignored, so the blocking wait that follows is sure to end.
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return -1;
}

// Runs the program once with the given arguments and waits for it with no time limit. Standard
// output and errors both end up in *out. The limits and user that start() applies are not applied
// here.
int DirectoryProcess::run_command(const std::vector<std::string>& arguments, std::string* out) {
    std::vector<std::string> argv = base_arguments();
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string out_path = folder_ + "/command.txt";
    std::error_code ignored;
    // Removes the previous command's output, so that it cannot be taken for this one's.
    fs::remove(out_path, ignored);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *out = read_file(out_path);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string DirectoryProcess::output() const { return read_file(folder_ + "/output.txt"); }

// ---- Client side

DirectoryAnswer split_answer(const e2e::Answer& http) {
    // The first line becomes the answer line even when blank; the lines after it are keyword
    // lines, up to the first blank one. "OK\r\nA=1\r\n\r\nrest" gives "OK" and the single keyword
    // line "A=1". What follows remains available in http.body, and an empty body leaves both parts
    // empty.
    DirectoryAnswer a;
    a.http = http;
    std::vector<std::string> lines;
    std::string line;
    std::istringstream body(http.body);
    bool first = true;
    while (std::getline(body, line)) {
        // getline() removes only the newline, so the carriage return of a CRLF ending is dropped
        // here. Without this the blank line would not be recognised as empty.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            a.answer_line = line;
            first = false;
            continue;
        }
        if (line.empty()) break;
        a.keyword_lines.push_back(line);
    }
    return a;
}

DirectoryAnswer post_page(int port, const std::string& page, const std::string& body) {
    std::string request = "POST /" + page + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\nUser-Agent: Ambrelle/1.05\r\n\r\n" + body;
    return split_answer(e2e::exchange(port, request));
}

// Returns a listening socket that the caller must close, or -1 with *port left untouched. The
// address is bound with port 0, so the kernel chooses the port and getsockname() reports which
// one.
int listen_on(const char* address, int backlog, int* port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    inet_pton(AF_INET, address, &at.sin_addr);
    socklen_t length = sizeof at;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(s, backlog) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    *port = ntohs(at.sin_port);
    return s;
}

int connect_from(const char* source, int port) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (s >= 0) ::close(s);
        return -1;
    }
    return s;
}

DirectoryAnswer post_page_from(const char* source, int port, const std::string& page, const std::string& body) {
    int s = connect_from(source, port);
    // A failed connection comes back as an empty answer, so a check on the answer line fails
    // rather than the helper itself.
    if (s < 0) return {};
    e2e::send_all(s, "POST /" + page + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nUser-Agent: Ambrelle/1.05\r\n\r\n" + body);
    bool closed = false;
    std::string raw = e2e::read_until_close(s, 10000, &closed);
    ::close(s);
    return split_answer(e2e::parse_answer(raw, closed));
}

DirectoryAnswer get_page(int port, const std::string& page_and_query) {
    return split_answer(e2e::exchange(port, "GET /" + page_and_query + " HTTP/1.0\r\nUser-Agent: Ambrelle/1.05\r\n\r\n"));
}

// Encodes a space as '+' and the characters with a meaning in a form body as %XX; other bytes go
// through unchanged. "a b&c" becomes "a+b%26c".
std::string encode_field(const std::string& text) {
    std::string out;
    char code[4];
    for (unsigned char c : text) {
        if (c == ' ') {
            // A literal '+' is in the escaped set below, so it cannot be confused with an encoded
            // space.
            out += '+';
        } else if (std::strchr("#%&+=?", c) && c != 0) {
            std::snprintf(code, sizeof code, "%%%X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string link_body(const std::string& page, const std::string& member, const std::string& hash, int port,
                      const std::string& ip, int view_level) {
    // Only the hash is encoded here; page, member and ip go in as given, so a caller must encode
    // any special characters in them beforehand.
    return "membername=" + member + "&password=" + encode_field(hash) + "&port=" + std::to_string(port) +
           "&version=1.05&page=" + page + "&ip=" + ip + "&viewlevel=" + std::to_string(view_level);
}

// The salt is passed as two raw bytes, so a test can fix it and get the same hash each time.
std::string member_hash(const std::string& password, unsigned char salt0, unsigned char salt1) {
    unsigned char salt[2] = {salt0, salt1};
    CryptWork work;
    return des_crypt(password.c_str(), salt, &work);
}

bool create_account(int port, const std::string& name, const std::string& password) {
    DirectoryAnswer a = post_page(port, "createmember.html",
                                  "membername=" + encode_field(name) + "&password=" + encode_field(password) +
                                      "&challenge=1&response=" + encode_field("Rex") +
                                      "&page=createmember.html&page=createmember.html");
    // rfind() with position 0 matches only at the start: "OK 1.05" counts as success, "Not OK"
    // does not. An empty answer counts as failure.
    return a.answer_line.rfind("OK", 0) == 0;
}
