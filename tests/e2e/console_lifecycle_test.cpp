// What the console program does for people who run servers: every change is in the settings file
// at once, the counters follow within a period, signals do what the log tools and service managers
// expect, a first run keeps what it served on, and a console that cannot serve says why and ends.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/e2e.h"
#include "support/fake_directory_service.h"

namespace fs = std::filesystem;

namespace {

// Waits until `done` holds, for at most `timeout_ms`.
template <typename Done>
bool wait_until(Done done, int timeout_ms = 10000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// start, --set, kill -USR1, kill -9, start again: every change and the counters are kept.
TEST(ConsoleLifecycle, ChangesSurviveAKillAndUsr1ReopensTheLog) {
    setenv("AMBRELLE_COUNTER_SAVE_SECONDS", "1", 1);
    e2e::Site site;
    site.write_file("index.html", "home");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    EXPECT_EQ(e2e::run_command(site, "--set ServerName=kept").exit_code, 0);
    EXPECT_EQ(e2e::run_command(site, "--set MimeTypes/webp=image/webp").exit_code, 0);
    // Written at once, before any end.
    EXPECT_EQ(site.saved_string("ServerName"), "kept");
    EXPECT_NE(site.saved_registry().find("\"webp\"=\"image/webp\""), std::string::npos);

    for (int i = 0; i < 3; ++i) EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    // The signals whose default would end the program without its shutdown do nothing.
    for (int number : {SIGUSR2, SIGALRM, SIGPIPE}) kill(server.pid(), number);
    // logrotate moves the log and sends SIGUSR1; the next line goes into a new file of that name.
    ASSERT_TRUE(wait_until([&] { return site.log_lines().size() == 3; })) << site.log_lines().size();
    fs::rename(site.log_path, site.log_path + ".1");
    kill(server.pid(), SIGUSR1);
    EXPECT_EQ(e2e::get(server.port(), "/index.html?after").status, 200);
    ASSERT_TRUE(wait_until([&] { return site.log_lines().size() == 1; })) << site.log_lines().size();
    EXPECT_NE(site.log_lines()[0].find("?after"), std::string::npos);
    EXPECT_EQ(e2e::read_file(site.log_path + ".1").find("?after"), std::string::npos);

    // The counters reach the file within the period while they change.
    ASSERT_TRUE(wait_until([&] { return site.saved_dword("TotalHits") == 4; })) << site.saved_dword("TotalHits");
    EXPECT_EQ(server.stop(10000, SIGKILL), 128 + SIGKILL);

    e2e::Server again;
    ASSERT_TRUE(again.start(site)) << again.stderr_text();
    EXPECT_EQ(e2e::run_command(site, "--get ServerName").out, "kept\n");
    EXPECT_EQ(e2e::get(again.port(), "/index.html").status, 200);
    EXPECT_EQ(again.stop(), 0);
    EXPECT_EQ(site.saved_dword("TotalHits"), 5);
    EXPECT_NE(site.saved_registry().find("\"webp\"=\"image/webp\""), std::string::npos);
    unsetenv("AMBRELLE_COUNTER_SAVE_SECONDS");
}

// --docroot and --port are for one run, except on a first run, which keeps what it served on.
TEST(ConsoleLifecycle, AFirstRunKeepsWhatItServedOnAndALaterRunBorrowsIt) {
    e2e::Site site;
    site.write_file("index.html", "home");
    int port = e2e::free_loopback_port();
    e2e::Server first;
    ASSERT_TRUE(first.start(site, {"--docroot", site.docroot, "--port", std::to_string(port)})) << first.stderr_text();
    EXPECT_EQ(first.port(), port);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(site.saved_dword("WSPort"), port);
    EXPECT_EQ(site.saved_string("DocRoot"), site.docroot);
    // With nothing to say where, the log goes to the user's state folder.
    EXPECT_EQ(site.saved_string("LogFilename"), site.home + "/.local/state/ambrelle/access.log");

    fs::create_directories(site.folder + "/other");
    int other_port = e2e::free_loopback_port();
    e2e::Server later;
    ASSERT_TRUE(later.start(site, {"--docroot", site.folder + "/other", "--port", std::to_string(other_port)}))
        << later.stderr_text();
    // Saved at once, but with the stored values in place of this run's.
    EXPECT_EQ(e2e::run_command(site, "--set ServerName=x").exit_code, 0);
    EXPECT_EQ(site.saved_dword("WSPort"), port);
    EXPECT_EQ(site.saved_string("DocRoot"), site.docroot);
    EXPECT_EQ(later.stop(), 0);
    EXPECT_EQ(site.saved_dword("WSPort"), port);
    EXPECT_EQ(site.saved_string("DocRoot"), site.docroot);
}

// A log that cannot be written is told once, on the console and in the status, not per request.
TEST(ConsoleLifecycle, ALogThatCannotBeWrittenIsToldOnce) {
    e2e::Site site;
    site.write_file("index.html", "home");
    const std::string log = site.folder + "/no-such-folder/access.log";
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()).set("LogFilename", log));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    const std::string told = "the access log " + log + " cannot be written (No such file or directory)";
    ASSERT_TRUE(wait_until([&] { return server.stderr_text().find("log not writable!") != std::string::npos; }))
        << server.stderr_text();
    EXPECT_EQ(server.stop(), 0);
    std::string err = server.stderr_text();
    EXPECT_NE(err.find(told), std::string::npos) << err;
    EXPECT_EQ(err.find(told), err.rfind(told)) << err;
}

