// The real program installs itself and uninstalls itself again for a user of its own (HOME and the
// XDG folders in a temporary folder) on a private X display: the wizard is driven with the
// keyboard through xdotool, the installed copy serves the sample website, its desktop entries pass
// desktop-file-validate, and "-u" removes what the installation made and nothing else.
#ifdef AMBRELLE_HAVE_WX

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "installer/installation_manifest.h"
#include "platform/registry_store.h"
#include "support/e2e.h"
#include "support/xvfb_display.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& ready, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class InstallerProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the installer is not tested";
        if (!fs::exists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed: the wizard cannot be driven";
        ASSERT_TRUE(display.start(false));
        home = site.folder + "/user";
        for (const char* folder : {"/Desktop", "/.config", "/.local/share", "/run", "/tmp"})
            fs::create_directories(home + folder);
        fs::permissions(home + "/run", fs::perms::owner_all);
        registry = home + "/.config/ambrelle/registry.reg";
        install_folder = home + "/.local/share/Ambrelle/";
        port = e2e::free_loopback_port();
        // The desktop's opener (the browser) notes what it is asked to open.
        opener = site.folder + "/opener.sh";
        std::ofstream(opener) << "#!/bin/sh\necho \"$@\" >> '" << site.folder << "/opened.txt'\n";
        fs::permissions(opener, fs::perms::owner_all);
    }
    void TearDown() override {
        // Copies started by the installer or the uninstaller run from this test's folders.
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
            if (!error && exe.rfind(site.folder, 0) == 0) kill(std::stoi(entry.path().filename()), SIGKILL);
        }
    }

    pid_t start(const std::string& program, const std::vector<std::string>& arguments, const std::string& log,
                bool on_display = true) {
        std::vector<std::string> environment = {
            "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config", "XDG_DATA_HOME=" + home + "/.local/share",
            "XDG_RUNTIME_DIR=" + home + "/run", "TMPDIR=" + home + "/tmp", "LANG=C", "AMBRELLE_OPENER=" + opener,
        };
        if (on_display) environment.push_back("DISPLAY=" + display.display);
        for (const char* passed : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
            if (const char* value = std::getenv(passed)) environment.push_back(std::string(passed) + "=" + value);
        std::string out = site.folder + "/" + log + ".txt";
        pid_t child = fork();
        if (child != 0) return child;
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& text : environment) envp.push_back(text.data());
        envp.push_back(nullptr);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    int wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
        int code = -1;
        wait_for([&] {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) != pid) return false;
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
        }, timeout);
        return code;
    }
    // Runs xdotool with these arguments on the test's display; true when it succeeded.
    bool xdotool(const std::string& arguments) {
        std::string command = "DISPLAY=" + display.display + " timeout 20 xdotool " + arguments + " >/dev/null 2>&1";
        return std::system(command.c_str()) == 0;
    }
    // Waits for the top-level window of exactly that title, gives it the keyboard and types the keys.
    bool keys_to(const std::string& title, const std::vector<std::string>& keys) {
        std::string find = "search --sync --name '^" + title + "$' windowfocus --sync %1";
        if (!xdotool(find)) return false;
        for (const std::string& key : keys) {
            if (!xdotool("key " + key)) return false;
            // The wizard draws its next page once the key's event is handled; nothing outside the
            // program shows when that happened, so each key gets a moment (generous: the test
            // runs beside many others).
            std::this_thread::sleep_for(800ms);
        }
        return true;
    }

    // Waits until no window of exactly that title is left.
    bool wait_gone(const std::string& title) {
        return wait_for([&] { return !xdotool("search --name '^" + title + "$'"); }, 20s);
    }

    // An earlier version's settings with the test's port; this copy then offers to install itself.
    void write_earlier_version_settings() {
        fs::create_directories(fs::path(registry).parent_path());
        std::ofstream(registry) << "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n"
                                   "\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000004\n"
                                << "\"WSPort\"=dword:" << std::hex << port << "\n";
    }

    // The whole installation through the wizard; the installed program file.
    std::string install() {
        write_earlier_version_settings();
        pid_t installer = start(AMBRELLE_BINARY, {}, "installer");
        EXPECT_TRUE(keys_to("Install Ambrelle", {"alt+y"})) << e2e::read_file(site.folder + "/installer.txt");
        // Agreement (nothing is chosen, the keyboard starts on "Yes": Space chooses it) and online: with
        // no directory service set up there is nothing to check. Folder, content and port; the port
        // check's progress window comes and goes, so the wizard gets the keyboard again for the
        // connection type and the last page.
        EXPECT_TRUE(keys_to("Ambrelle Installation", {"space", "alt+n", "alt+n", "alt+n", "alt+n", "alt+n"}));
        EXPECT_TRUE(wait_gone("Checking webserver port..."));
        EXPECT_TRUE(keys_to("Ambrelle Installation", {"alt+n", "alt+f"}));
        EXPECT_EQ(wait_exit(installer, 60s), 0) << e2e::read_file(site.folder + "/installer.txt");
        return install_folder + fs::path(AMBRELLE_BINARY).filename().string();
    }

    // The process of the installed copy, or 0.
    pid_t installed_copy() {
        for (const auto& entry : fs::directory_iterator("/proc")) {
            std::error_code error;
            std::string exe = fs::read_symlink(entry.path() / "exe", error).string();
            if (!error && exe.rfind(install_folder, 0) == 0) return std::stoi(entry.path().filename());
        }
        return 0;
    }

    // The installed copy's first start (with no directory service, no account to make) asks whether
    // to browse the website: No, so that it runs as it does every day when the uninstaller asks it
    // to end.
    void answer_first_start() { EXPECT_TRUE(keys_to("First Time User", {"alt+n"})); }

    // Answers Yes to "-u" and waits until the second stage has ended (its folder is gone).
    int uninstall(const std::string& program) {
        pid_t first_stage = start(program, {"-u"}, "uninstall");
        EXPECT_TRUE(keys_to("Uninstall\\?", {"alt+y"})) << e2e::read_file(site.folder + "/uninstall.txt");
        int code = wait_exit(first_stage, 60s);
        auto second_stage_running = [&] {
            for (const auto& entry : fs::directory_iterator(home + "/tmp"))
                if (entry.path().filename().string().rfind("ambrelle-uninstall-", 0) == 0) return true;
            return false;
        };
        EXPECT_TRUE(wait_for([&] { return !second_stage_running(); }, 60s));
        return code;
    }

    XvfbDisplay display;
    e2e::Site site;
    std::string home, registry, install_folder, opener;
    int port = 0;
};

