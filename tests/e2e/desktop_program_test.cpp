// The real program as a desktop program on a private X display: one copy per user, a second copy
// brings the first one's window to the front and ends, and SIGTERM (logout) ends the first copy
// through its shutdown sequence.
#ifdef AMBRELLE_HAVE_WX

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/desktop_program.h"
#include "platform/instance_socket.h"
#include "support/e2e.h"
#include "support/fake_directory_service.h"
#include "support/xvfb_display.h"
#include "ui/wx/testing/screen_capture.h"

namespace {

using namespace std::chrono_literals;

// Whether anything but the black background shows in the middle of the screen.
bool centre_shows_something() {
    std::vector<unsigned char> rgb;
    if (!capture_screen_rgb(412, 334, 200, 100, &rgb)) return false;
    for (unsigned char c : rgb)
        if (c > 0x30) return true;
    return false;
}

TEST(DesktopProgram, SecondCopyShowsTheFirstAndSigtermEndsItThroughTheShutdown) {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the desktop program is not tested";
    XvfbDisplay display;
    ASSERT_TRUE(display.start(true));
    e2e::Site site;
    std::filesystem::create_directories(site.home + "/run");
    site.write_file("index.html", "<p>desktop</p>");
    int port = e2e::free_loopback_port();
    site.write_settings(e2e::default_settings(site, port).set("MajorVersion", 1).set("MinorVersion", 5));
    std::string socket = site.home + "/run/" + instance_socket_name(site.registry_path.c_str());

    pid_t first = start_desktop_copy(site, display.display, "first");
    bool up = false;
    for (int i = 0; i < 1500 && !up; ++i) {
        std::this_thread::sleep_for(10ms);
        int s = std::filesystem::exists(socket) ? e2e::connect_loopback(port) : -1;
        if (s >= 0) {
            close(s);
            up = true;
        }
    }
    ASSERT_TRUE(up) << site.read_text(site.folder + "/first.txt");
    std::this_thread::sleep_for(300ms);
    bool tray = display.tray > 0;
    // With a tray only the tray icon shows at start.
    if (tray) {
        EXPECT_FALSE(centre_shows_something());
    }

    pid_t second = start_desktop_copy(site, display.display, "second");
    EXPECT_EQ(wait_exit(second, 10s), 0) << site.read_text(site.folder + "/second.txt");
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(centre_shows_something());

    e2e::Answer answer = e2e::get(port, "/index.html");
    EXPECT_EQ(answer.body, "<p>desktop</p>");

    kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first, 20s), 0) << site.read_text(site.folder + "/first.txt");
    EXPECT_FALSE(std::filesystem::exists(socket));
    EXPECT_GE(site.saved_dword("TotalHits"), 1);  // the probe of the port counts too
    EXPECT_EQ(site.log_lines().size(), 1u);
}

