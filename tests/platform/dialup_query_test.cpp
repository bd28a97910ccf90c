// Which interfaces count as a dial-up connection: the rule on its own, then the real query against
// real links in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialup_query.h"

namespace {

constexpr unsigned up_link = IFF_UP | IFF_RUNNING | IFF_POINTOPOINT;

TEST(DialupRule, CountsModemLinksAndNeitherTunnelsNorLoopback) {
    struct Case {
        const char* what;
        DialupLinkFacts facts;
        bool counts;
    };
    const Case cases[] = {
        {"PPP link of a modem or PPPoE", {up_link, ARPHRD_PPP, false}, true},
        {"raw-IP link of a mobile broadband modem", {up_link, ARPHRD_NONE, true}, true},
        {"PPP link still dialling (up, not running)", {IFF_UP | IFF_POINTOPOINT, ARPHRD_PPP, false}, false},
        {"PPP link down", {IFF_RUNNING | IFF_POINTOPOINT, ARPHRD_PPP, false}, false},
        {"VPN tunnel (tun, WireGuard)", {up_link, ARPHRD_NONE, false}, false},
        {"GRE tunnel", {up_link, ARPHRD_IPGRE, false}, false},
        {"type unknown, no device", {up_link, -1, false}, false},
        {"Ethernet or Wi-Fi", {IFF_UP | IFF_RUNNING | IFF_BROADCAST, ARPHRD_ETHER, true}, false},
        {"loopback, even point-to-point", {up_link | IFF_LOOPBACK, ARPHRD_PPP, true}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(dialup_link_counts(c.facts), c.counts) << c.what;
}

// Link control inside the namespace; each helper returns an error text, empty on success.
std::string set_link_up(const char* name, bool up) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::string("socket: ") + std::strerror(errno);
    ifreq request{};
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(s, SIOCGIFFLAGS, &request) != 0) {
        error = std::string("flags of ") + name + ": " + std::strerror(errno);
    } else {
        if (up) request.ifr_flags |= IFF_UP;
        else request.ifr_flags &= ~IFF_UP;
        if (::ioctl(s, SIOCSIFFLAGS, &request) != 0) error = std::string("set ") + name + ": " + std::strerror(errno);
    }
    ::close(s);
    return error;
}

// The kernel reports a lost carrier a moment later (up to about a second): waits until the link
// no longer runs; false when it still does after 10 s.
bool wait_until_not_running(const char* name) {
    int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool stopped = false;
    for (int i = 0; i < 1000 && !stopped; ++i) {
        ifreq request{};
        std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
        stopped = ::ioctl(s, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_RUNNING);
        if (!stopped) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(s);
    return stopped;
}

// A tun device (point-to-point) held open by the test; as_ppp gives it the link type of pppd's links.
int open_tun(const char* name, bool as_ppp, std::string* error) {
    int fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("/dev/net/tun: ") + std::strerror(errno);
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (::ioctl(fd, TUNSETIFF, &request) != 0 || (as_ppp && ::ioctl(fd, TUNSETLINK, ARPHRD_PPP) != 0)) {
        *error = std::string("tun ") + name + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the namespace's thread saw: the skip reason, or each step and whether it held.
struct NamespaceRun {
    std::string skipped;
    std::vector<std::string> failures;
    int steps = 0;
};

void expect_connected(NamespaceRun* run, const char* step, int expected) {
    ++run->steps;
    int seen = dialup_connected();
    if (seen != expected) run->failures.push_back(std::string(step) + ": dialup_connected() gave " + std::to_string(seen));
}

void run_in_namespace(NamespaceRun* run) {
    // The network namespace belongs to this thread alone: the rest of the test program, and the
    // machine, never see these links.
    if (::unshare(CLONE_NEWNET) != 0) {
        run->skipped = std::string("no network namespace of our own (unshare: ") + std::strerror(errno) +
                       "; needs root or CAP_SYS_ADMIN)";
        return;
    }
    expect_connected(run, "only loopback, down", 0);
    if (std::string e = set_link_up("lo", true); !e.empty()) run->failures.push_back(e);
    expect_connected(run, "loopback up", 0);

    std::string error;
    int ppp = open_tun("ppp7", true, &error);
    if (ppp < 0) {
        run->skipped = "no tun devices here (" + error + ")";
        return;
    }
    expect_connected(run, "PPP link down", 0);
    for (int round = 0; round < 2; ++round) {
        if (std::string e = set_link_up("ppp7", true); !e.empty()) run->failures.push_back(e);
        expect_connected(run, "PPP link up", 1);
        if (std::string e = set_link_up("ppp7", false); !e.empty()) run->failures.push_back(e);
        expect_connected(run, "PPP link down again", 0);
    }
    if (std::string e = set_link_up("ppp7", true); !e.empty()) run->failures.push_back(e);
    // The link goes away with its owner, as when pppd ends.
    ::close(ppp);
    expect_connected(run, "PPP link gone", 0);

    int vpn = open_tun("tun7", false, &error);
    if (vpn < 0) {
        run->failures.push_back(error);
        return;
    }
    if (std::string e = set_link_up("tun7", true); !e.empty()) run->failures.push_back(e);
    expect_connected(run, "VPN tunnel up", 0);

    // A link that is up but has no carrier yet, as while a modem still dials: up, not running.
    int dialling = open_tun("ppp6", true, &error);
    int no_carrier = 0;
    if (std::string e = dialling < 0 ? error : set_link_up("ppp6", true); !e.empty()) {
        run->failures.push_back(e);
    } else if (::ioctl(dialling, TUNSETCARRIER, &no_carrier) != 0) {
        run->failures.push_back(std::string("carrier of ppp6: ") + std::strerror(errno));
    } else if (!wait_until_not_running("ppp6")) {
        run->failures.push_back("ppp6 still runs without its carrier");
    } else {
        expect_connected(run, "PPP link dialling, VPN tunnel up", 0);
    }
    ppp = open_tun("ppp8", true, &error);
    if (ppp < 0) {
        run->failures.push_back(error);
    } else {
        if (std::string e = set_link_up("ppp8", true); !e.empty()) run->failures.push_back(e);
        expect_connected(run, "one PPP link dialling, one connected", 1);
        ::close(ppp);
    }
    if (dialling >= 0) ::close(dialling);
    ::close(vpn);
}

TEST(DialupQuery, SeesAPointToPointLinkComeUpAndGoDown) {
    NamespaceRun run;
    std::thread(run_in_namespace, &run).join();
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    EXPECT_EQ(run.steps, 11);
    for (const std::string& failure : run.failures) ADD_FAILURE() << failure;
}

}  // namespace
