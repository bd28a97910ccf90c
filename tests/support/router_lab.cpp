/*
 * Builds a small home network out of kernel namespaces and runs a real miniupnpd in its router.
 * make() comes first: it writes a shell script and the nftables rules into the folder and runs the
 * script, and it sets the prefix and folder from which later commands and paths are built.
 * start_router() then forks the daemon and follows its log, and stop_router() or the destructor
 * ends it. Questions to the router go through the shell and come back as text, while InNamespace
 * moves the calling thread so that sockets it opens, as in http_exchange(), belong to the chosen
 * side.
 */
#include "support/router_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace router_lab {

// Reads the output to its end before pclose() waits, since a command blocked on a full pipe would
// never exit. Only standard output is caught, so callers that want error messages add 2>&1. `code`
// may be null; it gets -1 when the shell could not be started or did not exit normally.
static std::string command_output(const std::string& command, int* code) {
    std::string text;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        if (code) *code = -1;
        return text;
    }
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, got);
    int status = ::pclose(pipe);
    if (code) *code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return text;
}

// A file that cannot be opened reads as "", which lets start_router() poll the log before the
// child has created it.
static std::string read_whole_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The router as a home router is set up: nothing comes in that was not asked for (forward drops),
// what goes out leaves with the router's address, and miniupnpd's chains are where it puts the
// mappings. The input counter sees everything the home sends to the router itself.
static const char* router_rules = R"(table inet filter {
    counter home_to_router {
    }
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "lan0" meta l4proto { tcp, udp } counter name "home_to_router"
    }
    chain forward {
        type filter hook forward priority 0; policy drop;
        ct state established,related accept
        iifname "lan0" oifname "wan0" accept
        jump miniupnpd
    }
    chain miniupnpd {
    }
    chain prerouting {
        type nat hook prerouting priority -100; policy accept;
        jump prerouting_miniupnpd
    }
    chain postrouting {
        type nat hook postrouting priority 100; policy accept;
        jump postrouting_miniupnpd
        oifname "wan0" masquerade
    }
    chain prerouting_miniupnpd {
    }
    chain postrouting_miniupnpd {
    }
}
)";

std::string Lab::make(const std::string& folder) {
    if (::geteuid() != 0) return "making network namespaces needs root";
    int code = 0;
    command_output("command -v ip nft miniupnpd >/dev/null 2>&1", &code);
    if (code != 0) return "ip, nft or miniupnpd is missing (scripts/install-deps.sh test installs them)";
    // The process id keeps test programs apart and the counter keeps labs of one program apart:
    // the first lab of process 4321 gets the prefix "amb4321x0" and the namespace
    // "amb4321x0-home".
    static std::atomic<int> labs{0};
    prefix_ = "amb" + std::to_string(::getpid()) + "x" + std::to_string(labs++);
    folder_ = folder;
    std::string home = namespace_name("home"), router = namespace_name("router"), net = namespace_name("internet");
    // With set -e the first command that fails ends the script, and its exit status and message
    // become the error that make() returns.
    std::string script = "set -e\n"
                         "ip netns add " + home + "\nip netns add " + router + "\nip netns add " + net + "\n";
    // Set before the script runs, so that the destructor also removes the namespaces of a script
    // that failed halfway.
    made_ = true;
    // Both ends of each veth pair are created directly inside their namespaces, so the short
    // device names cannot clash with the host's or another lab's. The rules and miniupnpd's
    // configuration refer to lan0 and wan0 by name, so a rename has to be made there too.
    script += "ip link add h0 netns " + home + " type veth peer name lan0 netns " + router + "\n" +
              "ip link add wan0 netns " + router + " type veth peer name n0 netns " + net + "\n" +
              "ip -n " + home + " link set lo up\nip -n " + router + " link set lo up\nip -n " + net +
              " link set lo up\n" + "ip -n " + home + " addr add " + home_address + "/24 dev h0\n" + "ip -n " + home +
              " link set h0 up\n" + "ip -n " + home + " route add default via " + router_lan_address + "\n" +
              "ip -n " + router + " addr add " + router_lan_address + "/24 dev lan0\n" + "ip -n " + router +
              " link set lan0 up\n" + "ip -n " + router + " addr add " + router_wan_address + "/24 dev wan0\n" +
              "ip -n " + router + " link set wan0 up\n" + "ip -n " + net + " addr add " + internet_address +
              "/24 dev n0\n" + "ip -n " + net + " link set n0 up\n" + "ip netns exec " + router +
              " sysctl -qw net.ipv4.ip_forward=1\n";
    // The rules must be on disk before the script runs, because its last command loads them. The
    // path stands in single quotes there, so the folder's name must not contain one.
    std::ofstream(folder_ + "/router.nft") << router_rules;
    script += "ip netns exec " + router + " nft -f '" + folder_ + "/router.nft'\n";
    std::ofstream(folder_ + "/lab.sh") << script;
    std::string output = command_output("sh '" + folder_ + "/lab.sh' 2>&1", &code);
    if (code != 0) return "could not make the namespaces: " + output;
    return "";
}