// Under a window manager the wizard stands in front of the background window that covers the
// screen, and has the keyboard: a window manager stacks each new window on top as it takes it in,
// and may take the background in after the wizard, or raise it when it gets the focus.
TEST_F(InstallerProgram, TheWizardStandsInFrontOfItsBackgroundUnderAWindowManager) {
    if (!fs::exists("/usr/bin/openbox")) GTEST_SKIP() << "openbox is not installed: no window manager to stack the windows";
    const char* manager_args[] = {"openbox", "--sm-disable", nullptr};
    pid_t manager = spawn_helper("/usr/bin/openbox", manager_args);
    // The window manager is there once it says how many desktops the screen has.
    EXPECT_TRUE(wait_for([&] { return xdotool("get_num_desktops"); }, 20s));
    pid_t installer = start(AMBRELLE_BINARY, {}, "installer");
    ASSERT_TRUE(xdotool("search --sync --onlyvisible --name '^Ambrelle Installation$'"))
        << e2e::read_file(site.folder + "/installer.txt");
    auto active_is_wizard = [&] {
        std::string command = "DISPLAY=" + display.display + " timeout 20 xdotool getactivewindow getwindowname";
        FILE* out = popen(command.c_str(), "r");
        if (!out) return false;
        char name[256] = "";
        bool read = std::fgets(name, sizeof name, out) != nullptr;
        pclose(out);
        return read && std::string(name) == "Ambrelle Installation\n";
    };
    // The window manager's stacking, bottom to top: the wizard above the background.
    auto wizard_above_background = [&] {
        auto id = [&](const std::string& title) {
            std::string command = "DISPLAY=" + display.display + " timeout 20 xdotool search --name '^" + title + "$'";
            FILE* out = popen(command.c_str(), "r");
            unsigned long window = 0;
            if (out && std::fscanf(out, "%lu", &window) != 1) window = 0;
            if (out) pclose(out);
            return window;
        };
        unsigned long wizard = id("Ambrelle Installation"), background = id("Install Ambrelle 1.05");
        if (!wizard || !background) return false;
        std::string command = "DISPLAY=" + display.display + " timeout 20 xprop -root _NET_CLIENT_LIST_STACKING";
        FILE* out = popen(command.c_str(), "r");
        if (!out) return false;
        char line[4096] = "";
        bool read = std::fgets(line, sizeof line, out) != nullptr;
        pclose(out);
        std::string stacking = read ? line : "";
        char wizard_text[32], background_text[32];
        std::snprintf(wizard_text, sizeof wizard_text, "0x%lx", wizard);
        std::snprintf(background_text, sizeof background_text, "0x%lx", background);
        size_t wizard_at = stacking.find(wizard_text), background_at = stacking.find(background_text);
        return wizard_at != std::string::npos && background_at != std::string::npos && wizard_at > background_at;
    };
    EXPECT_TRUE(wait_for(active_is_wizard, 10s)) << "the background window has the keyboard, not the wizard";
    EXPECT_TRUE(wait_for(wizard_above_background, 10s)) << "the background window stands in front of the wizard";
    // Clicking the background hands the focus straight back to the wizard.
    EXPECT_TRUE(xdotool("mousemove 5 400 click 1"));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(wait_for(active_is_wizard, 10s)) << "a click on the background takes the keyboard from the wizard";
    EXPECT_TRUE(wait_for(wizard_above_background, 10s)) << "a click on the background hides the wizard";
    kill(installer, SIGKILL);
    wait_exit(installer, 20s);
    XvfbDisplay::end_helper(&manager);
}

