/*
 * Runs the real server binary against a throw-away folder and talks to it as a client. A test
 * fills a Settings, a Site writes it out as the registry file, and a Server forks the binary with
 * an environment that points at that folder, then polls its stderr for the port it serves on.
 * Requests go out through exchange or get, plain or over TLS, and both ways end in parse_answer.
 * The Site must outlive the Server's run, since its destructor deletes the folder that the process
 * works in. Failures come back as return values, such as false, -1 or an empty Answer.
 */
#include "support/e2e.h"
#include "support/tls_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef AMBRELLE_BINARY
#error "AMBRELLE_BINARY must name the program under test"
#endif

namespace e2e {

namespace fs = std::filesystem;

// Folds the ASCII letters only and leaves other bytes as they are, whatever the locale. The length
// never changes, so an offset found in the folded copy is also right in the original text.
static std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Puts a backslash before each backslash and quote, so a\b becomes a\\b. saved_string undoes this
// when it reads the file back.
static std::string escape_registry(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// Replaces an earlier number of the same name, so a test can take default_settings and override
// single values. Numbers and texts are kept apart, and the argument's type picks the overload,
// which is why callers write 1u.
Settings& Settings::set(const std::string& name, uint32_t value) {
    for (auto& entry : dwords)
        if (entry.first == name) {
            entry.second = value;
            return *this;
        }
    dwords.emplace_back(name, value);
    return *this;
}

Settings& Settings::set(const std::string& name, const std::string& text) {
    for (auto& entry : strings)
        if (entry.first == name) {
            entry.second = text;
            return *this;
        }
    strings.emplace_back(name, text);
    return *this;
}

// Unlike set, this keeps an entry whose name is already in the list: both are written, in the
// order they were added.
Settings& Settings::add(const std::string& list, const std::string& name, const std::string& value) {
    for (auto& entry : lists)
        if (entry.first == list) {
            entry.second.emplace_back(name, value);
            return *this;
        }
    lists.push_back({list, {{name, value}}});
    return *this;
}

// The plain values must come before the lists, because each list opens a section of its own and a
// value written after it would belong to that section.
std::string Settings::registry_text() const {
    std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n";
    char line[64];
    for (const auto& [name, value] : dwords) {
        // Eight hex digits with leading zeros: port 8080 is written as dword:00001f90, which
        // saved_dword turns back into 8080.
        std::snprintf(line, sizeof line, "=dword:%08x\n", value);
        text += "\"" + escape_registry(name) + "\"" + line;
    }
    for (const auto& [name, value] : strings)
        text += "\"" + escape_registry(name) + "\"=\"" + escape_registry(value) + "\"\n";
    for (const auto& [list, entries] : lists) {
        text += "\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\" + list + "]\n";
        for (const auto& [name, value] : entries)
            text += "\"" + escape_registry(name) + "\"=\"" + escape_registry(value) + "\"\n";
    }
    return text;
}

Site::Site() {
    std::string pattern = (fs::temp_directory_path() / "ambrelle-e2e-XXXXXX").string();
    // mkdtemp replaces the six X's in the string itself, so pattern holds the real name only after
    // this call. Each Site gets a folder of its own, which lets tests run side by side.
    if (!mkdtemp(pattern.data())) std::abort();
    folder = pattern;
    // The slash at the end is needed: make_folder and set_modified append their relative path
    // directly to docroot.
    docroot = folder + "/docroot/";
    registry_path = folder + "/registry.reg";
    log_path = folder + "/access.log";
    home = folder + "/home";
    fs::create_directories(docroot);
    fs::create_directories(home + "/.config");
    fs::create_directories(home + "/.local/share");
    fs::create_directories(home + "/run");
    ::chmod((home + "/run").c_str(), 0700);
}

Site::~Site() {
    // A destructor must not throw, so errors go into this variable. The loop gives each folder its
    // rights back before the iterator steps on, and that step is what enters the folder; the other
    // order would skip an unreadable one.
    std::error_code ignored;
    // Folders a test made unreadable must not stop the clean-up.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
        if (it->is_directory(ignored)) ::chmod(it->path().c_str(), 0700);
    ::chmod(folder.c_str(), 0700);
    fs::remove_all(folder, ignored);
}

// Creates the missing parent folders, replaces a file that is already there and returns the full
// path.
std::string Site::write_folder_file(const std::string& relative, const std::string& content) const {
    fs::path path = fs::path(folder) / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the content has been
    // handed to the system before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

std::string Site::write_file(const std::string& relative, const std::string& content) const {
    return write_folder_file("docroot/" + relative, content);
}

void Site::make_folder(const std::string& relative) const { fs::create_directories(docroot + relative); }

// Sets the access time and the modification time alike, in whole seconds since 1970.
void Site::set_modified(const std::string& relative, int64_t time) const {
    struct utimbuf times {static_cast<time_t>(time), static_cast<time_t>(time)};
    ::utime((docroot + relative).c_str(), &times);
}

void Site::write_settings(const Settings& settings) const {
    std::ofstream(registry_path, std::ios::binary) << settings.registry_text();
}

// A file that is missing or can't be opened reads as an empty text, the same as an empty file.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Site::read_text(const std::string& path) const { return read_file(path); }

std::string Site::saved_registry() const { return read_text(registry_path); }

// The value text of `name` in the WebServer section, or false.
static bool find_saved_value(const std::string& registry, const std::string& name, std::string* value) {
    std::istringstream in(registry);
    std::string line;
    bool in_section = false;
    // The name is compared without regard to case and with its quotes and equals sign, so looking
    // for "Port" doesn't stop at "PortName" or "WSPort".
    std::string wanted = "\"" + lower(name) + "\"=";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Every section line sets this anew, so values under the MimeTypes subsection, for
            // example, are not taken for values of the main one.
            in_section = lower(line) == lower("[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]");
            continue;
        }
        if (in_section && lower(line).rfind(wanted, 0) == 0) {
            *value = line.substr(wanted.size());
            return true;
        }
    }
    return false;
}

