/*
 * Checks how web addresses, the log file and help topics are handed to outside programs, and what
 * the user is asked when that fails. The fixture selects the headless backend and resets the
 * shared server_config, so a test does not inherit settings from the one before. Answers and
 * dialog scripts are queued first and the call under test comes after, because boxes, choosers and
 * dialogs consume them while that call runs. The results are then read from the list of shown
 * boxes and from the arguments the fake programs recorded.
 */
#include "shell/browser_open.h"
#include "shell/log_viewer.h"
#include "shell/online_help.h"
#include "shell/small_dialogs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/server_config.h"
#include "shell/dialog_layouts.h"
#include "support/fake_programs.h"
#include "ui/headless_backend.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

namespace {

class BrowserHelpTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_headless_backend();
        server_config.BrowserExecutable[0] = '\0';
        server_config.LogFilename[0] = '\0';
        server_config.AskBeforeClosing = 1;
        std::strcpy(server_config.ServiceHost, "network.ambrelle.example");
        server_config.ServicePort = 80;
        // A VISUAL from the developer's shell or an earlier test would make view_log start that
        // editor instead of the opener.
        unsetenv("VISUAL");
    }
    // The variable names a program belonging to this test's own FakePrograms, so it must not
    // outlive the fixture.
    void TearDown() override { unsetenv("AMBRELLE_OPENER"); }
    // Zero makes the opener count as successful; the tests pass 1, 3 or 4 to reach the fallback
    // paths. A second call replaces the earlier setting.
    void use_opener(int code) { setenv("AMBRELLE_OPENER", programs.make("opener", code).c_str(), 1); }

    FakePrograms programs;
};

TEST_F(BrowserHelpTest, OpenerOpensTheAddressAndNothingIsAsked) {
    use_opener(0);
    open_in_browser(nullptr, "http://localhost:81/");
    EXPECT_EQ(programs.calls("opener"), "http://localhost:81/\n");
    EXPECT_TRUE(shown_message_boxes().empty());
}

// No answer is queued, so the question is not answered Yes: no chooser appears and the address is
// shown as the last resort.
TEST_F(BrowserHelpTest, WithoutOpenerAndNoBrowserWantedTheAddressIsShown) {
    use_opener(3);
    open_in_browser(nullptr, "http://localhost/");
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "No default web browser found!\n\nDo you want to specify one?");
    EXPECT_EQ(boxes[0].title, "Browser Not Found");
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(boxes[1].text, "Please manually browse to the following page:\n\nhttp://localhost/");
    EXPECT_EQ(boxes[1].title, "Start Browser Error");
    EXPECT_EQ(boxes[1].style, MB_OK | MB_ICONWARNING);
    EXPECT_EQ(shown_file_choosers(), 0);
}

TEST_F(BrowserHelpTest, ChosenBrowserIsStartedAndKept) {
    use_opener(1);
    std::string browser = programs.make("browser", 0);
    answer_message_boxes({IDYES});
    answer_file_choosers({browser});
    // The space must survive: recorded arguments stand one per line, so an address split at the
    // space would read as two lines.
    open_in_browser(nullptr, "http://localhost/a b");
    EXPECT_EQ(programs.calls("browser"), "http://localhost/a b\n");
    EXPECT_STREQ(server_config.BrowserExecutable, browser.c_str());
    EXPECT_EQ(shown_message_boxes().size(), 1u);
}

TEST_F(BrowserHelpTest, BrowserThatCannotStartAsksForAnotherOne) {
    use_opener(1);
    // This program is never made, so starting it fails. Because a browser is configured, the
    // question speaks of the specified one rather than of a missing default.
    std::strcpy(server_config.BrowserExecutable, (programs.folder + "/missing-browser").c_str());
    std::string browser = programs.make("browser", 0);
    answer_message_boxes({IDYES});
    answer_file_choosers({browser});
    open_in_browser(nullptr, "http://x/");
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to open specified web browser found!\n\nDo you want to specify another one?");
    EXPECT_EQ(programs.calls("browser"), "http://x/\n");

    // Declining the chooser ends with the address shown.
    std::strcpy(server_config.BrowserExecutable, (programs.folder + "/missing-browser").c_str());
    answer_message_boxes({IDYES});
    answer_file_choosers({""});
    open_in_browser(nullptr, "http://y/");
    boxes = shown_message_boxes();
    // The list still holds the box from the first half: 1 + the question + the address warning =
    // 3, so the warning is at index 2.
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[2].title, "Start Browser Error");
}