// Waits until something answers on the port and the instance socket exists.
bool wait_until_serving(const std::string& socket, int port, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int s = std::filesystem::exists(socket) ? e2e::connect_loopback(port) : -1;
        if (s >= 0) {
            close(s);
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// A newer copy started while an older one runs: the user answers Yes to installing it, the older copy
// shuts down, and the newer one must take over, not end because the older one was still answering.
TEST(DesktopProgram, NewerCopyTakesOverFromTheRunningOneAfterYes) {
    if (!XvfbDisplay::installed() || !xdotool_installed())
        GTEST_SKIP() << "Xvfb or xdotool is not installed: the handover is not tested";
    XvfbDisplay display;
    ASSERT_TRUE(display.start(false));
    e2e::Site site;
    std::filesystem::create_directories(site.home + "/run");
    site.write_file("index.html", "<p>handover</p>");
    int port = e2e::free_loopback_port();
    site.write_settings(e2e::default_settings(site, port).set("MajorVersion", 1).set("MinorVersion", 5));
    std::string socket = site.home + "/run/" + instance_socket_name(site.registry_path.c_str());
    pid_t older = start_desktop_copy(site, display.display, "older");
    ASSERT_TRUE(wait_until_serving(socket, port, 15s)) << site.read_text(site.folder + "/older.txt");

    // The settings the newer copy finds were written by an older version.
    site.write_settings(e2e::default_settings(site, port).set("MajorVersion", 1).set("MinorVersion", 4));
    pid_t newer = start_desktop_copy(site, display.display, "newer");
    std::string box = wait_for_window(display.display, "Install Ambrelle", 15s);
    ASSERT_FALSE(box.empty()) << site.read_text(site.folder + "/newer.txt");
    int code = 0;
    run_xdotool(display.display, {"windowfocus", "--sync", box}, &code);
    EXPECT_EQ(code, 0);
    run_xdotool(display.display, {"key", "--clearmodifiers", "Return"}, &code);
    EXPECT_EQ(code, 0);

    EXPECT_EQ(wait_exit(older, 20s), 0) << site.read_text(site.folder + "/older.txt");
    // The newer copy goes on with the installation (tests/e2e/installer_program_test.cpp follows it
    // to the end).
    EXPECT_FALSE(wait_for_window(display.display, "Ambrelle Installation", 20s).empty())
        << site.read_text(site.folder + "/newer.txt");
    EXPECT_EQ(wait_exit(newer, 0ms), -1) << "the newer copy ended: " << site.read_text(site.folder + "/newer.txt");
    kill(newer, SIGKILL);
    wait_exit(newer, 20s);
}

// A dialog of the link at start (the announcement of a new version, a message of the service) is
// still open when the program is told to end: the unlink goes out all the same, the program ends,
// and the settings say the run ended unlinked.
TEST(DesktopProgram, AnOpenDialogOfTheLinkDoesNotHoldBackTheUnlinkAtExit) {
    if (!XvfbDisplay::installed() || !xdotool_installed())
        GTEST_SKIP() << "Xvfb or xdotool is not installed: the link's dialogs are not shown";
    const std::pair<const char*, const char*> cases[] = {
        {"VER 2.00", "New Ambrelle version available!"},
        {"INFO Welcome back", "Message from Ambrelle"},
    };
    for (const auto& [line, title] : cases) {
        SCOPED_TRACE(line);
        XvfbDisplay display;
        ASSERT_TRUE(display.start(true));
        FakeDirectoryService service;
        service.answer("registerip.html", service_response("OK", {line}));
        // The unlink's answer tells it again: nobody would be there to close what it opened.
        service.answer("unregisterip.html", service_response("OK", {line}));
        e2e::Site site;
        std::filesystem::create_directories(site.home + "/run");
        site.write_file("index.html", "<p>linked</p>");
        e2e::Settings settings =
            e2e::default_settings(site, e2e::free_loopback_port()).set("MajorVersion", 1).set("MinorVersion", 5);
        settings.set("ServiceHost", "127.0.0.1").set("ServicePort", static_cast<uint32_t>(service.port()));
        settings.set("Membername", "anna").set("Password", "abcdefghijklm");
        settings.set("CheckinAtStartup", 1u).set("CheckoutAtExit", 1u);
        site.write_settings(settings);

        pid_t copy = start_desktop_copy(site, display.display, "linked");
        ASSERT_FALSE(wait_for_window(display.display, title, 20s).empty()) << site.read_text(site.folder + "/linked.txt");
        kill(copy, SIGTERM);
        EXPECT_EQ(wait_exit(copy, 20s), 0) << site.read_text(site.folder + "/linked.txt");
        if (wait_exit(copy, 0ms) == -1) {
            kill(copy, SIGKILL);
            wait_exit(copy, 5s);
        }
        ASSERT_TRUE(service.wait_for_requests(2, 5000));
        EXPECT_TRUE(service.requests()[1].starts_with("POST /unregisterip.html")) << service.requests()[1];
        EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 0);
    }
}

}  // namespace

#endif
