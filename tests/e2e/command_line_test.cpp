// The command line of the real binary: help and version, and one console copy per settings file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "support/e2e.h"

namespace {

using e2e::CommandResult;

CommandResult run(const e2e::Site& site, const std::string& args) { return e2e::run_command(site, args); }

TEST(CommandLine, HelpAndVersionPrintAndEnd) {
    e2e::Site site;
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    const std::string before = site.saved_registry();
    for (const char* args : {"--help", "-h", "--console --help", "--port 1 -h"}) {
        CommandResult help = run(site, args);
        EXPECT_EQ(help.exit_code, 0) << args << ": " << help.err;
        EXPECT_TRUE(help.out.starts_with("Usage: ambrelle")) << args;
        for (const char* option : {"--console", "--docroot DIR", "--port N", "--set NAME=VALUE", "--get NAME",
                                   "--user-add NAME", "--user-del NAME", "--users", "-h, --help", "--version",
                                   "  -b ", "  -c ", "  -u ", "  -su "})
            EXPECT_NE(help.out.find(option), std::string::npos) << args << " lacks " << option;
        EXPECT_EQ(help.err, "") << args;
    }
    CommandResult version = run(site, "--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.out.starts_with("Ambrelle 1.05\n")) << version.out;
    // Nothing was started or saved.
    EXPECT_EQ(site.saved_registry(), before);

    CommandResult unknown = run(site, "--console --frobnicate");
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_NE(unknown.err.find("unknown option --frobnicate"), std::string::npos) << unknown.err;
    EXPECT_NE(unknown.err.find("ambrelle --help"), std::string::npos) << unknown.err;
}

// Short options and stray words used to be dropped without a word, and the saved site served.
TEST(CommandLine, UnknownOptionsAndWordsAreErrorsNamingThem) {
    e2e::Site site;
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    const std::string before = site.saved_registry();
    const std::string dir = site.docroot;
    struct Case {
        std::string args, message;
    } cases[] = {
        {"--console -p 8081", "unknown option -p"},
        {"--console -d " + dir, "unknown option -d"},
        {"-x", "unknown option -x"},
        {"--console " + dir + " 8081", "unexpected word 8081"},
        {"--console no-such-folder", "neither an option nor a folder to serve: no-such-folder"},
        {"-u extra", "unexpected word extra"},
        {"-b -c", "stands alone"},
        {"--console --user ann:pw", "--user is for a one-off share"},
        {"--console --no-listings", "--no-listings is for a one-off share"},
        {dir + " --user ann", "NAME:PASSWORD"},
        {dir + " --docroot " + dir, "together"},
        {"--console --bind", "--bind needs an address"},
        {"--console --bind localhost", "--bind takes an IPv4 or IPv6 address of this computer, not localhost"},
    };
    for (const Case& c : cases) {
        CommandResult result = run(site, c.args);
        EXPECT_EQ(result.exit_code, 2) << c.args << ": " << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    }
    EXPECT_EQ(site.saved_registry(), before);
}

// `ambrelle DIR` serves DIR now, beside the running copy of the saved site, and touches neither.
TEST(CommandLine, AOneOffShareServesAFolderBesideTheRunningCopy) {
    e2e::Site site;
    site.write_file("index.html", "home");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server saved_site;
    ASSERT_TRUE(saved_site.start(site)) << saved_site.stderr_text();
    const std::string before = site.saved_registry();

    std::string shared = site.write_folder_file("shared/notes.txt", "notes");
    shared = shared.substr(0, shared.rfind('/'));
    std::filesystem::create_directories(shared + "/inner");
    e2e::Site share_site;  // its own stderr and stdout; the settings file is the first site's
    share_site.registry_path = site.registry_path;
    share_site.home = site.home;
    int port = e2e::free_loopback_port();
    e2e::Server share;
    ASSERT_TRUE(share.start(share_site, {shared, "--port", std::to_string(port), "--bind", "127.0.0.1", "--user",
                                         "ann:secret", "--no-listings", "--log-requests"}))
        << share.stderr_text();
    EXPECT_NE(share.stderr_text().find("serves " + shared + "/ at http://localhost:" + std::to_string(port) + "/ as a one-off share"),
              std::string::npos)
        << share.stderr_text();
    EXPECT_EQ(e2e::get(port, "/notes.txt").status, 401);
    const std::string login = "Authorization: Basic YW5uOnNlY3JldA==";  // ann:secret
    e2e::Answer notes = e2e::get(port, "/notes.txt", {login});
    EXPECT_EQ(notes.status, 200);
    EXPECT_EQ(notes.body, "notes");
    EXPECT_NE(e2e::get(port, "/inner/", {login}).status, 200);  // no listing
    // Only on the address asked for.
    EXPECT_NE(std::system(("curl -s -g -o /dev/null 'http://[::1]:" + std::to_string(port) + "/notes.txt'").c_str()), 0);

    // The running copy keeps its claim and its settings.
    EXPECT_EQ(run(site, "--get WSPort").out, std::to_string(saved_site.port()) + "\n");
    EXPECT_EQ(share.stop(), 0);
    std::string lines = e2e::read_file(share_site.folder + "/stdout.txt");
    EXPECT_NE(lines.find("127.0.0.1 - ann - ["), std::string::npos) << lines;
    EXPECT_NE(lines.find("\"GET /notes.txt HTTP/1.0\" 200 5"), std::string::npos) << lines;
    EXPECT_EQ(site.saved_registry(), before);
    EXPECT_EQ(saved_site.stop(), 0);
}

TEST(CommandLine, SecondConsoleCopyEnds) {
    e2e::Site site;
    site.write_file("index.html", "home");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    e2e::Server first;
    ASSERT_TRUE(first.start(site)) << first.stderr_text();
    EXPECT_EQ(e2e::get(first.port(), "/index.html").status, 200);

    // The second copy is told where the first one serves, and ends without serving or saving.
    CommandResult second = run(site, "--console --port " + std::to_string(e2e::free_loopback_port()));
    EXPECT_EQ(second.exit_code, 1) << second.err;
    EXPECT_NE(second.err.find("already running and serves at http://localhost:" + std::to_string(first.port()) + "/"),
              std::string::npos)
        << second.err;
    EXPECT_EQ(second.err.find("Ambrelle 1.05 serves"), std::string::npos) << second.err;

    EXPECT_EQ(e2e::get(first.port(), "/index.html").status, 200);
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(site.saved_dword("TotalHits"), 2);

    // Once the first has ended, a copy starts again (the socket file it left is reclaimed).
    e2e::Server again;
    ASSERT_TRUE(again.start(site)) << again.stderr_text();
    EXPECT_EQ(again.stop(), 0) << again.stderr_text();
}

// The instance socket belongs to a settings file: a copy on another file (another HOME, another
// AMBRELLE_REGISTRY) in the same runtime folder is a copy of its own, and a setting command reaches
// the copy of its own file only.
TEST(CommandLine, CopiesOnOtherSettingsFilesDoNotMeet) {
    e2e::Site first_site, second_site;
    second_site.home = first_site.home;
    for (e2e::Site* site : {&first_site, &second_site}) {
        site->write_file("index.html", "home");
        site->write_settings(e2e::default_settings(*site, e2e::free_loopback_port()));
    }
    e2e::Server first, second;
    ASSERT_TRUE(first.start(first_site)) << first.stderr_text();
    ASSERT_TRUE(second.start(second_site)) << second.stderr_text();
    EXPECT_NE(first.port(), second.port());
    EXPECT_EQ(run(first_site, "--get WSPort").out, std::to_string(first.port()) + "\n");
    EXPECT_EQ(run(second_site, "--get WSPort").out, std::to_string(second.port()) + "\n");
    EXPECT_EQ(run(second_site, "--set ServerName=second").exit_code, 0);
    EXPECT_EQ(run(first_site, "--get ServerName").out, "\n");
    EXPECT_EQ(run(second_site, "--get ServerName").out, "second\n");
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
}

TEST(SettingCommands, ChangesTheFileWithTheChecksOfTheOptionsSheet) {
    e2e::Site site;
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()));
    CommandResult set = run(site, "--set NumWSThreads=42");
    EXPECT_EQ(set.exit_code, 0) << set.err;
    EXPECT_EQ(site.saved_dword("NumWSThreads"), 42);
    EXPECT_EQ(run(site, "--get numwsthreads").out, "42\n");
    EXPECT_EQ(run(site, "--set VirtualFolders/media=/srv/media").exit_code, 0);
    EXPECT_EQ(run(site, "--set MimeTypes/.MP4=video/mp4").exit_code, 0);
    EXPECT_EQ(run(site, "--get VirtualFolders").out, "/media/=/srv/media/\n");
    EXPECT_NE(run(site, "--get MimeTypes").out.find("MP4=video/mp4\n"), std::string::npos);
    EXPECT_EQ(run(site, "--set MimeTypes/mp4=").exit_code, 0);  // removed, whatever its case
    EXPECT_EQ(run(site, "--get MimeTypes").out.find("video/mp4"), std::string::npos);
    CommandResult all = run(site, "--settings");
    EXPECT_NE(all.out.find("\nWSPort=" + std::to_string(site.saved_dword("WSPort")) + "\n"), std::string::npos);
    EXPECT_EQ(all.out.find("\nPassword="), std::string::npos);

