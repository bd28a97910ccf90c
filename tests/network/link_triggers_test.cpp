// What starts a link or an unlink besides the Link button: the first start after an installation
// that offers an account ("-c": the new member account dialog with its firewall test, the network
// setup, the offer to link, the public website opened once linked), and the server's start and stop.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "network/network_fixture.h"
#include "network/network_layouts.h"
#include "server/server_lifecycle.h"
#include "shell/dialog_layouts.h"
#include "shell/main_window.h"
#include "shell/program_startup.h"
#include "support/e2e.h"
#include "support/fake_programs.h"

namespace {

using LinkTriggersTest = NetworkTest;

// Creating the main window with first_run_account set starts the whole chain, with no further
// command from the test. The settings, the service's replies, the answers and the dialog scripts
// must therefore all be in place before create_dialog is called.
TEST_F(LinkTriggersTest, NewAccountThenSetupThenLinkOpensThePublicWebsite) {
    FakePrograms programs;
    setenv("AMBRELLE_OPENER", programs.make("opener", 0).c_str(), 1);
    int port = e2e::free_loopback_port();
    char text[700];
    // A dword in this format is written as eight hexadecimal digits, hence %08x: port 8080 would
    // become 00001f90. The arguments must keep the order of the lines: the web server's port, the
    // folder, the service's port.
    std::snprintf(text, sizeof text,
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n\"WSPort\"=dword:%08x\n"
                  "\"NumWSThreads\"=dword:00000002\n\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000005\n"
                  "\"DocRoot\"=\"%s/\"\n\"ServiceHost\"=\"127.0.0.1\"\n\"ServicePort\"=dword:%08x\n"
                  "\"ServiceDomain\"=\"the test network\"\n",
                  port, folder.c_str(), service.port());
    write_file(text);
    // The chain asks for these three pages, one request each, and the link comes last. That is why
    // the member name is looked for in the third request below.
    service.answer("testserver.html", service_response("OK"));
    service.answer("createmember.html", service_response("OK"));
    service.answer("registerip.html", service_response("OK"));
    // An existing account? No. The firewall test's introduction, the success, then "link now?" Yes.
    answer_message_boxes({IDNO, IDOK, IDOK, IDYES});
    play_dialog(149, [](Window* account) {
        type_text(account, control_account_membername, "frank");
        type_text(account, control_account_password, "pw");
        type_text(account, control_account_response, "x");
        click(account, IDOK);
    });
    bool setup_shows_account = false;
    // The name typed into the account dialog must already stand in the setup when it opens. The
    // result is stored in a variable and checked after the window has been created.
    play_dialog(104, [&](Window* setup) {
        setup_shows_account = control_text(setup, control_setup_membername) == "frank";
        click(setup, IDOK);
    });
    first_run_account = true;
    first_run_browse = false;
    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    // The exchange can still be running when create_dialog returns. It is waited for first, and
    // then the messages still pending are dispatched, so that the checks below see the finished
    // state.
    ASSERT_TRUE(wait_for_link_exchange(20000));
    dispatch_pending_messages();

    EXPECT_TRUE(setup_shows_account);
    // Dialog 143 opens once before and once after the account dialog 149, so the list checks the
    // order as well as the numbers.
    EXPECT_EQ(opened_dialogs(), (std::vector<int>{143, 149, 143, 104}));
    ASSERT_EQ(shown_message_boxes().size(), 4u);
    EXPECT_EQ(shown_message_boxes()[3].title, "First Time User");
    EXPECT_TRUE(is_linked());
    EXPECT_FALSE(first_run_browse);  // cleared by the link's success
    std::string expected = "http://127.0.0.1:" + std::to_string(service.port()) + "/frank\n";
    // The expected text is a single call with its line end, so opening the website twice would
    // fail here too.
    EXPECT_EQ(programs.calls("opener"), expected);
    ASSERT_EQ(service.requests().size(), 3u);
    EXPECT_NE(service.requests()[2].find("membername=frank&"), std::string::npos);

    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
    // The flag and the environment variable belong to the whole process and outlive this test, so
    // both are put back for the tests that follow.
    first_run_account = false;
    unsetenv("AMBRELLE_OPENER");
}

TEST_F(LinkTriggersTest, ServerStartLinksAndServerStopUnlinks) {
    int port = e2e::free_loopback_port();
    char text[800];
    // The server does not start with the window, but its start is set to link and its stop to
    // unlink. Member name and password are given because a link without them would only ask for
    // them.
    std::snprintf(text, sizeof text,
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n\"WSPort\"=dword:%08x\n"
                  "\"NumWSThreads\"=dword:00000002\n\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000005\n"
                  "\"StartServerAtStartup\"=dword:00000000\n\"CheckinAtWSStart\"=dword:00000001\n"
                  "\"CheckoutAtWSStop\"=dword:00000001\n\"Membername\"=\"gina\"\n\"Password\"=\"abJnggxhB/yWI\"\n"
                  "\"DocRoot\"=\"%s/\"\n\"ServiceHost\"=\"127.0.0.1\"\n\"ServicePort\"=dword:%08x\n",
                  port, folder.c_str(), service.port());
    write_file(text);
    service.answer("registerip.html", service_response("OK"));
    service.answer("unregisterip.html", service_response("OK"));
    first_run_account = false;
    first_run_browse = false;
    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(service.requests().empty());  // StartServerAtStartup is off: nothing started, nothing linked

    // One command both starts and stops the server, depending on its state. The assertions on
    // server_running and the waits keep the steps apart: the second press must find the server
    // running and the link finished, or it would test something else.
    send_message(window, WM_COMMAND, control_start_stop, 0);
    ASSERT_TRUE(server_running);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    EXPECT_TRUE(is_linked());
    send_message(window, WM_COMMAND, control_start_stop, 0);
    ASSERT_FALSE(server_running);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    EXPECT_FALSE(is_linked());
    ASSERT_EQ(service.requests().size(), 2u);
    // Searching backwards from position 0 can match only at the very start of the request. The
    // space after the page name makes sure that the name ends there.
    EXPECT_EQ(service.requests()[0].rfind("POST /registerip.html ", 0), 0u);
    EXPECT_EQ(service.requests()[1].rfind("POST /unregisterip.html ", 0), 0u);
    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
}

TEST_F(LinkTriggersTest, WithoutAServiceTheServiceCommandsSaySoAndSendNothing) {
    FakePrograms programs;
    setenv("AMBRELLE_OPENER", programs.make("opener", 0).c_str(), 1);
    char text[400];
    // Member name and password are set but no ServiceHost is, so the commands below stop at the
    // missing service and not at the question for member data.
    std::snprintf(text, sizeof text,
                  "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n\"WSPort\"=dword:%08x\n"
                  "\"StartServerAtStartup\"=dword:00000000\n\"MajorVersion\"=dword:00000001\n"
                  "\"MinorVersion\"=dword:00000005\n\"Membername\"=\"hal\"\n\"Password\"=\"abJnggxhB/yWI\"\n",
                  e2e::free_loopback_port());
    write_file(text);
    first_run_account = false;
    first_run_browse = false;
    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    ASSERT_NE(window, nullptr);
    // Four commands are sent but only three boxes are expected, because the mail to a friend needs
    // no service. The order of the commands decides the order of the titles compared below.
    for (int command : {main_link_button, 40014, 40018, 40017}) send_message(window, WM_COMMAND, command, 0);
    EXPECT_FALSE(is_link_exchange_running());
    std::vector<std::string> titles;
    for (const MessageBoxRecord& box : shown_message_boxes()) {
        titles.push_back(box.title);
        EXPECT_NE(box.text.find("No directory service is set up"), std::string::npos) << box.title;
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Link to the Ambrelle Network", "Manage Your Ambrelle Account",
                                                "Visit Ambrelle"}));
    // The mail still goes, without a public address or a service to point to.
    EXPECT_EQ(programs.calls("opener"),
              "mailto:yourfriend?subject=Check out Ambrelle!&body=I've got a website running on my PC!  \n");
    EXPECT_TRUE(service.requests().empty());
    send_message(window, WMU_SHUTDOWN, 1, 0);
    destroy_dialog(window);
    unsetenv("AMBRELLE_OPENER");
}

}  // namespace
