// The Debian package the project builds from this build folder (CPack): what it holds, that
// lintian and desktop-file-validate find nothing to complain about, and that its systemd user unit
// starts, serves and stops the program with the settings saved.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/e2e.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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

// One package for the suite, unpacked into folder/root.
class Packaging : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        fs::path build = fs::path(AMBRELLE_BINARY).parent_path();
        if (!fs::exists(build / "ambrelle.1.gz")) {
            problem = "help2man is missing (scripts/install-deps.sh test)";
            return;
        }
        temp = std::make_unique<TempFolder>("ambrelle-package");
        folder = temp->path();
        std::string out;
        if (run("cpack -G DEB -B '" + folder + "' --config '" + (build / "CPackConfig.cmake").string() + "'", folder,
                &out) != 0) {
            problem = "cpack failed: " + out;
            return;
        }
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().extension() == ".deb") deb = entry.path().string();
        if (deb.empty()) problem = "cpack made no package: " + out;
        else if (run("dpkg-deb -x '" + deb + "' '" + folder + "/root'", folder, &out) != 0) problem = out;
    }
    static void TearDownTestSuite() { temp.reset(); }
    void SetUp() override { ASSERT_EQ(problem, ""); }

    static inline std::unique_ptr<TempFolder> temp;
    static inline std::string folder, deb, problem;
};

TEST_F(Packaging, DebianPackageIsCompleteAndLintianClean) {
    std::string out;
    ASSERT_EQ(run("dpkg-deb -c '" + deb + "'", folder, &out), 0) << out;
    for (const char* path : {"./usr/bin/ambrelle", "./usr/share/man/man1/ambrelle.1.gz",
                             "./usr/share/applications/ambrelle.desktop", "./usr/share/icons/hicolor/32x32/apps/ambrelle.png",
                             "./usr/share/ambrelle/sample-site/index.html", "./usr/share/ambrelle/sample-site/favicon.ico",
                             "./usr/share/ambrelle/help/index.html", "./usr/lib/systemd/user/ambrelle.service",
                             "./usr/share/doc/ambrelle/copyright", "./usr/share/doc/ambrelle/fail2ban-ambrelle.conf",
                             "./usr/share/doc/ambrelle/web-server.md", "./usr/share/doc/ambrelle/cgi.md",
                             "./usr/share/doc/ambrelle/access-control.md"})
        EXPECT_NE(out.find(std::string(" ") + path + "\n"), std::string::npos) << path << " missing in\n" << out;

    // The manual page is the usage text: every option is in it.
    ASSERT_EQ(run("zcat '" + folder + "/root/usr/share/man/man1/ambrelle.1.gz'", folder, &out), 0) << out;
    for (const char* option : {"\\-\\-user\\-add", "\\-\\-set", "\\-\\-version", "\\-\\-console"})
        EXPECT_NE(out.find(option), std::string::npos) << option;

    EXPECT_EQ(run("desktop-file-validate '" + folder + "/root/usr/share/applications/ambrelle.desktop'", folder, &out), 0)
        << out;
    EXPECT_EQ(out, "");
    EXPECT_EQ(run("lintian --fail-on error,warning '" + deb + "'", folder, &out), 0) << out;
    EXPECT_EQ(out.find("\nE: "), std::string::npos) << out;
    EXPECT_EQ(out.find("\nW: "), std::string::npos) << out;

    // The systemd user unit names the packaged program.
    std::string unit = e2e::read_file(folder + "/root/usr/lib/systemd/user/ambrelle.service");
    EXPECT_NE(unit.find("\nExecStart=/usr/bin/ambrelle --console\n"), std::string::npos) << unit;
}

// The value of `key` in the unit's [Service] section, or "".
std::string unit_value(const std::string& unit, const std::string& key) {
    std::istringstream lines(unit);
    std::string line;
    while (std::getline(lines, line))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// No user systemd can run here (it needs a system booted with systemd), so the unit's own command
// runs as the user's systemd would start it: the user's environment without a display, stdin from
// /dev/null, the output to the journal (a file here); it then gets the unit's stop signal. The build
// is installed into a prefix of the test's own, as the package installs it into /usr.
TEST(PackagedService, SystemdUserUnitStartsServesAndStopsWithTheSettingsSaved) {
    fs::path build = fs::path(AMBRELLE_BINARY).parent_path();
    if (!fs::exists(build / "ambrelle.1.gz")) GTEST_SKIP() << "help2man is missing: the build cannot be installed";
    e2e::Site site;
    std::string prefix = site.folder + "/usr", out;
    ASSERT_EQ(run("cmake --install '" + build.string() + "' --prefix '" + prefix + "'", site.folder, &out), 0) << out;
    std::string unit = e2e::read_file(prefix + "/lib/systemd/user/ambrelle.service");
    std::string program = prefix + "/bin/ambrelle";
    ASSERT_EQ(unit_value(unit, "ExecStart"), program + " --console") << unit;
    EXPECT_NE(unit.find("\nWantedBy=default.target\n"), std::string::npos) << unit;
    ASSERT_EQ(unit_value(unit, "KillSignal"), "SIGTERM");
    if (fs::exists("/usr/bin/systemd-analyze")) {
        std::ofstream(site.folder + "/ambrelle.service") << unit;
        EXPECT_EQ(run("systemd-analyze verify --man=no '" + site.folder + "/ambrelle.service'", site.folder, &out), 0)
            << out;
    }

    int port = e2e::free_loopback_port();
    site.write_file("index.html", "<p>served by the unit</p>");
    fs::create_directories(site.home + "/.config/ambrelle");
    fs::create_directories(site.home + "/run");
    fs::permissions(site.home + "/run", fs::perms::owner_all);
    std::string settings = site.home + "/.config/ambrelle/registry.reg";
    std::ofstream(settings) << e2e::default_settings(site, port).registry_text();

    std::string journal = site.folder + "/journal.txt";
    pid_t service = fork();
    ASSERT_GE(service, 0);
    if (service == 0) {
        int in = open("/dev/null", O_RDONLY);
        int log = open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(log, 1);
        dup2(log, 2);
        chdir("/");
        std::string home = "HOME=" + site.home, runtime = "XDG_RUNTIME_DIR=" + site.home + "/run";
        const char* envp[] = {home.c_str(), runtime.c_str(), "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                              "INVOCATION_ID=0123456789abcdef0123456789abcdef", nullptr};
        const char* argv[] = {program.c_str(), "--console", nullptr};
        execve(argv[0], const_cast<char**>(argv), const_cast<char**>(envp));
        _exit(127);
    }
    bool served = false;
    for (auto deadline = std::chrono::steady_clock::now() + 20s; !served && std::chrono::steady_clock::now() < deadline;) {
        served = e2e::get(port, "/").status == 200;
        if (!served) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(served) << e2e::read_file(journal);
    EXPECT_NE(e2e::get(port, "/").body.find("served by the unit"), std::string::npos);

    kill(service, SIGTERM);
    int status = 0, waited = 0;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
        waited = waitpid(service, &status, WNOHANG);
        if (waited == service) break;
        std::this_thread::sleep_for(20ms);
    }
    if (waited != service) {
        kill(service, SIGKILL);
        waitpid(service, &status, 0);
        FAIL() << "the program did not end on the unit's stop signal\n" << e2e::read_file(journal);
    }
    // systemd counts a clean exit, or an end by the stop signal itself, as a clean stop.
    EXPECT_TRUE((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        << e2e::read_file(journal);
    std::string saved = e2e::read_file(settings);
    EXPECT_NE(saved.find("\"TotalHits\"=dword:00000002"), std::string::npos) << saved;
}

}  // namespace