    const std::string before = site.saved_registry();
    struct Case {
        const char* args;
        const char* message;
    } refusals[] = {
        {"--set WSPort=0", "The port value must be between 1 and 65535"},
        {"--set WSPort=8x", "The port value must be between 1 and 65535"},
        {"--set NumWSThreads=101", "The number of threads must be between 1 and 100"},
        {"--set WSQueueDepth=31", "The queue size must be between 1 and 30"},
        {"--set CGITimeoutValue=0", "The timeout value must be between 1 and 120"},
        {"--set LogRequests=2", "LogRequests takes a number from 0 to 1"},
        {"--set AllowCGI=1", "You need to provide the folder containing your cgi scripts."},
        {"--set Nonsense=1", "there is no setting named \"Nonsense\""},
        {"--set DocRoot=/nonexistent-ambrelle-folder", "DocRoot names no folder that exists"},
        {"--set ListenAddress=localhost", "IPv4 or IPv6 address"},
        {"--set Password=x", "network setup"},
        {"--set Membername=abcdefghijklmnopqrstuvwxyz", "at most 20 characters"},
        {"--set MimeTypes/x=text", "<type>/<subtype>"},
        {"--set Users/eve=x", "--user-add"},
        {"--set Things/a=b", "no list named"},
        {"--set WSPort", "NAME=VALUE"},
        {"--get Password", "no setting named"},
        {"--set", "usage"},
    };
    for (const Case& c : refusals) {
        CommandResult result = run(site, c.args);
        EXPECT_EQ(result.exit_code, 1) << c.args;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    }
    EXPECT_EQ(site.saved_registry(), before);
}

