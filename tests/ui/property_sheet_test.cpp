/*
 * Drives a two-page sheet on the headless backend, once as an options sheet and once as a wizard,
 * and checks the exact order of what its pages are told. page_proc serves both pages and appends
 * each event to the shared list heard, which is cleared before each run. The script given to
 * play_dialog is registered first and plays when property_sheet opens the sheet with the same
 * number.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "ui/headless_backend.h"
#include "ui/toolkit.h"

namespace {

using K = ControlKind;

const ControlLayout first_controls[] = {{100, K::edit, "", 5, 5, 80, 12, true}, {101, K::check_box, "On", 5, 20, 60, 10}};
const ControlLayout second_controls[] = {{200, K::edit, "", 5, 5, 80, 12, true}};
const DialogLayout first_layout = {801, "First", 200, 120, first_controls, std::size(first_controls)};
const DialogLayout second_layout = {802, "Second", 210, 100, second_controls, std::size(second_controls)};

std::vector<std::string> heard;

intptr_t page_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    // The caption is what tells the two pages apart, in the log and in the check on leaving.
    const std::string name = dialog_layout(page)->caption;
    if (message == WM_INITDIALOG) heard.push_back(name + " init");
    // The low 16 bits of wparam hold the control's number. The notification kind is not looked at,
    // so any command from the check box marks the page as changed.
    if (message == WM_COMMAND && (wparam & 0xFFFF) == 101) sheet_page_changed(page);
    if (message != WM_NOTIFY) return 0;
    switch (wparam) {
    case page_set_active: heard.push_back(name + " shown"); return 0;
    case page_kill_active:
        // The first page refuses to be left while its field is empty.
        heard.push_back(name + " left");
        // 1 refuses the move and 0 allows it; the second page can always be left.
        return name == "First" && control_text(page, 100).empty() ? 1 : 0;
    case page_apply: heard.push_back(name + " apply"); return 0;
    case page_reset: heard.push_back(name + " reset"); return 0;
    case page_wizard_next: heard.push_back(name + " next"); return 0;
    case page_wizard_finish: heard.push_back(name + " finish"); return 0;
    default: return 0;
    }
}

const SheetPage pages[] = {{&first_layout, page_proc, nullptr, "First"}, {&second_layout, page_proc, nullptr, "Second"}};

TEST(PropertySheet, LeavingValidatesApplyReachesShownPagesAndChangeEnablesApply) {
    use_headless_backend();
    heard.clear();
    play_dialog(700, [](Window* sheet) {
        Window* first = sheet_page_window(sheet, 0);
        EXPECT_EQ(sheet_page_window(sheet, 1), nullptr);  // made on first use
        sheet_select_page(sheet, 1);
        // The field is still empty, so the first page was asked and refused. This is the first of
        // the two "First left" entries below.
        EXPECT_EQ(sheet_current_page(sheet), 0);
        EXPECT_FALSE(is_sheet_button_enabled(sheet, sheet_button_apply));
        click(first, 101);
        EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        type_text(first, 100, "x");
        sheet_select_page(sheet, 1);
        EXPECT_EQ(sheet_current_page(sheet), 1);
        // Apply first asks the shown page whether it may be left, then applies both pages in
        // order, and the sheet stays open.
        sheet_press(sheet, sheet_button_apply);
        EXPECT_FALSE(is_sheet_button_enabled(sheet, sheet_button_apply));
        // OK goes through the same three events again, although nothing changed since Apply, and
        // then closes the sheet with result 1.
        sheet_press(sheet, sheet_button_ok);
    });
    EXPECT_EQ(property_sheet(nullptr, 700, "Options", pages, 2, false), 1);
    // Six entries come from opening the sheet and the two attempts to change page, three from
    // Apply and three from OK.
    EXPECT_EQ(heard, (std::vector<std::string>{"First init", "First shown", "First left", "First left", "Second init",
                                               "Second shown", "Second left", "First apply", "Second apply",
                                               "Second left", "First apply", "Second apply"}));

    heard.clear();
    // Cancel does not ask the page whether it may be left, so the empty field is no obstacle. The
    // second page was never made and hears no reset.
    play_dialog(700, [](Window* sheet) { sheet_press(sheet, sheet_button_cancel); });
    EXPECT_EQ(property_sheet(nullptr, 700, "Options", pages, 2, false), 0);
    EXPECT_EQ(heard, (std::vector<std::string>{"First init", "First shown", "First reset"}));
}

TEST(PropertySheet, WizardOffersBackNextAndFinishAsItsPagesSay) {
    use_headless_backend();
    heard.clear();
    play_dialog(701, [](Window* wizard) {
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_back));
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_next));
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_finish));
        sheet_press(wizard, sheet_button_finish);  // not offered yet: nothing happens
        // Without this text the first page would refuse to be left and Next would not move on.
        type_text(sheet_page_window(wizard, 0), 100, "x");
        sheet_press(wizard, sheet_button_next);
        // Ends the script if the page did not turn, because the lines after it need the second
        // page's window.
        ASSERT_EQ(sheet_current_page(wizard), 1);
        // The flags replace the earlier choice of buttons: Next is not among them and goes off.
        set_wizard_buttons(sheet_page_window(wizard, 1), wizard_back | wizard_finish);
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_back));
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_next));
        sheet_press(wizard, sheet_button_finish);
    });
    EXPECT_EQ(property_sheet(nullptr, 701, "Install", pages, 2, true), 1);
    // Next is announced before the page is asked to be left, and Finish brings neither a "left"
    // nor an "apply".
    EXPECT_EQ(heard, (std::vector<std::string>{"First init", "First shown", "First next", "First left", "Second init",
                                               "Second shown", "Second finish"}));
}

}  // namespace