// Gives -1 when the value is missing or is not a dword. The file's numbers are unsigned, so -1
// can't be mistaken for a stored one.
long long Site::saved_dword(const std::string& name) const {
    std::string value;
    if (!find_saved_value(saved_registry(), name, &value) || value.rfind("dword:", 0) != 0) return -1;
    return std::stoll(value.substr(6), nullptr, 16);
}

// The marker "<missing>" tells an absent value, or one that is not a text, from a stored empty
// text, which comes back as "".
std::string Site::saved_string(const std::string& name) const {
    std::string value;
    if (!find_saved_value(saved_registry(), name, &value) || value.size() < 2 || value[0] != '"') return "<missing>";
    std::string out;
    // Walks between the outer quotes and drops the backslash of each escaped pair. For the six
    // characters "a\\b" with their quotes, it takes a, skips one backslash, takes the second, then
    // takes b, which gives a\b.
    for (size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\' && i + 2 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

std::vector<std::string> Site::log_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(read_text(log_path));
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// True when a listening socket could take `port` on every address right now (the server listens
// on IPv6 and IPv4 at once where it can, so both are tried).
static bool port_is_free(int port) {
    // With IPV6_V6ONLY off, one bind covers both families, so a holder of the port on IPv4 is
    // noticed too. Nothing listens here, and the close gives the port back at once.
    int six = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (six >= 0) {
        int off = 0;
        ::setsockopt(six, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(uint16_t(port));
        bool free = ::bind(six, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(six);
        // Only a system without IPv6 goes on to the IPv4 try; a port in use is a final no.
        if (free || errno != EAFNOSUPPORT) return free;
    }
    int four = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(uint16_t(port));
    bool free = ::bind(four, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(four);
    return free;
}

// A port for a server that a test starts a moment later. It is taken outside the system's range of
// ephemeral ports: the clients of tests running at the same time (the soak test opens hundreds of
// thousands of connections) take their own local ports from that range, and one of them could hold
// the port just when the server binds it. A random start keeps parallel tests apart.
int free_loopback_port() {
    // These bounds stand in when the system's range can't be read. They are set again after a
    // failed scan, because fscanf may have filled in one of the two.
    int low = 32768, high = 60999;
    if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
        if (std::fscanf(range, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
        std::fclose(range);
    }
    int first = 10000, last = low - 1;  // below the ephemeral range, above the well-known ports
    // With the usual low of 32768 the choice is 10000 to 32767. A range of 1024 to 60999 leaves
    // nothing below it, so 61000 to 65535 is used; if that is too narrow as well, the last resort
    // is everything from 1024 up, ephemeral or not.
    if (last - first < 2000) first = high + 1, last = 65535;  // an unusual range: take what is above it
    if (last - first < 100) first = 1024, last = 65535;
    static std::atomic<unsigned> calls{0};
    // The process id separates test programs running at the same time, the counter separates calls
    // within one program, and the clock separates runs. Unsigned arithmetic lets the products wrap
    // harmlessly.
    unsigned seed = unsigned(::getpid()) * 2654435761u + calls++ * 40503u +
                    unsigned(std::chrono::steady_clock::now().time_since_epoch().count());
    int span = last - first + 1;
    for (int attempt = 0; attempt < 500; ++attempt) {
        // Steps through the span in large strides, so a block of neighbouring busy ports costs few
        // attempts. The remainder keeps the result between first and last.
        int port = first + int((seed + unsigned(attempt) * 7919u) % unsigned(span));
        if (port_is_free(port)) return port;
    }
    return -1;
}

// The settings most tests start from. The Site must already exist, since its document folder and
// log path are copied in; a test may then set or add more before write_settings.
Settings default_settings(const Site& site, int port) {
    Settings settings;
    settings.set("WSPort", static_cast<uint32_t>(port))
        .set("StartServerAtStartup", 1u)
        .set("LogRequests", 1u)
        .set("AddReferer", 1u)
        .set("AddUserAgent", 1u)
        .set("DocRoot", site.docroot)
        .set("LogFilename", site.log_path);
    const char* types[][2] = {{"htm", "text/html"},  {"html", "text/html"}, {"txt", "text/plain"},
                              {"gif", "image/gif"},  {"css", "text/css"},   {"jpg", "image/jpeg"},
                              {"png", "image/png"}};
    for (const auto& type : types) settings.add("MimeTypes", type[0], type[1]);
    return settings;
}

// Ends a server that a failed test left running. The wait after the kill reaps the child, so no
// zombie stays behind.
Server::~Server() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Only starts the process: true means that the fork worked, not that the binary ran or is serving.
// start_and_wait_for finds that out.
bool Server::launch(const Site& site, const std::vector<std::string>& arguments) {
    stderr_path_ = site.folder + "/stderr.txt";
    // Emptied here, not in the child, so that nothing of an earlier run is read as this run's.
    std::ofstream(stderr_path_, std::ios::trunc);
    // The child gets this list instead of the test's own environment, so the developer's settings
    // and home don't leak in. The variables passed on below are added only where they are set.
    std::vector<std::string> environment = {
        "AMBRELLE_REGISTRY=" + site.registry_path,
        "HOME=" + site.home,
        "XDG_CONFIG_HOME=" + site.home + "/.config",
        "XDG_DATA_HOME=" + site.home + "/.local/share",
        "XDG_RUNTIME_DIR=" + site.home + "/run",
        "LANG=C",
    };
    for (const char* passed : {"PATH", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS", "LSAN_OPTIONS",
                               "AMBRELLE_COUNTER_SAVE_SECONDS"})
        if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);
    std::vector<std::string> argv_text = {binary_, "--console"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    // These arrays point into the strings above, so neither argv_text nor environment may change
    // from here until execve. Both must end with a null pointer.
    std::vector<char*> argv, envp;
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);

    pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        int in = ::open("/dev/null", O_RDONLY);
        // Opened for appending, so each write lands at the end of the file that the parent has
        // just emptied.
        int err = ::open(stderr_path_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int out = ::open((site.folder + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::chdir(site.folder.c_str());
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    pid_ = child;
    return true;
}

// A false answer also reaps the child and fills in status. The caller must then forget the pid,
// since the system may give it to another process.
static bool still_running(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == 0; }

bool Server::start_and_wait_for(const Site& site, const std::vector<std::string>& arguments, const std::string& text,
                                int timeout_ms) {
    if (!launch(site, arguments)) return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < deadline) {
        // The whole output is read again on each round, and before the check for an exit, so a
        // text already printed counts even if the process has ended since.
        if (stderr_text().find(text) != std::string::npos) return true;
        int status = 0;
        if (!still_running(pid_, &status)) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // After a time-out the process is still running and pid_ is kept, so stop or the destructor
    // can end it.
    return false;
}

bool Server::start(const Site& site, const std::vector<std::string>& arguments, int timeout_ms) {
    static const std::string marker = "at http://localhost:";
    if (!start_and_wait_for(site, arguments, marker, timeout_ms)) return false;
    std::string text = stderr_text();
    port_ = std::atoi(text.c_str() + text.find(marker) + marker.size());
    return port_ > 0;
}

// Returns -1 both without a process and on a time-out. The two differ in pid_, which a time-out
// leaves set; stop relies on that.
int Server::wait_exit(int timeout_ms) {
    if (pid_ <= 0) return -1;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (still_running(pid_, &status)) {
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    // An end by signal is reported as the shell does it: SIGTERM, number 15, gives 143, and
    // SIGKILL, number 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Server::stop(int timeout_ms, int signal_number) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal_number);
    int code = wait_exit(timeout_ms);
    // A server that ignored the signal is killed here, but the result stays -1, so the test still
    // sees that it did not stop by itself.
    if (code == -1 && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    return code;
}

std::string Server::stderr_text() const {
    std::ifstream in(stderr_path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the binary once to its end through the shell, without --console. The shell splits args, so
// a caller must quote an argument that contains blanks. The output files are overwritten by the
// next run, hence their texts are returned as copies.
CommandResult run_command(const Site& site, const std::string& args, const std::string& input_file) {
    std::string command = "env -i PATH=\"$PATH\" HOME='" + site.home + "' XDG_CONFIG_HOME='" + site.home +
                          "/.config' XDG_RUNTIME_DIR='" + site.home + "/run' AMBRELLE_REGISTRY='" +
                          site.registry_path + "' '" AMBRELLE_BINARY "' " + args + " <'" + input_file + "' >'" +
                          site.folder + "/out' 2>'" + site.folder + "/err'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(site.folder + "/out"),
            read_file(site.folder + "/err")};
}

int connect_loopback(int port) {
    // Close-on-exec keeps this socket out of a server launched while the connection is open. An
    // inherited copy would hold the connection open after the test had closed its own.
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

// One send may take only part of the data, so the loop goes on from where the last one ended.
// MSG_NOSIGNAL turns a closed connection into a false result; otherwise SIGPIPE would end the test
// program.
bool send_all(int socket, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        ssize_t n = ::send(socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string read_until_close(int socket, int timeout_ms, bool* closed) {
    std::string data;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    if (closed) *closed = false;
    char buffer[65536];
    for (;;) {
        // The time left is worked out anew on each round, so timeout_ms limits the whole answer
        // and a server that trickles bytes can't stretch it. On a time-out, what has arrived is
        // returned with *closed still false.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return data;
        pollfd p{socket, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return data;
        ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A reset after the answer still ends it.
            if (closed) *closed = true;
            return data;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

// The head keeps its closing blank line and the body starts right after it. From "HTTP/1.0 404 Not
// Found" the number after the first space gives status 404. A text that doesn't start with HTTP/
// has no head and is all body.
Answer parse_answer(const std::string& raw, bool closed) {
    Answer answer;
    answer.raw = raw;
    answer.closed = closed;
    if (raw.rfind("HTTP/", 0) == 0) {
        size_t end = raw.find("\r\n\r\n");
        answer.head = end == std::string::npos ? raw : raw.substr(0, end + 4);
        answer.body = end == std::string::npos ? "" : raw.substr(end + 4);
        size_t space = raw.find(' ');
        if (space != std::string::npos) answer.status = std::atoi(raw.c_str() + space + 1);
    } else {
        answer.body = raw;
    }
    return answer;
}

std::string Answer::header(const std::string& name) const {
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);  // status line
    std::string wanted = lower(name) + ":";
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (lower(line).rfind(wanted, 0) == 0) {
            size_t start = wanted.size();
            while (start < line.size() && line[start] == ' ') ++start;
            return line.substr(start);
        }
    }
    return "<none>";
}

// Keeps the order, the spelling and any repeats as sent, so a test can compare the exact sequence.
// The blank line that ends the head has no colon and drops out.
std::vector<std::string> Answer::header_names() const {
    std::vector<std::string> names;
    std::istringstream in(head);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        size_t colon = line.find(':');
        if (colon != std::string::npos) names.push_back(line.substr(0, colon));
    }
    return names;
}

Answer exchange(int port, const std::string& request, int timeout_ms) {
    int s = connect_loopback(port);
    if (s < 0) return Answer{};
    // The result is not looked at: a server may refuse a request and close before taking all of
    // it, and its answer is still worth reading.
    send_all(s, request);
    bool closed = false;
    std::string raw = read_until_close(s, timeout_ms, &closed);
    ::close(s);
    return parse_answer(raw, closed);
}

Answer get(int port, const std::string& path, const std::vector<std::string>& headers) {
    return get(port, path, headers, Transport::plain);
}

// Both transports give the same kind of Answer, so one test can run the same checks over plain
// HTTP and TLS.
Answer exchange(int port, const std::string& request, int timeout_ms, Transport transport) {
    if (transport == Transport::plain) return exchange(port, request, timeout_ms);
    SecureExchange secure = tls_exchange(port, request, {}, timeout_ms);
    return parse_answer(secure.raw, secure.closed);
}

// Callers pass each header without its line end. The last "\r\n", added in the call below, is the
// blank line that ends the request. HTTP/1.0 is asked for because exchange reads until the server
// closes.
Answer get(int port, const std::string& path, const std::vector<std::string>& headers, Transport transport) {
    std::string request = "GET " + path + " HTTP/1.0\r\n";
    for (const std::string& header : headers) request += header + "\r\n";
    return e2e::exchange(port, request + "\r\n", 10000, transport);
}

}  // namespace e2e
