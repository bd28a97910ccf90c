/*
 * Runs link and unlink exchanges against a fake directory service and compares the requests it
 * received with what the window, the message boxes and server_config show afterwards. A test sets
 * the fake's reply for a page and then starts an exchange. The same call links or unlinks
 * depending on the current link state, so the order of the runs matters. Tests that reload the
 * settings put the service and the member's data back before the next exchange.
 */
#include "network/link_exchange.h"

#include <gtest/gtest.h>

#include <string>

#include "network/network_fixture.h"
#include "network/service_protocol.h"

namespace {

using LinkExchangeTest = NetworkTest;

// Builds the complete request text, so that a comparison covers the order of the fields, the
// headers and the body length. The password must be passed already form-encoded, because
// Content-Length counts the encoded body: an & sent as %26 makes it two bytes longer.
std::string link_request(const char* page, const char* password_field) {
    std::string body = std::string("membername=bob&password=") + password_field +
                       "&port=8080&version=1.05&page=" + page + "&ip=127.0.0.1&viewlevel=2";
    return std::string("POST /") + page + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nUser-Agent: Ambrelle/1.05\r\n\r\n" + body;
}

TEST_F(LinkExchangeTest, LinkThenUnlinkSendExactlyTheirFormsAndSwitchTheWindow) {
    server_config.ViewLevel = 2;
    server_config.CheckedInAtExit = 1;
    // A hash whose salt needs the form encoding.
    std::strcpy(server_config.Password, "a&Q4K0u1x9bXZM");
    // The text copied above has 14 characters; ending it at index 13 drops the M and leaves the 13
    // characters that both requests must carry.
    server_config.Password[13] = '\0';
    service.answer("registerip.html", service_response("OK"));
    service.answer("unregisterip.html", service_response("OK"));

    run_exchange();
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0], link_request("registerip.html", "a%26Q4K0u1x9bXZ"));
    EXPECT_TRUE(is_linked());
    EXPECT_EQ(status_text(), "You are now linked to the Ambrelle Network!\nBrowse your website at the following URL:\n\n"
                             "http://127.0.0.1:" + std::to_string(service.port()) + "/bob");
    EXPECT_EQ(control_text(owner, main_link_button), "Unlink");
    EXPECT_TRUE(is_control_enabled(owner, main_link_button));
    EXPECT_EQ(drawn_pictures(owner, main_link_picture), std::vector<int>{bitmap_linked});
    EXPECT_EQ(server_config.CheckedInAtExit, 0u);
    EXPECT_EQ(idle_network_status_text(), status_text());

    // The computer is linked now, so the same call sends the unlink form.
    run_exchange();
    ASSERT_EQ(service.requests().size(), 2u);
    EXPECT_EQ(service.requests()[1], link_request("unregisterip.html", "a%26Q4K0u1x9bXZ"));
    EXPECT_FALSE(is_linked());
    EXPECT_EQ(status_text(), "You are not linked to the Ambrelle Network.\n\nYou must press the \"Link\" button to "
                             "allow\npeople to find and browse your website.");
    EXPECT_EQ(control_text(owner, main_link_button), "Link");
    // The record of drawn pictures grows over both runs, so this also shows that neither picture
    // was drawn twice.
    EXPECT_EQ(drawn_pictures(owner, main_link_picture), (std::vector<int>{bitmap_linked, bitmap_not_linked}));
    EXPECT_TRUE(shown_message_boxes().empty());
}

TEST_F(LinkExchangeTest, FailedExchangesSayWhyAndChangeNothing) {
    struct Case {
        std::string reply;
        std::string text;
    };
    // The first line must be exactly OK: a trailing space or small letters make it an error text,
    // in which bars become line breaks. A 503 status counts even though the body says OK. In the
    // reply that starts with a bare HTTP/1.0, no line has two pieces, so no status is found and it
    // is reported like a timeout.
    const Case cases[] = {
        {service_response("OK "), "Error during link:\n\nOK "},
        {service_response("ok"), "Error during link:\n\nok"},
        {service_response("Wrong password|Try again"), "Error during link:\n\nWrong password\nTry again"},
        {service_response("OK", {}, "HTTP/1.0 503 Service Unavailable"),
         "Error during link:\n\ntest.ambrelle returned a 503 response"},
        {"", "Error during link:\n\nRequest to test.ambrelle timed out"},
        {"HTTP/1.0\r\n\r\nOK\r\n", "Error during link:\n\nRequest to test.ambrelle timed out"},
        // A first line of one piece is no status line; the next line with two pieces is.
        {"BANNER\r\nX 200\r\n\r\nnope\r\n", "Error during link:\n\nnope"},
    };
    server_config.CheckedInAtExit = 1;
    // The cases run on one window without a reset between them. That works because a failure
    // leaves the computer unlinked; after an unexpected success the next run would ask for
    // unregisterip.html instead.
    for (const Case& c : cases) {
        service.answer("registerip.html", c.reply);
        run_exchange();
        EXPECT_EQ(status_text(), c.text) << c.reply;
        EXPECT_FALSE(is_linked());
        EXPECT_EQ(control_text(owner, main_link_button), "") << "the caption is only set by a success";
        EXPECT_TRUE(is_control_enabled(owner, main_link_button));
        EXPECT_EQ(server_config.CheckedInAtExit, 1u);
    }

    // Nothing listens on the port.
    FakeDirectoryService* gone = new FakeDirectoryService;
    int port = gone->port();
    delete gone;
    use_service(port);
    run_exchange();
    EXPECT_EQ(status_text(), "Error during link:\n\nUnable to connect to test.ambrelle\nDo you have an active Internet "
                             "connection?");
}

