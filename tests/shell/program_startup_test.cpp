/*
 * Tests how a command line becomes a startup switch and how the program decides what to do when it
 * starts. The arguments are first joined into one text without the port's own options, and that
 * text must then match a switch as a whole. The decision rests on three flags, for a running copy,
 * an installed copy and a newer version, plus the user's answers, which the headless message boxes
 * take from a queue.
 */
#include "shell/program_startup.h"

#include <gtest/gtest.h>

#include <vector>

#include "ui/headless_backend.h"

namespace {

TEST(ProgramStartup, SwitchesMatchExactlyInAnyLetterCase) {
    struct Case {
        const char* line;
        CommandSwitch expected;
    };
    // The whole text has to match: a lone prefix such as "-s", a doubled letter, a stray space or
    // two switches together all give none.
    const Case cases[] = {
        {"-u", CommandSwitch::uninstall},
        {"-U", CommandSwitch::uninstall},
        {"-su", CommandSwitch::uninstall_second_stage},
        {"-SU", CommandSwitch::uninstall_second_stage},
        {"-sU", CommandSwitch::uninstall_second_stage},
        {"-b", CommandSwitch::first_start_browse},
        {"-B", CommandSwitch::first_start_browse},
        {"-c", CommandSwitch::first_start_account},
        {"-C", CommandSwitch::first_start_account},
        {"", CommandSwitch::none},
        {"-u ", CommandSwitch::none},
        {" -u", CommandSwitch::none},
        {"/u", CommandSwitch::none},
        {"-uu", CommandSwitch::none},
        {"-s", CommandSwitch::none},
        {"-b -c", CommandSwitch::none},
        {"u", CommandSwitch::none},
    };
    // The quotes in the failure message make a leading or trailing space visible.
    for (const Case& c : cases) EXPECT_EQ(parse_command_switch(c.line), c.expected) << '"' << c.line << '"';
    EXPECT_EQ(parse_command_switch(nullptr), CommandSwitch::none);
}

TEST(ProgramStartup, CommandLineLeavesOutTheOptionsOfThePort) {
    std::vector<const char*> args = {"ambrelle", "--console", "-b", "--port", "8081", "--docroot", "/srv/site"};
    // --console goes alone, but --port and --docroot take their values with them, so 8081 and
    // /srv/site vanish too and "-b" is left.
    EXPECT_EQ(command_line_text(static_cast<int>(args.size()), const_cast<char**>(args.data())), "-b");
    std::vector<const char*> two = {"ambrelle", "-u", "-c"};
    EXPECT_EQ(command_line_text(3, const_cast<char**>(two.data())), "-u -c");
    std::vector<const char*> spaced = {"ambrelle", "-u "};
    // The joining must keep the space inside the argument; if it were trimmed, "-u " would turn
    // into the uninstall switch.
    EXPECT_EQ(parse_command_switch(command_line_text(2, const_cast<char**>(spaced.data())).c_str()), CommandSwitch::none);
}

TEST(ProgramStartup, DecisionWithoutRunningCopy) {
    use_headless_backend();
    // With nothing installed there is no older copy to ask about, so it installs without a box.
    EXPECT_EQ(decide_startup(false, false, true), StartupAction::install);
    EXPECT_EQ(decide_startup(false, true, false), StartupAction::normal);
    EXPECT_TRUE(shown_message_boxes().empty());

    answer_message_boxes({IDYES, IDNO});
    // The flags are the same in both calls, so the queued answer alone turns install into end.
    EXPECT_EQ(decide_startup(false, true, true), StartupAction::install);
    EXPECT_EQ(decide_startup(false, true, true), StartupAction::end);
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "This is a newer version of Ambrelle than the\nversion you currently have installed.\n\n"
              "Do you want to install this newer version?");
    EXPECT_EQ(boxes[0].title, "Install Ambrelle");
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION);
}

TEST(ProgramStartup, DecisionWithRunningCopy) {
    use_headless_backend();
    EXPECT_EQ(decide_startup(true, true, false), StartupAction::show_running);
    EXPECT_TRUE(shown_message_boxes().empty());

    answer_message_boxes({IDYES});
    EXPECT_EQ(decide_startup(true, true, true), StartupAction::shut_down_running_and_install);
    // No to the first question brings a second one about the older version, so this call uses up
    // two answers where Yes needed one.
    answer_message_boxes({IDNO, IDYES});
    EXPECT_EQ(decide_startup(true, true, true), StartupAction::show_running);
    answer_message_boxes({IDNO, IDNO});
    EXPECT_EQ(decide_startup(true, true, true), StartupAction::end);
    auto boxes = shown_message_boxes();
    // The record runs on across the batches: 1 + 2 + 2 boxes, which makes boxes[2] the second
    // question of the second call.
    ASSERT_EQ(boxes.size(), 5u);
    EXPECT_EQ(boxes[0].text,
              "This is a newer version of Ambrelle than the\nversion you currently have running.\n\n"
              "Do you want to install this newer version?");
    EXPECT_EQ(boxes[2].text, "Do you want to use the older version?");
    EXPECT_EQ(boxes[2].title, "Ambrelle Startup");
}

}  // namespace