// The running copy takes the change, applies it at once and saves it when it ends: turning the log
// on needs neither a stop nor an editor.
TEST(SettingCommands, ARunningCopyKeepsTheChange) {
    e2e::Site site;
    site.write_file("index.html", "home");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("LogRequests", 0u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    CommandResult on = run(site, "--set LogRequests=1");
    EXPECT_EQ(on.exit_code, 0) << on.err;
    EXPECT_NE(on.err.find("running Ambrelle"), std::string::npos) << on.err;
    EXPECT_EQ(run(site, "--get LogRequests").out, "1\n");
    EXPECT_EQ(run(site, "--set WSQueueDepth=99").exit_code, 1);
    EXPECT_EQ(e2e::get(server.port(), "/index.html?logged").status, 200);
    EXPECT_EQ(server.stop(), 0);
    EXPECT_EQ(site.saved_dword("LogRequests"), 1);
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("GET /index.html?logged"), std::string::npos) << lines[0];
}

}  // namespace

namespace {

// One listening socket for IPv6 and IPv4: an IPv4 peer is still logged and checked as dotted IPv4,
// ::1 is as local as 127.0.0.1, and the console names the addresses of this machine on the network.
TEST(DualStack, IPv6AndIPv4PeersOnOneSocket) {
    e2e::Site site;
    site.write_file("index.html", "home");
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("AllowRemoteUsers", 0u);
    site.write_settings(settings);
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    std::string port = std::to_string(server.port());
    std::string out = site.folder + "/curl.txt";
    int six = std::system(("curl -s -g -o '" + out + "' -w '%{http_code}' 'http://[::1]:" + port +
                           "/index.html' > '" + out + ".code'").c_str());
    ASSERT_EQ(six, 0) << "no IPv6 loopback";
    EXPECT_EQ(e2e::read_file(out + ".code"), "200");
    EXPECT_EQ(e2e::read_file(out), "home");
    EXPECT_EQ(e2e::get(server.port(), "/index.html").status, 200);
    EXPECT_EQ(server.stop(), 0);
    std::vector<std::string> lines = site.log_lines();
    ASSERT_EQ(lines.size(), 2u);
    // A worker reports after it closed its connection, so the two may be logged in either order.
    if (lines[0].starts_with("127.0.0.1")) std::swap(lines[0], lines[1]);
    EXPECT_TRUE(lines[0].starts_with("::1 - - [")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("127.0.0.1 - - [")) << lines[1];
    // Where the machine has a network address, the console names it with the port.
    std::string err = server.stderr_text();
    size_t also = err.find("On this network also at http://");
    if (also != std::string::npos) {
        EXPECT_NE(err.find(":" + port + "/", also), std::string::npos) << err;
    }
}

}  // namespace
