// The Debian package the project builds from this build folder (CPack): what it holds, and that
// lintian and desktop-file-validate find nothing to complain about.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/e2e.h"

namespace {

// Runs the command through the shell and replaces *out with what it printed. The folder must
// already exist, since the output goes to a file named out in it, overwritten by each call. The
// redirection is appended at the end, so in "a && b" it catches only what b prints.
int run(const std::string& command, const std::string& folder, std::string* out) {
    int status = std::system((command + " >'" + folder + "/out' 2>&1").c_str());
    *out = e2e::read_file(folder + "/out");
    // A shell ended by a signal, or one that could not be started, gives -1, which no caller takes
    // for success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Packaging, DebianPackageIsCompleteAndLintianClean) {
    std::filesystem::path build = std::filesystem::path(AMBRELLE_BINARY).parent_path();
    ASSERT_TRUE(std::filesystem::exists(build / "ambrelle.1.gz")) << "help2man is missing (scripts/install-deps.sh test)";
    std::string folder = (std::filesystem::temp_directory_path() / ("ambrelle-package-" + std::to_string(::getpid()))).string();
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string out;
    ASSERT_EQ(run("cpack -G DEB -B '" + folder + "' --config '" + (build / "CPackConfig.cmake").string() + "'", folder, &out), 0)
        << out;
    // This start value lacks the .deb ending, so if the loop finds no package the check after it
    // fails and shows what cpack printed.
    std::string deb = folder + "/ambrelle_1.05_" ;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".deb") deb = entry.path().string();
    ASSERT_TRUE(deb.ends_with(".deb")) << out;

    ASSERT_EQ(run("dpkg-deb -c '" + deb + "'", folder, &out), 0) << out;
    // The space before and the newline after make each path match as a whole: a listed
    // index.html.bak would not pass for index.html.
    for (const char* path : {"./usr/bin/ambrelle", "./usr/share/man/man1/ambrelle.1.gz",
                             "./usr/share/applications/ambrelle.desktop", "./usr/share/icons/hicolor/32x32/apps/ambrelle.png",
                             "./usr/share/ambrelle/sample-site/index.html", "./usr/share/ambrelle/sample-site/favicon.ico",
                             "./usr/share/doc/ambrelle/copyright", "./usr/share/doc/ambrelle/fail2ban-ambrelle.conf"})
        EXPECT_NE(out.find(std::string(" ") + path + "\n"), std::string::npos) << path << " missing in\n" << out;

    // The manual page is the usage text: every option is in it.
    ASSERT_EQ(run("dpkg-deb -x '" + deb + "' '" + folder + "/root' && zcat '" + folder +
                      "/root/usr/share/man/man1/ambrelle.1.gz'", folder, &out), 0) << out;
    // zcat yields the roff source, where a hyphen is written \-, so --set is searched as \-\-set.
    for (const char* option : {"\\-\\-user\\-add", "\\-\\-set", "\\-\\-version", "\\-\\-console"})
        EXPECT_NE(out.find(option), std::string::npos) << option;

    EXPECT_EQ(run("desktop-file-validate '" + folder + "/root/usr/share/applications/ambrelle.desktop'", folder, &out), 0)
        << out;
    // The validator can print warnings and still exit with 0, so its output must be empty too.
    EXPECT_EQ(out, "");
    EXPECT_EQ(run("lintian --fail-on error,warning '" + deb + "'", folder, &out), 0) << out;
    EXPECT_EQ(out.find("\nE: "), std::string::npos) << out;
    EXPECT_EQ(out.find("\nW: "), std::string::npos) << out;
    std::filesystem::remove_all(folder);
}

}  // namespace
