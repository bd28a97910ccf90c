/*
 * Drives the network's request function, its dialogs and the install-time version check against a
 * fake service on loopback. A test first scripts the service's replies, the answers to message
 * boxes and what happens inside a dialog, then makes the call that uses them, since the dialog
 * calls return only after the dialog has closed. Afterwards it compares the recorded boxes, the
 * raw requests and server_config. Calling use_headless_backend() again starts a fresh record of
 * boxes, while service.requests() keeps growing through the whole test, so the request indexes and
 * counts below run across sections.
 */
#include "network/network_dialogs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "network/network_fixture.h"
#include "network/network_layouts.h"
#include "network/service_request.h"
#include "network/version_check.h"

namespace {

using ServiceRequestTest = NetworkTest;
using NetworkDialogsTest = NetworkTest;

// Builds the exact bytes a POST must have on the wire, so header order and line ends count too.
// Content-Length is the size of the body after encoding: "a=1&page=x.html" gives 15.
std::string post_request(const std::string& page, const std::string& body) {
    return "POST /" + page + " HTTP/1.0\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nUser-Agent: Ambrelle/1.05\r\n\r\n" + body;
}

TEST_F(ServiceRequestTest, StatusAndAnswerOfEveryKindOfResponse) {
    struct Case {
        std::string reply;
        int status;
        std::optional<std::string> answer;
        std::string box;  // "" for none
    };
    // The status is the number found in the header, even when the first line has none: the BANNER
    // reply gets its 200 from the second line. A header without a number and an empty reply both
    // count as 500. A 200 with no body gives an empty answer, which is different from no answer at
    // all, and the line end after "fine" is not part of the answer.
    const Case cases[] = {
        {service_response("OK 1.05"), 200, "OK 1.05", ""},
        {"HTTP/1.0 404 Not Found\r\n\r\nOK\r\n", 404, std::nullopt, "Invalid response from test.ambrelle!"},
        {"BANNER\r\nServer: 200\r\n\r\nfine\r\n", 200, "fine", ""},
        {"HTTP/1.0\r\nX\r\n\r\nOK\r\n", 500, std::nullopt, "Invalid response from test.ambrelle!"},
        {"HTTP/1.0 200 OK\r\n\r\n", 200, "", ""},
        {"", 500, std::nullopt, "Invalid response from test.ambrelle!"},
    };
    for (const Case& c : cases) {
        use_headless_backend();
        service.answer("x.html", c.reply);
        // Starts with a value so that the failing cases prove the request clears it; a leftover
        // "stale" would fail the comparison with nullopt.
        std::optional<std::string> answer = "stale";
        EXPECT_EQ(service_request(owner, true, "x.html", "a=1", "Working...", &answer, false), c.status) << c.reply;
        EXPECT_EQ(answer, c.answer) << c.reply;
        std::vector<std::string> boxes = box_texts();
        // A failed request shows exactly one box, and a good one shows none, so the whole list is
        // compared.
        if (c.box.empty()) EXPECT_TRUE(boxes.empty()) << c.reply;
        else EXPECT_EQ(boxes, std::vector<std::string>{"Request Error!: " + c.box}) << c.reply;
    }
    // The request adds the page name to the body itself: "a=1" goes out as "a=1&page=x.html".
    EXPECT_EQ(service.requests()[0], post_request("x.html", "a=1&page=x.html"));

    // A service that never answers is given up after the response's bound.
    use_headless_backend();
    // Shortened so that the stalled page runs into the bound quickly. The setting outlives this
    // test's body, and TearDown puts the normal value back.
    set_service_response_timeout(1);
    service.stall("slow.html");
    std::optional<std::string> answer;
    // Giving up on a silent service yields 500, the same status as an unreadable reply, so callers
    // cannot tell the two apart by status.
    EXPECT_EQ(service_request(owner, false, "slow.html", nullptr, "Working...", &answer, false), 500);
    EXPECT_FALSE(answer);
    service.release_stalls();

    // Nothing listens.
    use_headless_backend();
    // Creating a service and deleting it yields a port number that was free a moment ago and has
    // no listener now. The port has to be read before the delete.
    FakeDirectoryService* gone = new FakeDirectoryService;
    use_service(gone->port());
    delete gone;
    EXPECT_EQ(service_request(owner, true, "x.html", nullptr, "Working...", &answer, false), 500);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Request Error!: Unable to connect to test.ambrelle!"});

    // No service at all: nothing is sent and the user learns where to set one up.
    use_headless_backend();
    size_t sent = service.requests().size();
    // An empty host is how the settings say that no service is set up. The request then ends with
    // 500 and one box of its own instead of the connection error.
    server_config.ServiceHost[0] = '\0';
    EXPECT_EQ(service_request(owner, true, "x.html", nullptr, "Working...", &answer, false), 500);
    EXPECT_EQ(service.requests().size(), sent);
    ASSERT_EQ(shown_message_boxes().size(), 1u);
    EXPECT_NE(shown_message_boxes()[0].text.find("No directory service is set up"), std::string::npos);
}

// The first word of the service's answer decides whether account creation may go on, and whether
// the user is told or asked something on the way.
TEST_F(NetworkDialogsTest, FirewallTestAnswers) {
    struct Case {
        std::string reply;
        int answer;  // to a question, if one comes
        bool go_on;
        std::string box;  // the box after the introduction, "" for none
    };
    // ASK leaves the decision to the user, BADTELL shows its text and stops, GOODTELL shows its
    // text and goes on. Those words match in either case, but OK does not: "ok" stops without a
    // box. A '|' in the text becomes a line break. With status 503 the "OK" in the body is ignored
    // and the user is asked whether to go on regardless.
    const Case cases[] = {
        {service_response("OK, reached you"), IDNO, true, ""},
        {service_response("ASK Behind a proxy?|Go on anyway?"), IDYES, true,
         "Question from Ambrelle: Behind a proxy?\nGo on anyway?"},
        {service_response("ask go on?"), IDNO, false, "Question from Ambrelle: go on?"},
        {service_response("BADTELL Port 8080 is closed.|Open it first."), IDNO, false,
         "Message from Ambrelle: Port 8080 is closed.\nOpen it first."},
        {service_response("GoodTell Reached you through a mapping."), IDNO, true,
         "Message from Ambrelle: Reached you through a mapping."},
        {service_response("ok"), IDNO, false, ""},
        {service_response("OK", {}, "HTTP/1.0 503 Busy"), IDYES, true,
         "Unable to check for firewalls: Unable to perform firewall or proxy check!\n\nDo you still want to try "
         "creating an account?"},
    };
    for (const Case& c : cases) {
        use_headless_backend();
        // The introduction, the request's own error box when the request fails, then the question.
        if (c.reply.find(" 503 ") != std::string::npos) answer_message_boxes({IDOK, IDOK, c.answer});
        else answer_message_boxes({IDOK, c.answer});
        // The page keeps one scripted reply at a time, so setting it anew in the loop replaces the
        // reply of the case before.
        service.answer("testserver.html", c.reply);
        EXPECT_EQ(run_firewall_test(owner), c.go_on) << c.reply;
        std::vector<std::string> boxes = box_texts();
        ASSERT_GE(boxes.size(), 1u);
        EXPECT_EQ(boxes[0], "Create New Member Account: test.ambrelle will now be contacted to make sure you\nwill be "
                            "able to successfully link to the Network.");
        // Takes the introduction off, and below it the request's error box if there is one, so
        // that what remains is just the box that belongs to the answer. For the 503 case three
        // boxes shrink to the final question.
        boxes.erase(boxes.begin());
        if (!boxes.empty() && boxes[0].rfind("Request Error!", 0) == 0) boxes.erase(boxes.begin());
        EXPECT_EQ(boxes, c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.reply;
    }
    // The port is the web server's own, 8080 from the fixture's WSPort, and not the port of the
    // directory service.
    EXPECT_EQ(service.requests()[0], post_request("testserver.html", "ip=127.0.0.1&port=8080&page=testserver.html"));
}

TEST_F(NetworkDialogsTest, NewAccountChecksTheNameAndCreatesTheAccount) {
    // With no member name stored, opening the dialog runs the firewall test first; that is why
    // testserver.html needs an answer and why the introduction box appears.
    server_config.Membername[0] = '\0';
    service.answer("testserver.html", service_response("OK"));
    service.answer("checkmembername.html", service_response("OK"));
    // The first attempt to create the account is to be refused; the reply is exchanged for a good
    // one inside the dialog, between the two clicks on OK.
    service.answer("createmember.html", service_response("Name taken|sorry"));
    answer_message_boxes({IDOK});
    // Registers what to do once dialog 149 opens; nothing runs until open_new_account_dialog
    // below. The captures are by reference because the steps use the fixture's service.
    play_dialog(149, [&](Window* dialog) {
        click(dialog, control_account_available);  // no name yet: nothing is sent
        // The single request so far is the firewall test's.
        EXPECT_EQ(service.requests().size(), 1u);
        // The name field drops the space, the hyphen and the dot while typing, so "al ice-."
        // becomes "alice" before anything is sent.
        type_text(dialog, control_account_membername, "al ice-.");
        EXPECT_EQ(control_text(dialog, control_account_membername), "alice");
        click(dialog, control_account_available);
        // The same name is asked about twice, first with OK and now with TAKEN, to get both
        // wordings of the availability box.
        service.answer("checkmembername.html", service_response("TAKEN"));
        click(dialog, control_account_available);
        click(dialog, IDOK);  // password and response are missing
        // The password field drops spaces but keeps '&', which later shows that the body is
        // encoded.
        type_text(dialog, control_account_password, "pa ss&");
        EXPECT_EQ(control_text(dialog, control_account_password), "pass&");
        EXPECT_EQ(list_count(dialog, control_account_challenge), 8);
        EXPECT_EQ(list_text(dialog, control_account_challenge, 0), "Mother's maiden name");
        // The position in the list, counted from zero, is what goes to the service: this choice is
        // sent as challenge=3.
        choose_list_item(dialog, control_account_challenge, 3);
        type_text(dialog, control_account_response, "my town");
        click(dialog, IDOK);  // refused: the reason is shown as it came and the dialog stays
        service.answer("createmember.html", service_response("OK, welcome"));
        click(dialog, IDOK);
    });
    EXPECT_EQ(open_new_account_dialog(owner), IDOK);
    EXPECT_STREQ(server_config.Membername, "alice");
    // The password is stored as a hash, so it can only be checked by verifying, and the text that
    // counts is the filtered "pass&".
    EXPECT_EQ(verify_password("pass&", server_config.Password), 1);
    std::vector<std::string> requests = service.requests();
    // One firewall test, two name checks and two attempts to create the account. The click without
    // a name and the OK with missing fields sent nothing.
    ASSERT_EQ(requests.size(), 5u);
    // The page name appears twice because the dialog's body already holds it and the request adds
    // it once more. The comparison is exact, so dropping either one fails here.
    EXPECT_EQ(requests[1], post_request("checkmembername.html",
                                        "membername=alice&page=checkmembername.html&page=checkmembername.html"));
    // The second attempt repeats the fields of the refused one, as the dialog stayed open with its
    // contents. '&' travels as %26 and a space as '+'.
    EXPECT_EQ(requests[4], post_request("createmember.html",
                                        "membername=alice&password=pass%26&challenge=3&response=my+town"
                                        "&page=createmember.html&page=createmember.html"));
    EXPECT_EQ(box_texts(), (std::vector<std::string>{
                               "Create New Member Account: test.ambrelle will now be contacted to make sure you\nwill "
                               "be able to successfully link to the Network.",
                               "Check Member Name: \"alice\" is available",
                               "Check Member Name: \"alice\" is not available, please use another member name.",
                               "Create New Account: Please fill in all the fields",
                               "Error Creating Account!: Name taken|sorry",
                               "Success!: Your account was created at test.ambrelle",
                           }));

    // With a member name stored there is no firewall test; Cancel creates nothing.
    use_headless_backend();
    play_dialog(149, [](Window* dialog) { click(dialog, IDCANCEL); });
    // Cancel returns 0, and so does a refused firewall test further down; a caller sees no
    // difference between them.
    EXPECT_EQ(open_new_account_dialog(owner), 0);
    EXPECT_EQ(service.requests().size(), 5u);
    EXPECT_STREQ(server_config.Membername, "alice");

    // A refusing firewall test never opens the dialog.
    use_headless_backend();
    server_config.Membername[0] = '\0';
    service.answer("testserver.html", service_response("BADTELL No way"));
    EXPECT_EQ(open_new_account_dialog(owner), 0);
    EXPECT_EQ(opened_dialogs(), std::vector<int>{143});  // the progress window only
}

TEST_F(NetworkDialogsTest, SetupStoresWhatWasConfirmedOnly) {
    // Copied now, because the settings change during the test and the later comparison needs the
    // hash as it was at the start.
    const std::string stored_hash = server_config.Password;
    // Cancel changes nothing, whatever was typed.
    play_dialog(104, [](Window* setup) {
        EXPECT_EQ(control_text(setup, control_setup_membername), "bob");
        // The hash's salt bytes need not be text: the masked edit shows stars in its place.
        EXPECT_EQ(control_text(setup, control_setup_password), std::string(13, '*'));
        // Listed is the choice shown at first; clicking the unlisted button later moves ViewLevel
        // to 2.
        EXPECT_TRUE(is_control_checked(setup, control_setup_listed));
        EXPECT_EQ(control_text(setup, control_link_renew_minutes), "60");
        type_text(setup, control_setup_membername, "carol");
        // The click ticks a box that was clear. The setting must still be 0 after Cancel, so the
        // dialog may not write to server_config before OK.
        click(setup, control_checkin_at_startup);
        type_text(setup, control_service_host, "elsewhere");
        click(setup, IDCANCEL);
    });
    EXPECT_EQ(open_network_setup(owner), 0);
    EXPECT_STREQ(server_config.Membername, "bob");
    EXPECT_EQ(server_config.CheckinAtStartup, 0u);
    EXPECT_STREQ(server_config.ServiceHost, "127.0.0.1");

    // OK without touching the password keeps the stored hash; the rest is stored.
    play_dialog(104, [](Window* setup) {
        // The setup filters names like the account dialog does, but digits stay: "bo b.2" is
        // stored as "bob2".
        type_text(setup, control_setup_membername, "bo b.2");
        for (int box : {control_checkin_at_startup, control_checkin_at_ws_start, control_checkin_at_connect,
                        control_checkout_at_exit, control_checkout_at_ws_stop, control_setup_unlisted})
            click(setup, box);
        // One above the limit of 1440, the smallest value that must be refused.
        type_text(setup, control_link_renew_minutes, "1441");
        click(setup, IDOK);  // more than a day: said, and the dialog stays
        // 0 is valid and means never. It also corrects the first error, so the next OK gets as far
        // as the port check.
        type_text(setup, control_link_renew_minutes, "0");
        // Port numbers end at 65535. The refused OK must leave the dialog open, otherwise the
        // steps after it would have nothing to act on.
        type_text(setup, control_service_port, "99999");
        click(setup, IDOK);  // no such port: said, and the dialog stays
        type_text(setup, control_service_port, "8081");
        type_text(setup, control_service_domain, "Example Network");
        click(setup, IDOK);
    });
    EXPECT_EQ(open_network_setup(owner), IDOK);
    EXPECT_STREQ(server_config.Membername, "bob2");
    EXPECT_EQ(server_config.Password, stored_hash);
    for (uint32_t value : {server_config.CheckinAtStartup, server_config.CheckinAtWSStart, server_config.CheckinAtConnect,
                           server_config.CheckoutAtExit, server_config.CheckoutAtWSStop})
        EXPECT_EQ(value, 1u);
    EXPECT_EQ(server_config.ViewLevel, 2u);
    EXPECT_EQ(server_config.ServicePort, 8081u);
    EXPECT_STREQ(server_config.ServiceDomain, "Example Network");
    EXPECT_EQ(current_config()->LinkRenewMinutes, 0u);
    EXPECT_STREQ(current_config()->Membername, "bob2");  // requests see it at once
    // One box for each refused OK, the minutes first and then the port; the accepted OK adds none.
    ASSERT_EQ(shown_message_boxes().size(), 2u);
    EXPECT_EQ(shown_message_boxes()[0].text, "\"Link again every\" must be a number of minutes from 0 to 1440 (0: never).");
    EXPECT_EQ(shown_message_boxes()[1].title, "Ambrelle Network Setup");

    // A new password is stored as its hash; a cleared one as nothing.
    play_dialog(104, [](Window* setup) {
        type_text(setup, control_setup_password, "new pw");
        click(setup, IDOK);
    });
    open_network_setup(owner);
    // The space is dropped here too, so "new pw" is stored as the hash of "newpw".
    EXPECT_EQ(verify_password("newpw", server_config.Password), 1);
    play_dialog(104, [](Window* setup) {
        type_text(setup, control_setup_password, "");
        click(setup, IDOK);
    });
    open_network_setup(owner);
    // An emptied field must leave an empty string, not the hash of an empty password.
    EXPECT_STREQ(server_config.Password, "");
}

TEST_F(NetworkDialogsTest, ChangingTheMemberNameWhileLinkedWarns) {
    use_service(service.port());
    service.answer("registerip.html", service_response("OK"));
    // The warning depends on a live link, so a real exchange under the name "bob" has to finish
    // before the setup opens.
    toggle_link(owner, 0);
    ASSERT_TRUE(wait_for_link_exchange(20000));
    ASSERT_TRUE(is_linked());

    // An account created from the setup fills the fields; confirming warns about the old name.
    service.answer("createmember.html", service_response("OK"));
    // Both dialogs are scripted before the setup opens, because the account dialog opens from
    // inside the setup's own steps. No firewall answer is needed, since a member name is already
    // stored.
    play_dialog(149, [](Window* dialog) {
        type_text(dialog, control_account_membername, "dave");
        type_text(dialog, control_account_password, "pw");
        type_text(dialog, control_account_response, "x");
        click(dialog, IDOK);
    });
    std::string shown_name;
    play_dialog(104, [&](Window* setup) {
        // Returns only when the account dialog has closed, so the name read on the next line is
        // the one just created.
        click(setup, control_setup_new_account);
        shown_name = control_text(setup, control_setup_membername);
        click(setup, IDOK);
    });
    open_network_setup(owner);
    EXPECT_EQ(shown_name, "dave");
    EXPECT_EQ(verify_password("pw", server_config.Password), 1);
    std::vector<std::string> boxes = box_texts();
    ASSERT_FALSE(boxes.empty());
    // The account's success box comes earlier in the list; the warning is raised when the setup is
    // confirmed, so it is the last.
    EXPECT_EQ(boxes.back(), "Member Name Changed: WARNING: You are currently linked under your old member name.\nYou "
                            "should link with your new member name now.");

    // Not linked, or a first member name: no warning.
    forget_network_link();
    use_headless_backend();
    play_dialog(104, [](Window* setup) {
        type_text(setup, control_setup_membername, "erin");
        click(setup, IDOK);
    });
    open_network_setup(owner);
    EXPECT_TRUE(shown_message_boxes().empty());
}

// Covers what the installer does next for each kind of version answer, and when it opens the
// download page.
TEST_F(NetworkDialogsTest, InstallTimeVersionCheck) {
    struct Case {
        std::string reply;
        int answer;
        InstallVersionCheck result;
        std::string question_title;  // "" when nothing is asked
    };
    // The running version is 1.05. A higher number brings up the question: Yes gives up the
    // installation, No continues. An equal version, an OK without a number and an answer that does
    // not start with OK all continue silently, so "LATEST 9.0" is not taken as newer. When the
    // request fails, the question is whether to continue without the check.
    const Case cases[] = {
        {service_response("OK 1.06"), IDYES, InstallVersionCheck::abandoned_for_newer, "Newer Version Available"},
        {service_response("OK 1.6"), IDNO, InstallVersionCheck::next_page, "Newer Version Available"},
        {service_response("OK 1.05"), IDYES, InstallVersionCheck::next_page, ""},
        {service_response("OK"), IDYES, InstallVersionCheck::next_page, ""},
        {service_response("LATEST 9.0"), IDYES, InstallVersionCheck::next_page, ""},
        // The request's own error box comes first.
        {"HTTP/1.0 404 Not Found\r\n\r\n", IDNO, InstallVersionCheck::stay, "Check Version"},
        {"HTTP/1.0 404 Not Found\r\n\r\n", IDYES, InstallVersionCheck::next_page, "Check Version"},
    };
    for (const Case& c : cases) {
        use_headless_backend();
        // This record is a static of the fixture and is not emptied with the headless backend;
        // without the clear, the address opened in the first case would be counted again in the
        // second.
        opened().clear();
        service.answer("version.html", c.reply);
        if (c.question_title == "Check Version") answer_message_boxes({IDOK, c.answer});
        else answer_message_boxes({c.answer});
        EXPECT_EQ(install_time_version_check(owner), c.result) << c.reply;
        std::string asked;
        // Picks out yes/no questions by their style, so the request's error box is not mistaken
        // for one. With no question the title stays empty, as the case expects.
        for (const MessageBoxRecord& box : shown_message_boxes())
            if (box.style == (MB_YESNO | MB_ICONQUESTION)) asked = box.title;
        EXPECT_EQ(asked, c.question_title) << c.reply;
        EXPECT_EQ(opened().size(), c.result == InstallVersionCheck::abandoned_for_newer ? 1u : 0u);
    }
    // Without a body the request is a GET; the '?' stays although no parameters follow it.
    EXPECT_EQ(service.requests()[0], "GET /version.html? HTTP/1.0\r\nUser-Agent: Ambrelle/1.05\r\n\r\n");
    use_headless_backend();
    answer_message_boxes({IDYES});
    service.answer("version.html", service_response("OK 1.06"));
    install_time_version_check(owner);
    EXPECT_EQ(shown_message_boxes()[0].text,
              "You are installing version 1.05.\n\nThe most current version is 1.06.\n\nDo you want to cancel this "
              "installation and browse to the download\npage so that you can get the newest version?");
}

}  // namespace