TEST_F(InstallerProgram, InstallsServesTheSampleSiteAndUninstallsOnlyWhatItMade) {
    std::string program = install();
    ASSERT_TRUE(fs::is_regular_file(program));
    ASSERT_TRUE(wait_for([&] {
        e2e::Answer a = e2e::get(port, "/");
        return a.status == 200;
    }, 30s)) << e2e::read_file(site.folder + "/installer.txt");
    e2e::Answer page = e2e::get(port, "/");
    EXPECT_NE(page.body.find("<title>Your Ambrelle Website</title>"), std::string::npos);
    EXPECT_NE(page.body.find("\"" + install_folder + "docroot/index.html\""), std::string::npos);
    for (const char* picture : {"/background.gif", "/bullet.gif", "/sunburst.gif"}) {
        e2e::Answer gif = e2e::get(port, picture);
        EXPECT_EQ(gif.status, 200) << picture;
        EXPECT_EQ(gif.header("Content-Type"), "image/gif") << picture;
        EXPECT_EQ(gif.body.substr(0, 6), "GIF89a") << picture;
    }
    EXPECT_EQ(e2e::get(port, "/index.css").status, 404);
    // While its first start's question is open the running copy cannot end: the uninstaller says
    // so and removes nothing, instead of deleting the files under a server that goes on.
    pid_t early = start(program, {"-u"}, "early-uninstall");
    EXPECT_TRUE(keys_to("Uninstall\\?", {"alt+y"}));
    EXPECT_TRUE(keys_to("Uninstall", {"Return"}));
    EXPECT_EQ(wait_exit(early, 30s), 0);
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(install_folder + "docroot/index.html"));
    EXPECT_TRUE(fs::exists(registry));

    // The local help goes with the program: F1 in the installed copy's window, with no directory
    // service set up, opens the page installed beside it.
    answer_first_start();
    EXPECT_TRUE(keys_to("Ambrelle 1.05", {"F1"}));
    EXPECT_TRUE(keys_to("Help", {"alt+y"}));
    std::string help = "file://" + install_folder + "help/";
    EXPECT_TRUE(wait_for([&] { return e2e::read_file(site.folder + "/opened.txt").find(help) != std::string::npos; }, 20s))
        << e2e::read_file(site.folder + "/opened.txt");
    std::string opened = e2e::read_file(site.folder + "/opened.txt");
    size_t at = opened.find(help);
    if (at != std::string::npos) {
        std::string page = opened.substr(at + 7, opened.find('\n', at) - at - 7);
        EXPECT_TRUE(fs::is_regular_file(page)) << page;
    }

    const std::vector<std::string> entries = {
        home + "/.config/autostart/Ambrelle Webserver.desktop",
        home + "/Desktop/Ambrelle Webserver.desktop",
        home + "/.local/share/applications/Ambrelle/Ambrelle Webserver.desktop",
        home + "/.local/share/applications/Ambrelle/Uninstall Ambrelle Webserver.desktop",
    };
    if (fs::exists("/usr/bin/desktop-file-validate")) {
        for (const std::string& entry : entries) {
            ASSERT_TRUE(fs::exists(entry)) << entry;
            std::string command = "desktop-file-validate '" + entry + "' > '" + site.folder + "/validate.txt' 2>&1";
            EXPECT_EQ(std::system(command.c_str()), 0) << entry << "\n" << e2e::read_file(site.folder + "/validate.txt");
        }
    }
    std::string settings = e2e::read_file(registry);
    EXPECT_NE(settings.find("[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Ambrelle]"),
              std::string::npos);

    // What the user keeps: a file outside, a file of their own in the installation folder, and
    // links inside the website pointing outside, to a folder and to a file.
    std::ofstream(home + "/Desktop/notes.txt") << "mine";
    fs::create_directories(home + "/outside");
    std::ofstream(home + "/outside/precious.txt") << "keep me";
    std::ofstream(install_folder + "my-notes.txt") << "mine too";
    fs::create_symlink(home + "/outside", install_folder + "docroot/link-out");
    fs::create_symlink(home + "/outside/precious.txt", install_folder + "docroot/link-to-file");

    EXPECT_EQ(uninstall(program), 0);
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(install_folder + "help"));
    EXPECT_FALSE(fs::exists(install_folder + "docroot/index.html"));
    EXPECT_EQ(e2e::read_file(install_folder + "my-notes.txt"), "mine too");
    EXPECT_TRUE(fs::is_symlink(install_folder + "docroot/link-out"));
    EXPECT_TRUE(fs::is_symlink(install_folder + "docroot/link-to-file"));
    for (const std::string& entry : entries) EXPECT_FALSE(fs::exists(entry)) << entry;
    // The folders it made go with it when empty; the settings file with nothing left goes too.
    for (const char* made : {"/.config/autostart", "/.local/share/applications", "/.local/share/icons"})
        EXPECT_FALSE(fs::exists(home + made)) << made;
    EXPECT_EQ(e2e::read_file(home + "/outside/precious.txt"), "keep me");
    EXPECT_EQ(e2e::read_file(home + "/Desktop/notes.txt"), "mine");
    EXPECT_FALSE(fs::exists(registry)) << e2e::read_file(registry);
    EXPECT_FALSE(fs::exists(home + "/.config/ambrelle"));
    // The running copy was shut down before anything went.
    EXPECT_NE(e2e::get(port, "/").status, 200);
}

