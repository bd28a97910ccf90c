/*
 * Checks that the help topics chosen by dialog number have pages in the source tree, that page
 * addresses switch between the directory service and local files, and that F1 in a network dialog
 * leads to the offer of help. The steps share server_config and run in order, so a later step sees
 * the host and port an earlier one left.
 */
#include "network/help_pages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "network/network_fixture.h"
#include "shell/online_help.h"

namespace {

using HelpPagesTest = NetworkTest;

TEST_F(HelpPagesTest, EveryWindowHasAPageAndF1FindsIt) {
    const std::string folder = std::string(AMBRELLE_SOURCE_DIR) + "/resources/help/";
    int topics = 0;
    // A number without a topic is skipped silently, so a topic that went missing is noticed only
    // by the count after the loop.
    for (int dialog = 100; dialog < 160; ++dialog) {
        std::string topic = help_topic(dialog);
        if (topic.empty()) continue;
        ++topics;
        std::ifstream in(folder + topic + ".html");
        ASSERT_TRUE(in) << topic;
        std::stringstream page;
        page << in.rdbuf();
        EXPECT_NE(page.str().find("<h1>"), std::string::npos) << topic;
        EXPECT_NE(page.str().find("href=\"index.html\""), std::string::npos) << topic;
    }
    EXPECT_EQ(topics, 26);
    EXPECT_TRUE(std::filesystem::exists(folder + "index.html"));

    // With a service, its pages; without one, the copy beside the program (here: in the source tree
    // above the build folder).
    EXPECT_EQ(help_page_address("main"), "http://127.0.0.1:" + std::to_string(service.port()) + "/serverhelp/main");
    // Port 80 is HTTP's default and is left out of the address.
    server_config.ServicePort = 80;
    EXPECT_EQ(help_page_address(""), "http://127.0.0.1/serverhelp/");
    server_config.ServiceHost[0] = '\0';
    std::string local = help_page_address("checkinsetup");
    EXPECT_EQ(local.rfind("file:///", 0), 0u) << local;
    EXPECT_EQ(local.substr(local.size() - std::string("/resources/help/checkinsetup.html").size()),
              "/resources/help/checkinsetup.html");
    // Both local addresses share the folder part, so cutting the 17 characters of
    // "checkinsetup.html" from the first length gives the place where "index.html" starts.
    EXPECT_EQ(help_page_address("").substr(local.size() - std::string("checkinsetup.html").size()), "index.html");

    // F1 in a network window offers that window's page.
    answer_message_boxes({IDYES});
    set_network_shell_hooks(NetworkShellHooks{nullptr, offer_online_help});
    setenv("AMBRELLE_OPENER", "/bin/true", 1);
    play_dialog(104, [](Window* setup) {
        press_f1(setup);
        click(setup, IDCANCEL);
    });
    open_network_setup(owner);
    unsetenv("AMBRELLE_OPENER");
    ASSERT_EQ(shown_message_boxes().size(), 1u);
    EXPECT_EQ(shown_message_boxes()[0].title, "Help");
}

}  // namespace
