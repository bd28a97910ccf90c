// The installation wizard as the toolkit draws it, on a private X display: the background window
// covers the screen, and every text and control of every page has the room the toolkit wants.
#ifdef AMBRELLE_HAVE_WX

#include <string>
#include <vector>

#include "installer/install_wizard.h"
#include "installer_fixture.h"
#include "support/test_display.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

class InstallWizardScreen : public InstallerTest {
protected:
    void SetUp() override {
        InstallerTest::SetUp();
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the wizard's drawing is not tested";
        UiBackend* backend = open_test_display(TrayHost::none);
        ASSERT_NE(backend, nullptr) << "the toolkit could not open the test display";
        set_ui_backend(backend);
        become_ui_thread();
        // A box the test does not answer would wait for a person: it fails the test at once instead.
        on_unplayed_message_box([](const std::string& title, const std::string& text) {
            ADD_FAILURE() << "a message box the test did not expect: \"" << title << "\": " << text;
        });
    }
    void TearDown() override {
        on_unplayed_message_box(nullptr);
        InstallerTest::TearDown();
    }
};

// What does not have its room on a page: "control: wants WxH, has WxH". A label's text is wrapped at
// its width and must fit; a check box, radio button or push button needs the width the toolkit
// wants for its text with its box or frame, and the height of its text (dialog units make them a
// pixel or so lower than the toolkit's padding would like everywhere); an up-down needs all of
// its size, or its arrows are a sliver.
std::vector<std::string> cramped_controls(Window* page) {
    std::vector<std::string> cramped;
    const DialogLayout* layout = dialog_layout(page);
    for (size_t i = 0; i < layout->control_count; ++i) {
        const ControlLayout& c = layout->controls[i];
        if (c.kind == ControlKind::edit || c.kind == ControlKind::list_box) continue;  // they scroll
        int want_width = 0, want_height = 0, width = 0, height = 0;
        bool fits = control_wanted_size(page, c.id, &want_width, &want_height, &width, &height);
        bool text_control = c.kind == ControlKind::check_box || c.kind == ControlKind::radio_button ||
                            c.kind == ControlKind::push_button || c.kind == ControlKind::default_button;
        if (!fits && text_control && want_width <= width) {
            int text_width = 0;
            control_text_fits(page, c.id, &text_width, &want_height, &width, &height);
            fits = want_height <= height;
        }
        if (!fits) {
            cramped.push_back(std::to_string(c.id) + " \"" + control_text(page, c.id) + "\": wants " +
                              std::to_string(want_width) + "x" + std::to_string(want_height) + ", has " +
                              std::to_string(width) + "x" + std::to_string(height));
        }
    }
    return cramped;
}

TEST_F(InstallWizardScreen, BackgroundCoversTheScreenAndEveryPageGivesItsControlsTheirRoom) {
    int screen_width = 0, screen_height = 0;
    desktop_size(&screen_width, &screen_height);
    int background_width = 0, background_height = 0, pages_seen = 0;
    std::vector<std::string> cramped;
    play_next_modal(300, [&](Window* wizard) {
        Window* background = window_state(wizard).owner;
        int x = 0, y = 0;
        window_screen_rect(background, &x, &y, &background_width, &background_height);
        auto page = [&] { return sheet_page_window(wizard, sheet_current_page(wizard)); };
        for (int index = 0; index < 7; ++index) {
            ASSERT_EQ(sheet_current_page(wizard), index);
            pump_wx_events(50);
            ++pages_seen;
            for (const std::string& control : cramped_controls(page()))
                cramped.push_back("page " + std::to_string(index + 1) + ": " + control);
            if (index == 0) click(page(), 1175);
            if (index == 1) click(page(), 1221);
            if (index < 6) sheet_press(wizard, sheet_button_next);
        }
        play_next_modal(300, [](Window*) { answer_open_message_box(IDOK); });
        sheet_press(wizard, sheet_button_cancel);
    });
    run_installer_window();
    EXPECT_EQ(pages_seen, 7);
    EXPECT_GE(background_width, screen_width);
    EXPECT_GE(background_height, screen_height);
    EXPECT_EQ(cramped, std::vector<std::string>{});
}

// The agreement page as the toolkit shows it: no choice made, no Next until the user picks one, no
// line of the text selected, the keyboard on the choice, and every line of the licence within the
// list's width.
TEST_F(InstallWizardScreen, AgreementPageStartsWithNoChoiceNoSelectionAndNoWideLines) {
    bool yes = true, no = true, next = true, next_after_yes = false;
    int selection = 0, focused = 0, want_width = 0, want_height = 0, width = 0, height = 0;
    bool lines_fit = false;
    play_next_modal(300, [&](Window* wizard) {
        pump_wx_events(100);
        Window* page = sheet_page_window(wizard, 0);
        yes = is_control_checked(page, 1175);
        no = is_control_checked(page, 1176);
        next = is_sheet_button_enabled(wizard, sheet_button_next) || is_sheet_button_enabled(wizard, sheet_button_finish);
        selection = list_selection(page, 1177);
        focused = focused_control(page);
        lines_fit = control_wanted_size(page, 1177, &want_width, &want_height, &width, &height) || want_width <= width;
        click(page, 1175);
        next_after_yes = is_sheet_button_enabled(wizard, sheet_button_next);
        play_next_modal(300, [](Window*) { answer_open_message_box(IDOK); });
        sheet_press(wizard, sheet_button_cancel);
    });
    run_installer_window();
    EXPECT_FALSE(yes);
    EXPECT_FALSE(no);
    EXPECT_FALSE(next);
    EXPECT_TRUE(next_after_yes);
    EXPECT_EQ(selection, -1);
    EXPECT_EQ(focused, 1175) << "the keys start on the choice, not in the text";
    EXPECT_TRUE(lines_fit) << "the widest line needs " << want_width << " pixels, the list has " << width;
}

}  // namespace

#endif
