// The real desktop program on a display without an XEmbed tray, with a session bus of the test's own
// and a StatusNotifierWatcher and host on it (support/status_notifier_host.py): the tray icon is a
// StatusNotifierItem there, with the program's menu through dbusmenu.
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/desktop_program.h"
#include "support/e2e.h"
#include "support/fake_directory_service.h"
#include "support/session_bus.h"
#include "support/tray_manager_wait.h"
#include "support/xvfb_display.h"

namespace {

using namespace std::chrono_literals;

bool server_answers(int port) {
    int s = e2e::connect_loopback(port);
    if (s < 0) return false;
    close(s);
    return true;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    return done();
}

// The menu's texts as the host reads them, separators as "".
std::string menu_texts(NotifierHost& host) {
    std::string answer = host.ask("menu");
    if (!answer.starts_with("menu ")) return answer;
    std::string texts, json = answer.substr(5);
    // [[1, "Link to the Ambrelle Network", "standard"], [5, "", "separator"], ...]
    bool first = true;
    for (size_t at = 0; (at = json.find('[', at + 1)) != std::string::npos;) {
        size_t open = json.find('"', at), close = json.find('"', open + 1);
        if (open == std::string::npos || close == std::string::npos) break;
        texts += (first ? "" : "\n") + json.substr(open + 1, close - open - 1);
        first = false;
    }
    return texts;
}

class StatusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
        if (!SessionBus::installed()) GTEST_SKIP() << "dbus-daemon is not installed";
        if (!NotifierHost::installed()) GTEST_SKIP() << "python3-gi is not installed";
        ASSERT_TRUE(display.start(false));
        std::filesystem::create_directories(site.home + "/run");
        ASSERT_TRUE(bus.start(site.home + "/run")) << "dbus-daemon did not start";
        site.write_file("index.html", "<p>tray</p>");
        port = e2e::free_loopback_port();
        site.write_settings(e2e::default_settings(site, port).set("MajorVersion", 1).set("MinorVersion", 5));
    }
    void TearDown() override {
        if (program > 0) {
            kill(program, SIGTERM);
            EXPECT_EQ(wait_exit(program, 20s), 0) << site.read_text(site.folder + "/program.txt");
        }
    }
    pid_t start_program() {
        // The toolkit's accessibility bridge would have the bus start its services for nothing.
        program = start_desktop_copy(site, display.display, "program",
                                     {"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "NO_AT_BRIDGE=1"});
        return program;
    }
    // Starts the watcher and host, then the program, and waits until its item registered and its
    // server answers.
    void start_with_host(NotifierHost& host) {
        ASSERT_TRUE(host.start(bus.address()));
        start_program();
        ASSERT_NE(host.wait_for("registered org.kde.StatusNotifierItem-", 15000), "")
            << site.read_text(site.folder + "/program.txt");
        ASSERT_TRUE(wait_until([&] { return server_answers(port); }, 10s));
    }
    std::string window_shown() { return wait_for_window(display.display, "Ambrelle 1.05", 10s); }

    XvfbDisplay display;
    SessionBus bus;
    e2e::Site site;
    int port = 0;
    pid_t program = 0;
};

TEST_F(StatusNotifierTest, ItemShowsTheWindowAndCarriesTheTrayMenu) {
    NotifierHost host;
    ASSERT_NO_FATAL_FAILURE(start_with_host(host));

    std::string props = host.ask("props");
    for (const char* expected : {R"("Title": "Ambrelle 1.05")", R"("Status": "Active")", R"("Id": "ambrelle")",
                                 R"("Category": "ApplicationStatus")", R"("ToolTip": ["", 0, "Ambrelle 1.05", ""])",
                                 R"("IconPixmap": [[16, 16, 1024], [32, 32, 4096]])", R"("ItemIsMenu": false)",
                                 R"("Menu": "/MenuBar")"})
        EXPECT_NE(props.find(expected), std::string::npos) << expected << " in " << props;
    // With the icon in a tray, only the icon shows at start.
    if (xdotool_installed()) {
        int code = 0;
        EXPECT_EQ(run_xdotool(display.display, {"search", "--onlyvisible", "--name", "^Ambrelle 1.05$"}, &code), "");
    }

    EXPECT_EQ(menu_texts(host),
              "Link to the Ambrelle Network\nStop webserver\nAbout...\nUninstall\n\nShow window\nExit Ambrelle");
    EXPECT_EQ(host.ask("activate"), "ok");
    if (xdotool_installed()) {
        EXPECT_NE(window_shown(), "");
    }
    // The menu is built anew from the program's state each time it opens.
    EXPECT_TRUE(wait_until([&] { return menu_texts(host).find("Hide window") != std::string::npos; }, 5s));
    EXPECT_EQ(host.ask("click Stop webserver"), "ok");
    EXPECT_TRUE(wait_until([&] { return !server_answers(port); }, 10s));
    EXPECT_EQ(menu_texts(host),
              "Link to the Ambrelle Network\nStart webserver\nAbout...\nUninstall\n\nHide window\nExit Ambrelle");
    EXPECT_EQ(host.ask("click Start webserver"), "ok");
    EXPECT_TRUE(wait_until([&] { return server_answers(port); }, 10s));
}

TEST_F(StatusNotifierTest, MenuOffersToUnlinkWhileLinked) {
    FakeDirectoryService service;
    service.answer("registerip.html", service_response("OK"));
    service.answer("unregisterip.html", service_response("OK"));
    site.write_settings(e2e::default_settings(site, port)
                            .set("MajorVersion", 1)
                            .set("MinorVersion", 5)
                            .set("Membername", "bob")
                            .set("Password", "abcdefghijklm")
                            .set("ServiceDomain", "test.ambrelle")
                            .set("ServiceHost", "127.0.0.1")
                            .set("ServicePort", static_cast<uint32_t>(service.port())));
    NotifierHost host;
    ASSERT_NO_FATAL_FAILURE(start_with_host(host));
    ASSERT_NE(menu_texts(host).find("Link to the Ambrelle Network"), std::string::npos);
    EXPECT_EQ(host.ask("click Link to the Ambrelle Network"), "ok");
    EXPECT_TRUE(service.wait_for_requests(1, 10000));
    EXPECT_TRUE(wait_until([&] { return menu_texts(host).starts_with("Unlink from the Ambrelle Network\n"); }, 10s))
        << menu_texts(host);
}

// The watcher goes while the program runs and a new one comes: the window shows meanwhile, so the
// program stays reachable, and the new watcher gets the item.
TEST_F(StatusNotifierTest, WatcherThatComesLaterGetsTheItem) {
    start_program();
    ASSERT_TRUE(wait_until([&] { return server_answers(port); }, 10s)) << site.read_text(site.folder + "/program.txt");
    // No tray of any kind: the window shows.
    if (xdotool_installed()) {
        EXPECT_NE(window_shown(), "");
    }

    NotifierHost host;
    ASSERT_TRUE(host.start(bus.address()));
    ASSERT_NE(host.wait_for("registered org.kde.StatusNotifierItem-", 15000), "")
        << site.read_text(site.folder + "/program.txt");
    ASSERT_NE(menu_texts(host).find("Hide window"), std::string::npos);
    EXPECT_EQ(host.ask("click Hide window"), "ok");
    if (xdotool_installed()) {
        int code = 0;
        EXPECT_TRUE(wait_until(
            [&] { return run_xdotool(display.display, {"search", "--onlyvisible", "--name", "^Ambrelle 1.05$"}, &code).empty(); },
            5s));
    }

    host.stop();
    if (xdotool_installed()) {
        EXPECT_NE(window_shown(), "") << "the window shows when the tray went";
    }
    NotifierHost again;
    ASSERT_TRUE(again.start(bus.address()));
    EXPECT_NE(again.wait_for("registered org.kde.StatusNotifierItem-", 15000), "");
    EXPECT_NE(again.ask("props").find(R"("Title": "Ambrelle 1.05")"), std::string::npos);
}

// With both kinds of tray, the item is preferred; when the watcher goes, the icon goes into the
// XEmbed tray, so the window stays hidden.
TEST_F(StatusNotifierTest, IconMovesToTheXembedTrayWhenTheWatcherGoes) {
    if (!XvfbDisplay::tray_host_installed() || !xdotool_installed()) GTEST_SKIP() << "trayer or xdotool is not installed";
    display.start_tray_host();
    NotifierHost host;
    ASSERT_NO_FATAL_FAILURE(start_with_host(host));
    EXPECT_EQ(embedded_tray_icons(display.display), 0) << "the icon is the item alone";
    host.stop();
    EXPECT_TRUE(wait_until([&] { return embedded_tray_icons(display.display) == 1; }, 10s));
    int code = 0;
    EXPECT_EQ(run_xdotool(display.display, {"search", "--onlyvisible", "--name", "^Ambrelle 1.05$"}, &code), "");
}

}  // namespace

#endif