TEST_F(BrowserHelpTest, HelpTopicsAndTheirAddresses) {
    struct Case {
        int dialog;
        const char* topic;
    };
    const Case cases[] = {{101, "main"}, {123, "about"}, {125, "exit"}, {152, "virtualfolder"},
                          {118, "user"}, {144, "installterms"}, {102, ""}, {0, ""}};
    for (const Case& c : cases) EXPECT_STREQ(help_topic(c.dialog), c.topic) << c.dialog;

    use_opener(0);
    // Answers are used in order: Yes for 113, No for 101, Yes for 999. Dialog 999 has no topic, so
    // its address stops at /serverhelp/.
    answer_message_boxes({IDYES, IDNO, IDYES});
    offer_online_help(nullptr, 113);
    offer_online_help(nullptr, 101);  // declined: nothing opens
    offer_online_help(nullptr, 999);
    std::string host = server_config.ServiceHost;
    EXPECT_EQ(programs.calls("opener"), "http://" + host + "/serverhelp/setupadv\nhttp://" + host + "/serverhelp/\n");
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0].text, "Do you want to read Ambrelle's on-line help\nabout this window using your browser?");
    EXPECT_EQ(boxes[0].title, "Help");
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONINFORMATION);
}

TEST_F(BrowserHelpTest, ViewLogWithoutLogFileStartsNothing) {
    use_opener(0);
    view_log(nullptr);
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Log file not found.  You need to enable logging\nunder the \"Logging\" tab in the options window.");
    EXPECT_EQ(boxes[0].title, "View Error");
    EXPECT_EQ(programs.calls("opener", false), "");
}

TEST_F(BrowserHelpTest, ViewLogUsesTheEditorAndNamesTheOneThatFailed) {
    std::strcpy(server_config.LogFilename, "/tmp/access log.txt");
    std::string editor = programs.make("editor", 0);
    // VISUAL may carry options: -f becomes an argument of its own, while the space in the log's
    // path does not split it.
    setenv("VISUAL", (editor + " -f").c_str(), 1);
    view_log(nullptr);
    EXPECT_EQ(programs.calls("editor"), "-f\n/tmp/access log.txt\n");

    setenv("VISUAL", "no-such-editor-here", 1);
    view_log(nullptr);
    unsetenv("VISUAL");
    // With VISUAL unset the opener takes over. It does run and records the path, but its exit code
    // 4 still counts as a failure to start.
    use_opener(4);
    view_log(nullptr);
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Unable to start no-such-editor-here to view log!");
    EXPECT_EQ(boxes[1].text, "Unable to start " + programs.folder + "/opener to view log!");
    EXPECT_EQ(programs.calls("opener"), "/tmp/access log.txt\n");
}

TEST_F(BrowserHelpTest, AboutBoxTexts) {
    std::string version, released;
    // The script runs inside show_about_box, which returns only once the box has ended, so the
    // texts are copied out before Escape closes it.
    play_dialog(123, [&](Window* box) {
        version = control_text(box, control_about_version);
        released = control_text(box, control_about_released);
        press_escape(box);
    });
    EXPECT_EQ(show_about_box(nullptr), 0);
    EXPECT_EQ(version, "Ambrelle Webserver (version 1.05)");
    EXPECT_EQ(released, "Released on December 3, 1999");
    EXPECT_TRUE(unfinished_dialogs().empty());
}

TEST_F(BrowserHelpTest, ExitQuestionAnswersAndDontAskAgain) {
    struct Case {
        bool tick;
        int button;
        int result;
        uint32_t ask_after;
    };
    // The tick is kept whichever button ends the question: {true, IDNO} returns 0 and still clears
    // AskBeforeClosing.
    const Case cases[] = {{true, IDNO, 0, 0}, {false, IDYES, 1, 1}, {true, IDYES, 1, 0}, {false, IDNO, 0, 1}};
    for (const Case& c : cases) {
        server_config.AskBeforeClosing = 1;
        bool open_after_escape = false;
        play_dialog(125, [&](Window* question) {
            EXPECT_EQ(window_caption(question), "Exit from Ambrelle?");
            EXPECT_FALSE(is_control_checked(question, control_dont_ask_again));
            press_escape(question);
            // Escape must leave the question open. The flag starts false, so the check also fails
            // if the script never ran.
            open_after_escape = !window_state(question).ended;
            if (c.tick) click(question, control_dont_ask_again);
            click(question, c.button);
        });
        EXPECT_EQ(ask_exit_question(nullptr), c.result);
        EXPECT_TRUE(open_after_escape);
        EXPECT_EQ(server_config.AskBeforeClosing, c.ask_after);
    }
}

TEST_F(BrowserHelpTest, F1InTheSmallDialogsOffersTheirHelp) {
    use_opener(0);
    // One Yes for each F1 press; both dialog scripts are queued ahead and matched by dialog
    // number.
    answer_message_boxes({IDYES, IDYES});
    play_dialog(123, [](Window* box) {
        press_f1(box);
        press_escape(box);
    });
    play_dialog(125, [](Window* question) {
        press_f1(question);
        click(question, IDYES);
    });
    show_about_box(nullptr);
    ask_exit_question(nullptr);
    std::string host = server_config.ServiceHost;
    EXPECT_EQ(programs.calls("opener"), "http://" + host + "/serverhelp/about\nhttp://" + host + "/serverhelp/exit\n");
}

}  // namespace