// With the argument 1 an exchange posts a message, with 0 it posts none. The message tells whether
// the computer is linked afterwards, not whether the exchange succeeded: the refused link posts
// "failed", the accepted link "done", and the refused unlink "done" as well.
TEST_F(LinkExchangeTest, NotificationTellsTheStateAfterTheExchange) {
    service.answer("registerip.html", service_response("Refused"));
    run_exchange(1);
    EXPECT_EQ(posted(), std::vector<unsigned>{WMU_FIRST_LINK_FAILED});
    service.answer("registerip.html", service_response("OK"));
    run_exchange(1);
    service.answer("unregisterip.html", service_response("Refused"));
    run_exchange(1);  // a failed unlink leaves the computer linked
    EXPECT_EQ(posted(), (std::vector<unsigned>{WMU_FIRST_LINK_FAILED, WMU_FIRST_LINK_DONE, WMU_FIRST_LINK_DONE}));
    run_exchange(0);
    EXPECT_EQ(posted().size(), 3u);
}

TEST_F(LinkExchangeTest, KeywordLinesShowNoticesOnceAndFirewallNotesEveryTime) {
    // The notices are shown although the link itself is refused. Keywords must match exactly in
    // capitals, so "info" and "Info" bring no box, and neither does the INFO that follows the
    // empty line.
    service.answer("registerip.html", service_response("Not now", {"FIREWALL Port 8080|is closed", "INFO Hello|there",
                                                                    "ALERT Maintenance", "info lower", "Info mixed",
                                                                    "VERSION 9.9", "", "INFO after the empty line"}));
    run_exchange();
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Firewall Found!: Port 8080\nis closed",
                                                     "Message from Ambrelle: Hello\nthere",
                                                     "Alert from Ambrelle!: Maintenance"}));
    EXPECT_EQ(shown_message_boxes()[0].style, MB_OK | MB_ICONINFORMATION);
    EXPECT_EQ(shown_message_boxes()[2].style, MB_OK | MB_ICONWARNING);
    // The checksum is taken after the bars became line breaks.
    EXPECT_EQ(static_cast<int32_t>(server_config.LastInfoChecksum), notice_checksum("INFO Hello\nthere"));
    EXPECT_EQ(static_cast<int32_t>(server_config.LastAlertChecksum), notice_checksum("ALERT Maintenance"));

    // The next run of the program remembers what was shown.
    save_settings(nullptr);
    // The service and the member's data are set again after loading because the exchange needs
    // them. The two checksums are not, so what keeps the INFO and ALERT boxes away must come from
    // the saved settings.
    load_settings(nullptr);
    use_service(service.port());
    std::strcpy(server_config.Membername, "bob");
    std::strcpy(server_config.Password, "xx");
    // Starts a new record of message boxes, so the next check sees only what the following run
    // shows.
    use_headless_backend();
    run_exchange();
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Firewall Found!: Port 8080\nis closed"});

    // Only the last text is remembered: one that comes back after another is shown again.
    use_headless_backend();
    service.answer("registerip.html", service_response("No", {"INFO Other"}));
    run_exchange();
    service.answer("registerip.html", service_response("No", {"INFO Hello|there"}));
    run_exchange();
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Message from Ambrelle: Other", "Message from Ambrelle: Hello\nthere"}));
}

TEST_F(LinkExchangeTest, LinesLongerThanTheBufferAreCutAndTheRestIsTheNextLine) {
    std::string text(994, 'x');  // "INFO " + 994 = 999 characters
    // The Z is character 1000 of the line and appears in neither box: the cut drops it. The rest
    // then starts with INFO at the beginning of a line and is read as a notice of its own.
    service.answer("registerip.html", service_response("No", {"INFO " + text + "ZINFO tail"}));
    run_exchange();
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"Message from Ambrelle: " + text, "Message from Ambrelle: tail"}));
}

TEST_F(LinkExchangeTest, HostileServicesAreBounded) {
    // A 10 MB answer line: its first 999 characters are the error, and the rest is read only up to
    // the response's bound.
    service.answer("registerip.html", service_response(std::string(10 * 1024 * 1024, 'y')));
    run_exchange();
    EXPECT_EQ(status_text(), "Error during link:\n\n" + std::string(999, 'y'));
    EXPECT_TRUE(shown_message_boxes().empty());

    // A service that takes the request and never answers.
    set_service_response_timeout(1);
    service.stall("registerip.html");
    run_exchange();
    EXPECT_EQ(status_text(), "Error during link:\n\nRequest to test.ambrelle timed out");
    // The held request is released only after the status was checked, so it is the timeout and not
    // a late reply that ended the exchange.
    service.release_stalls();
}