// The settings are the user's own file: someone edits the installation folder to a folder of other
// programs, one of them named like this one. Only the installation goes.
TEST_F(InstallerProgram, UninstallLeavesAFolderOfOtherProgramsTheSettingsWereEditedToName) {
    std::string program = install();
    ASSERT_TRUE(fs::is_regular_file(program));
    std::string tools = home + "/.local/bin/";
    fs::create_directories(tools);
    for (const char* tool : {"other-tool", "another-tool"}) std::ofstream(tools + tool) << "#!/bin/sh\n";
    fs::copy_file(program, tools + fs::path(program).filename().string());
    ASSERT_TRUE(wait_for([&] { return e2e::get(port, "/").status == 200; }, 30s));
    answer_first_start();
    // Edited while the program does not run, which would save its own settings as it ends.
    pid_t copy = installed_copy();
    ASSERT_GT(copy, 0);
    kill(copy, SIGTERM);
    ASSERT_TRUE(wait_for([&] { return kill(copy, 0) != 0 && errno == ESRCH; }, 30s));
    std::string settings = e2e::read_file(registry);
    std::string line = "\"InstallationFolder\"=\"" + install_folder + "\"";
    size_t at = settings.find(line);
    ASSERT_NE(at, std::string::npos) << settings;
    settings.replace(at, line.size(), "\"InstallationFolder\"=\"" + tools + "\"");
    std::ofstream(registry, std::ios::trunc) << settings;

    EXPECT_EQ(uninstall(program), 0);
    for (const char* tool : {"other-tool", "another-tool"}) EXPECT_TRUE(fs::exists(tools + tool)) << tool;
    EXPECT_TRUE(fs::exists(tools + fs::path(program).filename().string()));
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(install_folder));
    EXPECT_FALSE(fs::exists(home + "/Desktop/Ambrelle Webserver.desktop"));
    EXPECT_FALSE(fs::exists(registry));
}

