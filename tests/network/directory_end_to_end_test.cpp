// The program and the real directory service on loopback: an account made with the program's own
// dialog, a link at start, the member's public address leading to this computer's website, and the
// unlink at exit taking it away again.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/server_config.h"
#include "network/directory_process.h"
#include "network/network_dialogs.h"
#include "network/network_layouts.h"
#include "platform/registry_store.h"
#include "support/e2e.h"
#include "support/xvfb_display.h"
#include "ui/headless_backend.h"
#include "ui/message_hub.h"
#include "ui/toolkit.h"

namespace {

// Asks for the member's public address until `wanted` says yes (at most 15 s); the last answer.
template <typename Wanted>
e2e::Answer public_address_until(int port, const std::string& member, Wanted wanted) {
    e2e::Answer answer;
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
         std::chrono::steady_clock::now() < until;) {
        answer = e2e::get(port, "/" + member);
        if (wanted(answer)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return answer;
}

TEST(DirectoryEndToEnd, AccountLinkPublicAddressAndUnlink) {
    e2e::Site site;
    site.write_file("index.html", "<p>Carol's home page</p>");
    DirectoryService directory;
    ASSERT_TRUE(directory.start(site.folder)) << "ambrelle-directory did not start";
    std::string prefix = "http://127.0.0.1:" + std::to_string(directory.port()) + "/";
    e2e::Settings settings = e2e::default_settings(site, e2e::free_loopback_port());
    settings.set("MajorVersion", 1u).set("MinorVersion", 5u).set("CheckoutAtExit", 1u);
    settings.set("ServiceHost", "127.0.0.1").set("ServicePort", static_cast<uint32_t>(directory.port()));
    settings.set("ServiceDomain", "the test network").set("PublicURLPrefix", prefix);
    site.write_settings(settings);

    // The account: the program's own dialog, while the program serves, so that the service's
    // firewall test reaches a real web server.
    {
        e2e::Server serving;
        ASSERT_TRUE(serving.start(site)) << serving.stderr_text();
        use_headless_backend();
        become_ui_thread();
        registry_set_file_path(site.registry_path.c_str());
        load_settings(nullptr);
        answer_message_boxes({IDOK, IDOK});  // the firewall test's introduction, the success
        play_dialog(149, [](Window* dialog) {
            type_text(dialog, control_account_membername, "carol");
            type_text(dialog, control_account_password, "s3cret");
            type_text(dialog, control_account_response, "Lisbon");
            click(dialog, IDOK);
        });
        ASSERT_EQ(open_new_account_dialog(nullptr), IDOK);
        std::vector<std::string> titles;
        for (const MessageBoxRecord& box : shown_message_boxes()) titles.push_back(box.title);
        EXPECT_EQ(titles, (std::vector<std::string>{"Create New Member Account", "Success!"}));
        EXPECT_EQ(serving.stop(), 0);
    }
    // The member name, its password's hash, and a link at every start.
    server_config.CheckinAtStartup = 1;
    save_settings(nullptr);

    e2e::Server program;
    ASSERT_TRUE(program.start(site)) << program.stderr_text();
    e2e::Answer redirect = public_address_until(directory.port(), "carol", [](const e2e::Answer& a) { return a.status == 302; });
    ASSERT_EQ(redirect.status, 302) << redirect.raw << "\n" << program.stderr_text();
    std::string location = redirect.header("Location");
    std::string expected_start = "http://127.0.0.1:" + std::to_string(program.port()) + "/";
    ASSERT_EQ(location.rfind(expected_start, 0), 0u) << location;
    e2e::Answer page = e2e::get(program.port(), "/" + location.substr(expected_start.size()));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("Carol's home page"), std::string::npos) << page.body;

    // The end of the program unlinks: the public address leads nowhere any more.
    EXPECT_EQ(program.stop(), 0);
    EXPECT_NE(program.stderr_text().find("Ambrelle network: You are not linked"), std::string::npos)
        << program.stderr_text();
    EXPECT_EQ(site.saved_dword("CheckedInAtExit"), 0);
    e2e::Answer after = e2e::get(directory.port(), "/carol");
    EXPECT_NE(after.status, 302) << after.raw;
    EXPECT_EQ(after.header("Location"), "<none>");
}

}  // namespace