// A site whose directory service is `service`, with a member account when `member` is set.
void write_service_site(e2e::Site& site, const FakeDirectoryService& service, bool member, uint32_t link_at_start = 0) {
    site.write_file("index.html", "home");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("ServiceHost", "127.0.0.1").set("ServicePort", static_cast<uint32_t>(service.port()));
    if (member) settings.set("Membername", "anna").set("Password", "abcdefghijklm");
    settings.set("CheckinAtStartup", link_at_start).set("CheckoutAtExit", link_at_start);
    site.write_settings(settings);
}

// Nobody can answer a dialog in a terminal: the announcement of a new version is printed and
// answered as Cancel, so it no longer holds the link thread, and the exit's unlink goes out.
TEST(ConsoleLifecycle, ANewVersionAnnouncementDoesNotHoldBackTheUnlinkAtExit) {
    FakeDirectoryService service;
    service.answer("registerip.html", service_response("OK", {"VER 2.00"}));
    service.answer("unregisterip.html", service_response("OK"));
    e2e::Site site;
    write_service_site(site, service, true, 1);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    ASSERT_TRUE(wait_until([&] { return server.stderr_text().find("The new version is version 2.00") != std::string::npos; }))
        << server.stderr_text();
    EXPECT_NE(server.stderr_text().find("[New Ambrelle version available!]"), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
    ASSERT_TRUE(service.wait_for_requests(2, 5000));
    EXPECT_TRUE(service.requests()[1].starts_with("POST /unregisterip.html")) << service.requests()[1];
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 0);
}

// A stop that comes while the start's link is still under way: the link ends first, and the exit's
// unlink follows it instead of being turned away by it.
TEST(ConsoleLifecycle, AStopDuringTheStartsLinkStillUnlinks) {
    FakeDirectoryService service;
    service.answer("registerip.html", service_response("OK"));
    service.answer("unregisterip.html", service_response("OK"));
    service.hold_answer("registerip.html");
    e2e::Site site;
    write_service_site(site, service, true, 1);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    ASSERT_TRUE(service.wait_for_requests(1, 10000)) << server.stderr_text();
    // The link's answer comes only once the stop has begun.
    std::thread answer_later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        service.release_held_answers();
    });
    EXPECT_EQ(server.stop(), 0);
    answer_later.join();
    ASSERT_TRUE(service.wait_for_requests(2, 5000)) << server.stderr_text();
    EXPECT_TRUE(service.requests()[1].starts_with("POST /unregisterip.html")) << service.requests()[1];
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 0);
}

// `ambrelle --link`, then `--unlink`: each says how it ended, and the service heard each once.
void expect_link_then_unlink(const e2e::Site& site, const FakeDirectoryService& service) {
    size_t before = service.requests().size();
    e2e::CommandResult linked = e2e::run_command(site, "--link");
    EXPECT_EQ(linked.exit_code, 0) << linked.err;
    EXPECT_NE(linked.err.find("You are now linked to the Ambrelle Network!"), std::string::npos) << linked.err;
    ASSERT_EQ(service.requests().size(), before + 1);
    EXPECT_TRUE(service.requests()[before].starts_with("POST /registerip.html")) << service.requests()[before];
    // Written at once: a kill now would leave the next start told that the run ended linked.
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 1);
    e2e::CommandResult unlinked = e2e::run_command(site, "--unlink");
    EXPECT_EQ(unlinked.exit_code, 0) << unlinked.err;
    ASSERT_EQ(service.requests().size(), before + 2);
    EXPECT_TRUE(service.requests()[before + 1].starts_with("POST /unregisterip.html")) << service.requests()[before + 1];
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 0);
}

