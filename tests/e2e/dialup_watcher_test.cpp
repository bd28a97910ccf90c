// The real program in a network namespace of the test's own, with a dial-up link already up when
// it starts: with StartServerAtConnect on and StartServerAtStartup off, its watcher starts the
// server at its first check, and with CheckinAtConnect on it links too.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "support/dialup_links.h"
#include "support/e2e.h"
#include "support/fake_directory_service.h"

namespace {

using namespace dialup_links;

struct NamespaceRun {
    std::string skipped;
    std::string failure;
    bool started = false;
    bool linked = false;
    std::string first_request;
    int status = 0;
    int stop_code = -2;
    std::string stderr_text;
};

// Enters a network namespace of this thread's own, with its loopback up; false, with the reason in
// `run`, when that cannot be done here.
bool enter_namespace_with_loopback(NamespaceRun* run) {
    run->skipped = enter_own_network_namespace();
    if (!run->skipped.empty()) return false;
    run->failure = set_link_up("lo", true);
    return run->failure.empty();
}

// A point-to-point link "ppp0", up: its descriptor, or -1 with the reason in `run`.
int raise_ppp0(NamespaceRun* run) {
    std::string error;
    int ppp = open_tun("ppp0", true, &error);
    if (ppp < 0) {
        run->skipped = "no tun devices here (" + error + ")";
        return -1;
    }
    run->failure = set_link_up("ppp0", true);
    if (run->failure.empty()) return ppp;
    ::close(ppp);
    return -1;
}

void run_in_namespace(NamespaceRun* run, e2e::Site* site, int port) {
    if (!enter_namespace_with_loopback(run)) return;
    int ppp = raise_ppp0(run);
    if (ppp < 0) return;
    // Forked from this thread, the program lives in this namespace and sees ppp0.
    e2e::Server server;
    run->started = server.start_and_wait_for(*site, {}, "Server Status: Running...");
    if (run->started) run->status = e2e::get(port, "/index.html").status;
    run->stop_code = server.stop();
    run->stderr_text = server.stderr_text();
    ::close(ppp);
}

TEST(DialupWatcherRun, AConnectionUpAtStartStartsTheServer) {
    e2e::Site site;
    site.write_file("index.html", "<p>on line</p>");
    int port = e2e::free_loopback_port();
    e2e::Settings settings = e2e::default_settings(site, port);
    settings.set("StartServerAtStartup", 0u).set("StartServerAtConnect", 1u);
    site.write_settings(settings);
    NamespaceRun run;
    std::thread(run_in_namespace, &run, &site, port).join();
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_EQ(run.failure, "");
    EXPECT_TRUE(run.started) << run.stderr_text;
    EXPECT_EQ(run.status, 200);
    EXPECT_EQ(run.stop_code, 0) << run.stderr_text;
}

// With CheckinAtConnect on as well, the same first check links through the network client: the
// directory service (a stand-in on the namespace's loopback) is asked to register, and the run
// ends linked.
void run_link_in_namespace(NamespaceRun* run, e2e::Site* site, e2e::Settings settings) {
    if (!enter_namespace_with_loopback(run)) return;
    FakeDirectoryService service;
    service.answer("registerip.html", service_response("OK"));
    settings.set("ServiceHost", "127.0.0.1").set("ServicePort", static_cast<uint32_t>(service.port()));
    site->write_settings(settings);
    int ppp = raise_ppp0(run);
    if (ppp < 0) return;
    e2e::Server server;
    run->started = server.start_and_wait_for(*site, {}, "Server Status: Running...");
    run->linked = service.wait_for_requests(1, 15000);
    if (run->linked) run->first_request = service.requests()[0];
    run->stop_code = server.stop();
    run->stderr_text = server.stderr_text();
    ::close(ppp);
}

TEST(DialupWatcherRun, AConnectionUpAtStartLinksWithTheDirectoryNetwork) {
    e2e::Site site;
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("StartServerAtStartup", 0u)
        .set("StartServerAtConnect", 1u)
        .set("CheckinAtConnect", 1u)
        .set("Membername", "bob")
        .set("Password", "abcdefghijklm")
        .set("ServiceDomain", "test.ambrelle");
    NamespaceRun run;
    std::thread(run_link_in_namespace, &run, &site, settings).join();
    if (!run.skipped.empty()) GTEST_SKIP() << run.skipped;
    ASSERT_EQ(run.failure, "");
    EXPECT_TRUE(run.started) << run.stderr_text;
    ASSERT_TRUE(run.linked) << run.stderr_text;
    EXPECT_EQ(run.first_request.rfind("POST /registerip.html HTTP/1.0\r\n", 0), 0u) << run.first_request;
    EXPECT_NE(run.first_request.find("membername=bob&"), std::string::npos) << run.first_request;
    EXPECT_EQ(run.stop_code, 0) << run.stderr_text;
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 1);
}

}  // namespace