// The daemon is ended first, since a process still inside would keep its namespace alive after the
// name is deleted. No flush is needed: the rules and the links go with the namespaces.
Lab::~Lab() {
    stop_router(false);
    if (!made_) return;
    for (const char* which : {"home", "router", "internet"})
        command_output("ip netns delete " + namespace_name(which) + " 2>/dev/null", nullptr);
}

std::string Lab::start_router(const RouterOptions& options) {
    std::string config = folder_ + "/miniupnpd.conf";
    std::ofstream(config) << "ext_ifname=wan0\nlistening_ip=lan0\nhttp_port=5555\n"
                          << "enable_natpmp=" << (options.natpmp ? "yes" : "no") << "\n"
                          << "enable_upnp=" << (options.upnp ? "yes" : "no") << "\n"
                          << "secure_mode=yes\nsystem_uptime=yes\n"
                          << "uuid=705f0414-cda3-4bb9-b549-9e297b46a1cc\n"
                          << "upnp_table_name=filter\nupnp_nat_table_name=filter\nupnp_forward_chain=miniupnpd\n"
                          << "upnp_nat_chain=prerouting_miniupnpd\nupnp_nat_postrouting_chain=postrouting_miniupnpd\n"
                          << "force_igd_desc_v1=" << (options.igd_v1 ? "yes" : "no") << "\n"
                          << (options.allowed_ports.empty()
                                  ? ""
                                  : "allow " + options.allowed_ports + " 192.168.77.0/24 1024-65535\n")
                          << "deny 0-65535 0.0.0.0/0 0-65535\n";
    std::string log = folder_ + "/miniupnpd.log";
    std::string router = namespace_name("router");
    std::string pid_file = folder_ + "/miniupnpd.pid";
    // All strings are built before the fork, so the child only makes system calls and execs. "ip
    // netns exec" replaces itself with miniupnpd, and -d keeps that in the foreground, so the
    // child's process id is the daemon's own and signals reach it directly.
    pid_t child = ::fork();
    if (child < 0) return "fork failed";
    if (child == 0) {
        int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execlp("ip", "ip", "netns", "exec", router.c_str(), "miniupnpd", "-f", config.c_str(), "-d", "-P",
                 pid_file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    router_pid_ = child;
    // With NAT-PMP on, its line is the one waited for, even if UPnP is on as well; the HTTP line
    // counts only when NAT-PMP is off.
    const char* ready = options.natpmp ? "Listening for NAT-PMP" : "HTTP listening on port";
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         std::chrono::steady_clock::now() < until;) {
        if (router_log().find(ready) != std::string::npos) return "";
        // A daemon that ended early is reaped here, and its id is forgotten so that stop_router()
        // cannot signal a number that the system may have given to another process.
        if (::waitpid(router_pid_, nullptr, WNOHANG) == router_pid_) {
            router_pid_ = -1;
            return "miniupnpd ended: " + router_log();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child may still be running after the 10 seconds. Its id is kept, so stop_router() or the
    // destructor ends it.
    return "miniupnpd did not start: " + router_log();
}

void Lab::stop_router(bool flush) {
    // The test for a positive id matters: kill() with -1 would signal every process that this
    // user, here root, may signal.
    if (router_pid_ > 0) {
        ::kill(router_pid_, SIGTERM);
        ::waitpid(router_pid_, nullptr, 0);
        router_pid_ = -1;
    }
    // What a restarted router has: its rules from the start, no mapping.
    if (flush)
        run_in("router", "nft flush chain inet filter prerouting_miniupnpd; nft flush chain inet filter miniupnpd; "
                         "nft flush chain inet filter postrouting_miniupnpd");
}

// The command is put in single quotes for the inner shell, so it must not contain any itself.
// Double quotes pass, and so do semicolons: the parts of "a; b" both run inside the namespace.
// Error messages are mixed into the returned text.
std::string Lab::run_in(const char* which, const std::string& command, int* code) const {
    return command_output("ip netns exec " + namespace_name(which) + " sh -c '" + command + "' 2>&1", code);
}

std::string Lab::router_redirects() const { return run_in("router", "nft list chain inet filter prerouting_miniupnpd"); }

long long Lab::packets_to_router() const {
    std::string text = run_in("router", "nft list counter inet filter home_to_router");
    size_t at = text.find("packets ");
    // From "packets 12 bytes 720" this skips the 8 characters of "packets " and atoll() stops at
    // the next space, giving 12. The -1 tells a counter that could not be read from one that
    // stands at 0.
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 8);
}

std::string Lab::router_log() const { return read_whole_file(folder_ + "/miniupnpd.log"); }

// The script execs, so the process that a caller starts becomes the program itself and gets the
// caller's signals. Each call overwrites the same file, so a lab has one launcher at a time.
std::string Lab::home_launcher(const std::string& program) const {
    std::string path = folder_ + "/in-home.sh";
    std::ofstream(path) << "#!/bin/sh\nexec ip netns exec " << namespace_name("home") << " '" << program
                        << "' \"$@\"\n";
    ::chmod(path.c_str(), 0700);
    return path;
}

// setns() moves only the calling thread, hence thread-self rather than the process's entry. The
// descriptor of the old namespace is kept open as the way back, so the object must be destroyed on
// the thread that made it.
InNamespace::InNamespace(const std::string& name) {
    original_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    int target = ::open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    ok_ = original_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
}

InNamespace::~InNamespace() {
    if (original_ < 0) return;
    if (ok_) ::setns(original_, CLONE_NEWNET);
    ::close(original_);
}

// The socket does not block, so the connection attempt is bounded by poll(). Connecting and
// reading each get timeout_ms, so a call with 5000 can last about 10 seconds.
std::string http_exchange(const char* address, int port, const std::string& request, int timeout_ms) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return "";
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address, &to.sin_addr);
    std::string answer;
    ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd watched{s, POLLOUT, 0};
    // Starts as a failure, and only getsockopt() can turn it into 0, so a poll() that timed out is
    // not taken for a connection.
    int error = 1;
    socklen_t length = sizeof error;
    if (::poll(&watched, 1, timeout_ms) == 1) ::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length);
    // The request has to fit into the socket's buffer in one send; a partial send counts as
    // failure and gives "". MSG_NOSIGNAL keeps a closed peer from ending the test program with
    // SIGPIPE.
    if (error == 0 && ::send(s, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        char buffer[4096];
        for (;;) {
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
            pollfd readable{s, POLLIN, 0};
            // The time left shrinks with each round, so a server that sends slowly cannot extend
            // the wait. What had arrived by then is still returned.
            if (left <= 0 || ::poll(&readable, 1, left) != 1) break;
            ssize_t got = ::recv(s, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
    ::close(s);
    return answer;
}

}  // namespace router_lab