// --link and --unlink from a shell: the running copy makes the exchange; without one the command
// makes it itself, and the settings keep the mark a link left (the unlink a crash left undone).
TEST(ConsoleLifecycle, LinkAndUnlinkWithAndWithoutARunningCopy) {
    FakeDirectoryService service;
    service.answer("registerip.html", service_response("OK"));
    service.answer("unregisterip.html", service_response("OK"));
    e2e::Site site;
    write_service_site(site, service, true);
    // Nothing runs and the last run did not end linked: there is nothing to unlink.
    e2e::CommandResult nothing = e2e::run_command(site, "--unlink");
    EXPECT_EQ(nothing.exit_code, 0) << nothing.err;
    EXPECT_NE(nothing.err.find("nothing to unlink"), std::string::npos) << nothing.err;
    EXPECT_TRUE(service.requests().empty());
    expect_link_then_unlink(site, service);
    EXPECT_EQ(e2e::run_command(site, "--link").exit_code, 0);
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 1);
    EXPECT_EQ(e2e::run_command(site, "--unlink").exit_code, 0);

    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    expect_link_then_unlink(site, service);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 0);
}

// A machine without a display joins the network from the terminal.
TEST(ConsoleLifecycle, CheckANameAndCreateAnAccountFromTheTerminal) {
    FakeDirectoryService service;
    service.answer("checkmembername.html", service_response("OK"));
    service.answer("testserver.html", service_response("OK"));
    service.answer("createmember.html", service_response("OK"));
    e2e::Site site;
    write_service_site(site, service, false);
    e2e::CommandResult free_name = e2e::run_command(site, "--check-name anna");
    EXPECT_EQ(free_name.exit_code, 0) << free_name.err;
    EXPECT_NE(free_name.err.find("[Check Member Name] \"anna\" is available"), std::string::npos) << free_name.err;

    const std::string password = site.write_folder_file("password", "s3cret\n");
    const std::string answers = site.write_folder_file("answers", "3\nFluffy\n");
    // With a copy running, the account goes into its record, and so into the file at once.
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    e2e::CommandResult created =
        e2e::run_command(site, "--create-account anna --password-file '" + password + "'", answers);
    EXPECT_EQ(created.exit_code, 0) << created.err << server.stderr_text();
    EXPECT_EQ(e2e::run_command(site, "--get Membername").out, "anna\n");
    EXPECT_EQ(site.saved_string("Membername"), "anna");
    std::string request = service.requests().back();
    EXPECT_TRUE(request.starts_with("POST /createmember.html")) << request;
    EXPECT_NE(request.find("membername=anna&password=s3cret&challenge=2&response=Fluffy"), std::string::npos) << request;
    EXPECT_EQ(server.stop(), 0);

    // Without one, the settings file gets it.
    e2e::CommandResult alone = e2e::run_command(site, "--create-account bob --password-file '" + password + "'", answers);
    EXPECT_EQ(alone.exit_code, 0) << alone.err;
    EXPECT_NE(alone.err.find("[Success!] Your account was created"), std::string::npos) << alone.err;
    EXPECT_EQ(site.saved_string("Membername"), "bob");
    EXPECT_EQ(site.saved_registry().find("s3cret"), std::string::npos);
}

// A listening socket on every IPv4 address of `port`, or -1.
int hold_port(int port) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0) {
        close(s);
        return -1;
    }
    return s;
}

TEST(ConsoleLifecycle, AConsoleThatCannotServeSaysWhyAndEnds) {
    e2e::Site site;
    int port = e2e::free_loopback_port();
    site.write_settings(e2e::default_settings(site, port));
    int holder = hold_port(port);
    ASSERT_GE(holder, 0);
    e2e::Server refused;
    ASSERT_TRUE(refused.start_and_wait_for(site, {}, "is not serving")) << refused.stderr_text();
    EXPECT_EQ(refused.wait_exit(10000), 1);
    std::string err = refused.stderr_text();
    EXPECT_NE(err.find("another program already serves port " + std::to_string(port)), std::string::npos) << err;
    EXPECT_EQ(err.find("--docroot"), std::string::npos) << err;

    // --wait keeps it waiting for the port to be set or the server started.
    e2e::Server waiting;
    ASSERT_TRUE(waiting.start_and_wait_for(site, {"--wait"}, "Ctrl+C ends")) << waiting.stderr_text();
    EXPECT_EQ(waiting.wait_exit(300), -1);
    EXPECT_EQ(waiting.stop(), 0);
    close(holder);
}

}  // namespace
