// Every text of every window of the program (the install wizard's pages apart, which have a test of
// their own) fits its control as the toolkit draws it on a private X display: measured with the
// toolkit's own text layout, not by eye.
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "network/network_layouts.h"
#include "shell/dialog_layouts.h"
#include "shell/options/options_layouts.h"
#include "support/test_display.h"
#include "ui/progress_window.h"
#include "ui/toolkit.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

intptr_t quiet_proc(Window*, unsigned, uintptr_t, intptr_t) { return 0; }

using K = ControlKind;

// Each kind of text once too big for its control, and once with room.
const ControlLayout cramped_controls[] = {
    {201, K::label, "A label that runs on", 5, 5, 30, 8},
    {202, K::check_box, "A check box that runs on", 5, 15, 40, 10},
    {203, K::push_button, "A long button text", 5, 28, 30, 14},
    {control_none, K::group_box, "A group box caption that runs on", 5, 45, 40, 20},
    {205, K::static_text, "One line and then\nanother line", 5, 70, 120, 8},
    {206, K::radio_button, "Roomy", 5, 118, 120, 10},
    {207, K::label, "A label that wraps onto a second line within its height", 5, 85, 80, 30},
};
const DialogLayout cramped_layout = {990, "Cramped", 140, 135, cramped_controls, std::size(cramped_controls)};

TEST(TextFitScreenTest, EveryTextOfEveryWindowFitsItsControl) {
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the texts are not measured";
    UiBackend* backend = open_test_display(TrayHost::none);
    ASSERT_NE(backend, nullptr) << "the toolkit could not open the test display";
    set_ui_backend(backend);
    become_ui_thread();
    const DialogLayout* layouts[] = {
        &main_window_layout, &about_box_layout, &exit_question_layout,
        &general_page_layout, &cgi_page_layout, &users_page_layout, &mime_page_layout, &logging_page_layout,
        &advanced_page_layout, &authorization_page_layout, &cgi_mapping_editor_layout, &mime_mapping_editor_layout,
        &restricted_entry_editor_layout, &user_editor_layout, &virtual_folder_editor_layout,
        &network_setup_layout, &new_account_layout, &new_version_layout,
        &progress_window_layout, &progress_window_cancel_layout,
    };
    // The measure itself: it finds each cut text and passes the ones with room.
    Window* cramped = create_dialog(&cramped_layout, nullptr, quiet_proc, nullptr);
    ASSERT_NE(cramped, nullptr);
    show_window(cramped, ShowCommand::normal);
    pump_wx_events(50);
    std::vector<std::string> cut = cut_texts(cramped);
    destroy_dialog(cramped);
    ASSERT_EQ(cut.size(), 5u) << ::testing::PrintToString(cut);
    const char* starts[] = {"control 201 ", "control 202 ", "control 203 ", "control -1 \"A group box", "control 205 "};
    for (size_t i = 0; i < cut.size(); ++i) EXPECT_EQ(cut[i].rfind(starts[i], 0), 0u) << cut[i];

    // The longest texts the program puts into its windows' fields.
    struct Shown {
        const DialogLayout* layout;
        int control;
        const char* text;
    };
    const Shown shown[] = {
        {&about_box_layout, control_about_version, "Ambrelle Webserver (version 10.99)"},
        {&about_box_layout, control_about_released, "Released on September 30, 1999"},
        {&new_version_layout, control_version_line, "You currently have version 10.99\nThe new version is version 10.99"},
        {&progress_window_layout, control_progress_text,
         "Please wait a moment.  Doing a quick check to see if the webserver port is being used..."},
        {&progress_window_cancel_layout, control_progress_text, "Reading response from the Ambrelle Network..."},
    };
    for (const DialogLayout* layout : layouts) {
        SCOPED_TRACE(std::to_string(layout->id) + " " + (layout->caption ? layout->caption : ""));
        Window* window = create_dialog(layout, nullptr, quiet_proc, nullptr);
        ASSERT_NE(window, nullptr);
        for (const Shown& text : shown)
            if (text.layout == layout) set_control_text(window, text.control, text.text);
        show_window(window, ShowCommand::normal);
        pump_wx_events(50);
        EXPECT_EQ(cut_texts(window), std::vector<std::string>{});
        destroy_dialog(window);
    }
    pump_wx_events(50);
}

}  // namespace

#endif
