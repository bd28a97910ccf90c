// Which interfaces count as a dial-up connection: the rule on its own, then the real query against
// real links in a network namespace of the test's own.
#include <gtest/gtest.h>

#include <linux/if_tun.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dialup_query.h"
#include "support/dialup_links.h"

namespace {

using namespace dialup_links;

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
    run->skipped = enter_own_network_namespace();
    if (!run->skipped.empty()) return;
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
