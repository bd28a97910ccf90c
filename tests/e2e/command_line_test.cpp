// The command line of the real binary: help and version, and one console copy per settings file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/e2e.h"

namespace {

struct CommandResult {
    int exit_code;
    std::string out, err;
};

std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `ambrelle ARGS` in the site's environment without a display, stdin from /dev/null.
CommandResult run(const e2e::Site& site, const std::string& args) {
    std::string command = "env -i PATH=\"$PATH\" HOME='" + site.home + "' XDG_CONFIG_HOME='" + site.home +
                          "/.config' XDG_RUNTIME_DIR='" + site.home + "/run' AMBRELLE_REGISTRY='" +
                          site.registry_path + "' '" AMBRELLE_BINARY "' " + args + " </dev/null >'" + site.folder +
                          "/out' 2>'" + site.folder + "/err'";
    int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_text(site.folder + "/out"),
            read_text(site.folder + "/err")};
}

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

}  // namespace
