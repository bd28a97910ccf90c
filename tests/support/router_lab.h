// Three network namespaces as a home on the Internet looks: "home" (this computer, 192.168.77.2),
// "router" (192.168.77.1 inside, 44.1.1.1 outside, forwarding with nftables that drop whatever comes
// in unasked and masquerade what goes out, as home routers do, and Debian's miniupnpd for UPnP IGD
// and NAT-PMP) and "internet" (44.1.1.2: the directory service and a visitor). Made by the test,
// removed with the object. Needs root (ip netns); make() says why not otherwise.
#pragma once

#include <sys/types.h>

#include <string>

namespace router_lab {

inline constexpr const char* home_address = "192.168.77.2";
inline constexpr const char* router_lan_address = "192.168.77.1";
inline constexpr const char* router_wan_address = "44.1.1.1";
inline constexpr const char* internet_address = "44.1.1.2";

struct RouterOptions {
    bool natpmp = true;
    bool upnp = true;
    bool igd_v1 = false;  // describe the device as IGD v1 (no AddAnyPortMapping)
    // External ports the router lets the home map; "" refuses every mapping. (miniupnpd's NAT-PMP
    // and AddAnyPortMapping look through the ports one by one for an allowed one, so refusals are
    // tried with UPnP v1 only.)
    std::string allowed_ports = "1024-65535";
};

class Lab {
public:
    Lab() = default;
    ~Lab();
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;
    // Makes the namespaces, links and addresses, and the router's nftables rules (with a counter of
    // every datagram and connection from the home to the router itself). "" or what failed.
    std::string make(const std::string& folder);
    // Starts miniupnpd in "router" with a configuration file written here, and waits until it
    // listens. "" or what failed.
    std::string start_router(const RouterOptions& options = {});
    // Stops it (SIGTERM) and waits for it; its rules stay, as after a crash, unless `flush`.
    void stop_router(bool flush);
    // The full name of a namespace: "home", "router" or "internet".
    std::string namespace_name(const char* which) const { return prefix_ + "-" + which; }
    // A shell command run in a namespace; its standard output (and the exit code in *code).
    std::string run_in(const char* which, const std::string& command, int* code = nullptr) const;
    // The router's forwarding rules of miniupnpd (the nat chain), as nft prints them.
    std::string router_redirects() const;
    // Packets the home sent to the router itself (UDP and TCP, not the forwarded ones).
    long long packets_to_router() const;
    // miniupnpd's log so far.
    std::string router_log() const;
    // A file that runs the given program in "home" with its arguments (for e2e::Server::use_binary).
    std::string home_launcher(const std::string& program) const;

private:
    std::string prefix_;
    std::string folder_;
    pid_t router_pid_ = -1;
    bool made_ = false;
};

// Moves the calling thread into a namespace until the object goes (sockets made meanwhile stay in
// it). ok() false when setns failed.
class InNamespace {
public:
    explicit InNamespace(const std::string& name);
    ~InNamespace();
    InNamespace(const InNamespace&) = delete;
    InNamespace& operator=(const InNamespace&) = delete;
    bool ok() const { return ok_; }

private:
    int original_ = -1;
    bool ok_ = false;
};

// One HTTP exchange with address:port from the calling thread's namespace: every byte received
// until the close, or "" when no connection was made within timeout_ms.
std::string http_exchange(const char* address, int port, const std::string& request, int timeout_ms = 5000);

}  // namespace router_lab
