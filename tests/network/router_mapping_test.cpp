// The server's port on the home router, end to end: the real program in a "home" namespace behind a
// "router" namespace running miniupnpd (UPnP IGD and NAT-PMP) with a home router's nftables rules,
// and the real directory service and a visitor in an "internet" namespace.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/password_hash.h"
#include "support/e2e.h"
#include "support/router_lab.h"

namespace {

using namespace router_lab;

constexpr int server_port = 8080;
constexpr int directory_port = 8000;

// Polls `done` every 50 ms for up to timeout_ms; whether it came true.
bool eventually(const std::function<bool()>& done, int timeout_ms = 15000) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
         std::chrono::steady_clock::now() < until;) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

std::string post(const std::string& page, const std::string& body) {
    return "POST /" + page + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The first line of an answer's body.
std::string answer_line(const std::string& raw) {
    size_t start = raw.find("\r\n\r\n");
    if (start == std::string::npos) return "";
    std::string body = raw.substr(start + 4);
    return body.substr(0, body.find('\n'));
}

class RouterMappingTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why = lab.make(site.folder);
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(start_directory());
        program.use_binary(lab.home_launcher(AMBRELLE_BINARY));
        site.write_file("index.html", "<p>Bob's home page</p>");
    }
    void TearDown() override {
        program.stop();
        if (directory_pid > 0) {
            ::kill(directory_pid, SIGTERM);
            ::waitpid(directory_pid, nullptr, 0);
        }
    }

    bool start_directory() {
        std::string database = site.folder + "/directory.sqlite", port_file = site.folder + "/directory.port";
        std::string net = lab.namespace_name("internet"), port = std::to_string(directory_port);
        directory_pid = ::fork();
        if (directory_pid == 0) {
            ::execlp("ip", "ip", "netns", "exec", net.c_str(), AMBRELLE_DIRECTORY_BINARY, "--listen", "0.0.0.0",
                     "--port", port.c_str(), "--database", database.c_str(), "--port-file", port_file.c_str(),
                     "--set", "create_limit=0", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return eventually([&] {
            std::ifstream in(port_file);
            int bound = 0;
            return static_cast<bool>(in >> bound) && bound == directory_port;
        });
    }

    // The member account, made from the home through the router as the program would.
    void create_member() {
        InNamespace home(lab.namespace_name("home"));
        ASSERT_TRUE(home.ok());
        std::string raw = http_exchange(internet_address, directory_port,
                                        post("createmember.html", "membername=bob&password=secret&challenge=1&"
                                                                  "response=Rex&page=createmember.html&page=createmember.html"));
        ASSERT_EQ(answer_line(raw).rfind("OK", 0), 0u) << raw;
    }

    e2e::Settings settings(uint32_t map_router_port, bool link_at_start) {
        CryptWork work;
        std::string hash = des_crypt("secret", reinterpret_cast<const unsigned char*>("ab"), &work);
        return e2e::default_settings(site, server_port)
            .set("ServiceHost", internet_address)
            .set("ServicePort", static_cast<uint32_t>(directory_port))
            .set("Membername", "bob")
            .set("Password", hash)
            .set("CheckinAtStartup", link_at_start ? 1u : 0u)
            .set("CheckoutAtExit", 1u)
            .set("MapRouterPort", map_router_port);
    }

    bool wait_for_stderr(const std::string& text, int timeout_ms = 15000) {
        return eventually([&] { return program.stderr_text().find(text) != std::string::npos; }, timeout_ms);
    }

    // The visitor's request, from the internet: the raw answer, "" when nothing came through.
    std::string visit(const char* address, int port, const std::string& path, int timeout_ms = 3000) {
        InNamespace internet(lab.namespace_name("internet"));
        if (!internet.ok()) return "not in the internet namespace";
        return http_exchange(address, port, "GET " + path + " HTTP/1.0\r\n\r\n", timeout_ms);
    }

    std::string linked_text() { return "Ambrelle network: You are now linked to the Ambrelle Network!"; }
    std::string mapping_rule() { return std::string("dnat ip to ") + home_address + ":" + std::to_string(server_port); }

    e2e::Site site;
    Lab lab;
    e2e::Server program;
    pid_t directory_pid = -1;
};

// The whole walk with the default setting: unlinked, nothing is asked of the router and nobody gets
// in; linked, the router forwards the port, the directory's firewall test passes and the visitor is
// served through the public address; at the end the mapping goes and the visitor is shut out again.
TEST_F(RouterMappingTest, TheLinkOpensTheRouterAndTheEndClosesIt) {
    ASSERT_EQ(lab.start_router(), "");
    create_member();
    long long before = lab.packets_to_router();

    site.write_settings(settings(1, false));
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    EXPECT_EQ(visit(router_wan_address, server_port, "/", 1000), "");
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(lab.packets_to_router(), before) << "the program spoke to the router while not linked";
    EXPECT_EQ(lab.router_redirects().find("dnat"), std::string::npos);

    site.write_settings(settings(1, true));
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text() << lab.router_log();
    EXPECT_NE(program.stderr_text().find(std::string("Ambrelle Router: port 8080 open at ") + router_wan_address),
              std::string::npos)
        << program.stderr_text();
    EXPECT_NE(lab.router_redirects().find(mapping_rule()), std::string::npos) << lab.router_redirects();
    // No firewall note: the computer told the service the address the service saw.
    EXPECT_EQ(program.stderr_text().find("[Firewall Found!]"), std::string::npos) << program.stderr_text();

    {
        InNamespace home(lab.namespace_name("home"));
        ASSERT_TRUE(home.ok());
        std::string raw = http_exchange(internet_address, directory_port,
                                        post("testserver.html", std::string("ip=") + home_address +
                                                                    "&port=8080&page=testserver.html"),
                                        15000);
        EXPECT_EQ(answer_line(raw).rfind("OK", 0), 0u) << raw;
    }
    std::string redirect = visit(internet_address, directory_port, "/bob");
    std::string location = std::string("Location: http://") + router_wan_address + ":8080/";
    ASSERT_NE(redirect.find(location), std::string::npos) << redirect;
    std::string page = visit(router_wan_address, server_port, "/");
    EXPECT_NE(page.find("Bob's home page"), std::string::npos) << page;

    EXPECT_EQ(program.stop(), 0);
    EXPECT_NE(program.stderr_text().find("Ambrelle network: You are not linked"), std::string::npos)
        << program.stderr_text();
    EXPECT_EQ(lab.router_redirects().find("dnat"), std::string::npos) << lab.router_redirects();
    EXPECT_EQ(visit(router_wan_address, server_port, "/", 1000), "");
}

// With the setting at 0 the link goes out as before and not one packet goes to the router.
TEST_F(RouterMappingTest, NothingGoesToTheRouterWhenTheSettingSaysNever) {
    ASSERT_EQ(lab.start_router(), "");
    create_member();
    long long before = lab.packets_to_router();
    site.write_settings(settings(0, true));
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text();
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(lab.packets_to_router(), before);
    EXPECT_EQ(program.stderr_text().find("Ambrelle Router:"), std::string::npos) << program.stderr_text();
}

// With the setting at 2 the port is open while the server runs, linked or not. A router that
// restarts forgets its mappings: the watcher's next pass takes the port again, and when the router
// now gives another external port, the link is renewed with it so the public address follows.
TEST_F(RouterMappingTest, ARestartedRouterIsAskedAgainAndTheLinkFollows) {
    ASSERT_EQ(lab.start_router(), "");
    create_member();
    site.write_settings(settings(2, false));
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    ASSERT_TRUE(eventually([&] { return lab.router_redirects().find(mapping_rule()) != std::string::npos; }))
        << lab.router_redirects() << program.stderr_text();
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(lab.router_redirects().find("dnat"), std::string::npos) << lab.router_redirects();

    site.write_settings(settings(1, true));
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text();
    lab.stop_router(true);
    ASSERT_EQ(lab.router_redirects().find("dnat"), std::string::npos);
    ASSERT_EQ(lab.start_router({.allowed_ports = "8081-8090"}), "");
    std::string moved = std::string("dport 8081 dnat ip to ") + home_address + ":8080";
    EXPECT_TRUE(eventually([&] { return lab.router_redirects().find(moved) != std::string::npos; }))
        << lab.router_redirects() << program.stderr_text();
    std::string location = std::string("Location: http://") + router_wan_address + ":8081/";
    EXPECT_TRUE(eventually([&] { return visit(internet_address, directory_port, "/bob").find(location) != std::string::npos; }))
        << visit(internet_address, directory_port, "/bob") << program.stderr_text();
    EXPECT_NE(visit(router_wan_address, 8081, "/").find("Bob's home page"), std::string::npos);
    EXPECT_EQ(program.stop(), 0);
    EXPECT_EQ(lab.router_redirects().find("dnat"), std::string::npos) << lab.router_redirects();
}

// The computer gets another address from the router (a new lease): UPnP's entry still names the old
// one, so the port is taken again for the new address, and the link follows when the router picks
// another external port for it. (A router in secure mode lets nobody but the old address remove the
// old entry: it ends with its lease.)
TEST_F(RouterMappingTest, ANewAddressOfTheComputerIsMappedAgain) {
    ASSERT_EQ(lab.start_router({.natpmp = false}), "");
    create_member();
    site.write_settings(settings(1, true));
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text();
    ASSERT_NE(lab.router_redirects().find(mapping_rule()), std::string::npos) << lab.router_redirects();
    int code = 0;
    lab.run_in("home", "ip addr del 192.168.77.2/24 dev h0 && ip addr add 192.168.77.5/24 dev h0 && "
                       "ip route add default via 192.168.77.1", &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(eventually([&] { return lab.router_redirects().find("dnat ip to 192.168.77.5:8080") != std::string::npos; }))
        << lab.router_redirects() << program.stderr_text();
    std::string rules = lab.router_redirects();
    size_t rule = rules.find("dnat ip to 192.168.77.5:8080");
    size_t dport = rules.rfind("dport ", rule);
    ASSERT_NE(dport, std::string::npos) << rules;
    int external = std::atoi(rules.c_str() + dport + 6);
    std::string location = std::string("Location: http://") + router_wan_address + ":" + std::to_string(external) + "/";
    EXPECT_TRUE(eventually([&] { return visit(internet_address, directory_port, "/bob").find(location) != std::string::npos; }))
        << visit(internet_address, directory_port, "/bob") << rules;
    EXPECT_NE(visit(router_wan_address, external, "/").find("Bob's home page"), std::string::npos);
    EXPECT_EQ(program.stop(), 0);
}

// The router's other answers: a refusal, another external port than asked (which the link then
// sends, so the public address leads to it), and no router at all, which holds the link up no longer
// than the bound.
TEST_F(RouterMappingTest, RefusalAnotherPortAndNoRouter) {
    create_member();
    site.write_settings(settings(1, true));
    {
        ASSERT_EQ(lab.start_router({.natpmp = false, .igd_v1 = true, .allowed_ports = ""}), "");
        ASSERT_TRUE(program.start(site)) << program.stderr_text();
        ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text();
        EXPECT_NE(program.stderr_text().find("Ambrelle Router: the router refused to open port 8080"),
                  std::string::npos)
            << program.stderr_text();
        EXPECT_EQ(program.stop(), 0) << program.stderr_text();
        lab.stop_router(true);
    }
    {
        ASSERT_EQ(lab.start_router({.allowed_ports = "9000-9100"}), "");
        ASSERT_TRUE(program.start(site)) << program.stderr_text();
        ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text() << lab.router_log();
        std::string text = program.stderr_text();
        std::string open_at = "Ambrelle Router: port ";
        size_t at = text.find(open_at);
        ASSERT_NE(at, std::string::npos) << text << lab.router_log();
        int external = std::atoi(text.c_str() + at + open_at.size());
        EXPECT_TRUE(external >= 9000 && external <= 9100) << text;
        std::string redirect = visit(internet_address, directory_port, "/bob");
        EXPECT_NE(redirect.find(std::string("Location: http://") + router_wan_address + ":" +
                                std::to_string(external) + "/"),
                  std::string::npos)
            << redirect;
        EXPECT_NE(visit(router_wan_address, external, "/").find("Bob's home page"), std::string::npos)
            << program.stderr_text() << lab.router_log();
        EXPECT_EQ(program.stop(), 0) << program.stderr_text();
        EXPECT_EQ(lab.router_redirects().find("dnat"), std::string::npos) << lab.router_redirects();
        lab.stop_router(true);
    }
    {
        auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(program.start(site)) << program.stderr_text();
        ASSERT_TRUE(wait_for_stderr(linked_text())) << program.stderr_text();
        auto took = std::chrono::steady_clock::now() - started;
        EXPECT_NE(program.stderr_text().find("Ambrelle Router: no router answered"), std::string::npos)
            << program.stderr_text();
        // Each protocol waits 1.5 s at most; NAT-PMP's own schedule of retries would take a minute.
        EXPECT_LT(took, std::chrono::seconds(10));
        EXPECT_EQ(program.stop(), 0);
    }
}

}  // namespace