// A program the package manager installed (here: cmake --install into a prefix of the test's own,
// the layout of the Debian package) stays for the package manager to remove: its "-u" offers only
// to remove the user's settings and the entries made for the user, and removes nothing else.
TEST_F(InstallerProgram, PackagedProgramUninstallsOnlyTheUsersSettingsAndEntries) {
    fs::path build = fs::path(AMBRELLE_BINARY).parent_path();
    if (!fs::exists(build / "ambrelle.1.gz")) GTEST_SKIP() << "help2man is missing: the build cannot be installed";
    std::string prefix = site.folder + "/usr";
    std::string command = "cmake --install '" + build.string() + "' --prefix '" + prefix + "' >'" + site.folder +
                          "/install.txt' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << e2e::read_file(site.folder + "/install.txt");
    std::string program = prefix + "/bin/ambrelle";
    write_earlier_version_settings();
    // An entry an earlier installation of the wizard made for this user, in its record.
    std::string entry = home + "/.config/autostart/Ambrelle Webserver.desktop";
    fs::create_directories(fs::path(entry).parent_path());
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Ambrelle Webserver\nExec=ambrelle\n";
    registry_set_file_path(registry.c_str());
    InstallationManifest made;
    record_made_folder(&made, (home + "/.config/autostart").c_str());
    record_made_file(&made, entry.c_str());
    ASSERT_TRUE(write_installation_manifest(made));
    registry_set_file_path(nullptr);

    // In a terminal the question is printed and answered No: nothing goes.
    pid_t console = start(program, {"-u"}, "console-uninstall", false);
    EXPECT_EQ(wait_exit(console, 30s), 0);
    std::string question = e2e::read_file(site.folder + "/console-uninstall.txt");
    EXPECT_NE(question.find("Are you sure you want to remove your Ambrelle settings?"), std::string::npos) << question;
    EXPECT_NE(question.find(program + ") was installed by the system's package manager"), std::string::npos) << question;
    EXPECT_TRUE(fs::exists(registry));
    EXPECT_TRUE(fs::exists(entry));

    pid_t first_stage = start(program, {"-u"}, "uninstall");
    EXPECT_TRUE(keys_to("Uninstall\\?", {"alt+y"})) << e2e::read_file(site.folder + "/uninstall.txt");
    EXPECT_EQ(wait_exit(first_stage, 60s), 0);
    EXPECT_FALSE(fs::exists(registry)) << e2e::read_file(registry);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_FALSE(fs::exists(home + "/.config/autostart"));
    EXPECT_TRUE(fs::is_regular_file(program));
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/ambrelle/help/index.html"));
    EXPECT_TRUE(fs::is_empty(home + "/tmp"));  // no second stage: nothing of the program's own goes
}

}  // namespace

#endif