TEST_F(LinkExchangeTest, CheckedInAtExitSurvivesARestartUntilAnExchangeSucceeds) {
    service.answer("registerip.html", service_response("OK"));
    run_exchange();
    ASSERT_TRUE(is_linked());
    // A successful link clears CheckedInAtExit in memory, so the 1 read back below comes from
    // saving while linked. The save therefore has to come before the link is forgotten.
    save_settings(nullptr);  // the run ends linked

    forget_network_link();   // the next run starts not linked
    load_settings(nullptr);
    EXPECT_EQ(server_config.CheckedInAtExit, 1u);
    EXPECT_EQ(idle_network_status_text(), "You did not \"unlink\" before exiting last time!\n\nYou should press the "
                                          "\"Link\" button to\ninsure you are correctly linked to the Network!");
    use_service(service.port());
    std::strcpy(server_config.Membername, "bob");
    std::strcpy(server_config.Password, "xx");
    run_exchange();
    EXPECT_EQ(server_config.CheckedInAtExit, 0u);
    // Without a member name the idle text asks for the setup; the flag is 0 by now, so the warning
    // about the last exit no longer applies.
    server_config.Membername[0] = '\0';
    forget_network_link();
    EXPECT_EQ(idle_network_status_text(), "You have not specified your Ambrelle Network\ninfo in the Ambrelle Network "
                                          "setup.\n\nPress the \"Setup\" button to do it now.");
}

TEST_F(LinkExchangeTest, WithoutMemberDataOrServiceNothingIsSent) {
    server_config.Password[0] = '\0';
    // The answers are used in order, one for each press: Yes opens the setup, which is cancelled
    // and leaves the password empty, and No opens nothing. That gives two questions but only one
    // dialog.
    answer_message_boxes({IDYES, IDNO});
    play_dialog(104, [](Window* setup) { click(setup, IDCANCEL); });
    toggle_link(owner, 0);
    toggle_link(owner, 0);
    EXPECT_EQ(opened_dialogs(), std::vector<int>{104});
    ASSERT_EQ(shown_message_boxes().size(), 2u);
    EXPECT_EQ(shown_message_boxes()[0].text, "You have not specified your Ambrelle member name and password.\n\n"
                                             "Do you want to enter that information now?");
    EXPECT_EQ(shown_message_boxes()[0].title, "Link to the Ambrelle Network");

    // With a password present again, toggle_link gets past the question about member data and
    // stops at the empty service host instead.
    hash_password("secret", server_config.Password);
    server_config.ServiceHost[0] = '\0';
    toggle_link(owner, 0);
    EXPECT_FALSE(is_link_exchange_running());
    ASSERT_EQ(shown_message_boxes().size(), 3u);
    EXPECT_NE(shown_message_boxes()[2].text.find("No directory service is set up"), std::string::npos);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(LinkExchangeTest, NewerVersionsAreAnnouncedUntilDeclined) {
    std::vector<std::string> version_lines;
    play_dialog(124, [&](Window* dialog) {
        version_lines.push_back(control_text(dialog, 1143));
        click(dialog, IDOK);  // Download keeps the dialog open
        // Control 1144 has to be clicked before the dialog closes: that is what makes the cancel
        // store 1.06 as declined.
        click(dialog, 1144);
        click(dialog, IDCANCEL);
    });
    // The running version is 1.05, so the first line offers nothing new. The dialog names 1.06 and
    // not the 2, which has no part after a point.
    service.answer("registerip.html", service_response("No", {"VER 1.05", "VER 2", "VER 1.06"}));
    run_exchange();
    EXPECT_EQ(version_lines, std::vector<std::string>{"You currently have version 1.05\nThe new version is version 1.06"});
    EXPECT_EQ(opened(), std::vector<std::string>{"http://127.0.0.1:" + std::to_string(service.port()) + "/download.html"});
    EXPECT_EQ(server_config.LastCheckedMajorVersion, 1u);
    // The minor version is kept in hundredths: ".06" is stored as 6, while the ".5" used below
    // counts as 50 and is therefore newer than the declined version.
    EXPECT_EQ(server_config.LastCheckedMinorVersion, 6u);

    // 1.06 was declined; 1.5 means 1.50 and is newer still.
    play_dialog(124, [&](Window* dialog) {
        version_lines.push_back(control_text(dialog, 1143));
        click(dialog, IDCANCEL);  // not checked: nothing is stored
    });
    service.answer("registerip.html", service_response("No", {"VER 1.06", "VER 1.5"}));
    run_exchange();
    ASSERT_EQ(version_lines.size(), 2u);
    EXPECT_EQ(version_lines[1], "You currently have version 1.05\nThe new version is version 1.50");
    // The second dialog was closed without the click on 1144, so the stored version stays 1.06 and
    // does not become 1.50.
    EXPECT_EQ(server_config.LastCheckedMinorVersion, 6u);
}

}  // namespace
