/*
 * Exercises the dialog toolkit through the headless backend, which stands in for a real screen and
 * user. Each test installs that backend, then either creates a dialog from one shared layout and
 * drives it with simulated clicks and typing, or queues the user's reactions before a blocking
 * call. The dialogs share one procedure, which counts commands in a global.
 */
#include "ui/toolkit.h"

#include <gtest/gtest.h>

#include <iterator>
#include <thread>

#include "ui/headless_backend.h"

namespace {

using K = ControlKind;

// The trailing flags are, in order, start of a group, disabled, and digits only. Radio button 21
// continues the group begun by 20, while 22 begins its own.
const ControlLayout controls[] = {
    {10, K::list_box, "", 5, 5, 100, 50, true},
    {11, K::edit, "", 5, 60, 100, 12},
    {12, K::edit, "", 5, 70, 100, 12, false, false, true},
    {20, K::radio_button, "One", 5, 80, 40, 10, true},
    {21, K::radio_button, "Two", 5, 90, 40, 10},
    {22, K::radio_button, "Three", 5, 100, 40, 10, true},
    {30, K::check_box, "Tick", 5, 110, 40, 10},
    {31, K::push_button, "Later", 5, 120, 40, 14, false, true},
    {1, K::default_button, "OK", 50, 130, 40, 14},
};
const DialogLayout layout = {900, "Test", 200, 150, controls, std::size(controls)};

int commands_seen = 0;

// The low 16 bits of wparam carry the control id; only id 1 closes the dialog, with result 77.
intptr_t test_proc(Window* dialog, unsigned message, uintptr_t wparam, intptr_t) {
    if (message == WM_COMMAND) {
        ++commands_seen;
        if ((wparam & 0xFFFF) == 1) end_dialog(dialog, 77);
    }
    return 0;
}

TEST(Toolkit, SortedListIgnoresCaseAndKeepsItemData) {
    use_headless_backend();
    Window* dialog = create_dialog(&layout, nullptr, test_proc, nullptr);
    ASSERT_NE(dialog, nullptr);
    const char* names[] = {"banana", "Apple", "cherry", "apple", "Banana2", "_first"};
    for (intptr_t i = 0; i < 6; ++i) list_add_sorted(dialog, 10, names[i], 100 + i);
    // Underscore (95) sorts before 'a' (97) but after 'Z' (90), so this order needs folding to
    // lower case. Apple and apple compare equal and keep insertion order, hence data 101 before
    // 103.
    const char* expected[] = {"_first", "Apple", "apple", "banana", "Banana2", "cherry"};
    const intptr_t data[] = {105, 101, 103, 100, 104, 102};
    ASSERT_EQ(list_count(dialog, 10), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(list_text(dialog, 10, i), expected[i]);
        EXPECT_EQ(list_data(dialog, 10, i), data[i]);
    }
    EXPECT_EQ(list_find(dialog, 10, "CHERRY"), 5);
    EXPECT_EQ(list_find(dialog, 10, "kiwi"), -1);

    // The selection follows its item: deleting index 1 moves Banana2 from 4 to 3, and deleting
    // Banana2 itself leaves -1.
    list_select(dialog, 10, 4);
    list_delete(dialog, 10, 1);
    EXPECT_EQ(list_selection(dialog, 10), 3);
    EXPECT_EQ(list_text(dialog, 10, 3), "Banana2");
    list_delete(dialog, 10, 3);
    EXPECT_EQ(list_selection(dialog, 10), -1);
    list_delete(dialog, 10, 99);  // out of range: nothing
    EXPECT_EQ(list_count(dialog, 10), 4);
    list_clear(dialog, 10);
    EXPECT_EQ(list_count(dialog, 10), 0);
    destroy_dialog(dialog);
}

TEST(Toolkit, RadioGroupsEditLimitsAndDisabledControls) {
    use_headless_backend();
    Window* dialog = create_dialog(&layout, nullptr, test_proc, nullptr);
    click(dialog, 20);
    click(dialog, 22);
    EXPECT_TRUE(is_control_checked(dialog, 20));  // another group
    click(dialog, 21);
    EXPECT_FALSE(is_control_checked(dialog, 20));
    EXPECT_TRUE(is_control_checked(dialog, 21));
    EXPECT_TRUE(is_control_checked(dialog, 22));

    limit_control_text(dialog, 11, 5);
    type_text(dialog, 11, "1234567");
    EXPECT_EQ(control_text(dialog, 11), "12345");
    limit_control_text(dialog, 12, 5);
    // Non-digits are dropped before the limit counts: 8, 0, 8, 1, 9, 9 is cut to five.
    type_text(dialog, 12, "8a0 8-1x99");
    EXPECT_EQ(control_text(dialog, 12), "80819");

    // Earlier clicks also raised the shared counter, so it restarts here.
    commands_seen = 0;
    EXPECT_FALSE(is_control_enabled(dialog, 31));
    click(dialog, 31);
    EXPECT_EQ(commands_seen, 0);
    click(dialog, 30);
    click(dialog, 30);
    EXPECT_FALSE(is_control_checked(dialog, 30));
    EXPECT_EQ(commands_seen, 2);
    destroy_dialog(dialog);
}

TEST(Toolkit, ModalDialogResultsAndDialogsLeftOpen) {
    use_headless_backend();
    play_dialog(900, [](Window* dialog) { click(dialog, 1); });
    EXPECT_EQ(dialog_box(&layout, nullptr, test_proc, nullptr), 77);
    // The procedure ends the dialog only for id 1, so Escape leaves it open until the patience
    // runs out and dialog_box returns -1.
    play_dialog(900, [](Window* dialog) { press_escape(dialog); });
    set_headless_modal_patience(100);
    EXPECT_EQ(dialog_box(&layout, nullptr, test_proc, nullptr), -1);
    EXPECT_EQ(unfinished_dialogs(), std::vector<int>{900});
    EXPECT_EQ(opened_dialogs().size(), 2u);
}

TEST(Toolkit, MessageBoxFromAnotherThreadIsAnsweredOnTheUserInterfaceThread) {
    use_headless_backend();
    answer_message_boxes({IDYES});
    int answer = 0;
    std::thread asker([&] { answer = message_box(nullptr, "Go?", "Q", MB_YESNO | MB_ICONQUESTION); });
    // The UI thread serves the sent box while it waits for something else.
    EXPECT_TRUE(wait_delivering_sent_messages([](void*) { return !shown_message_boxes().empty(); }, nullptr, 2000));
    // Joining before the wait would deadlock, as the asker blocks until this thread serves its
    // box. The join also makes reading answer free of a race.
    asker.join();
    EXPECT_EQ(answer, IDYES);
    ASSERT_EQ(shown_message_boxes().size(), 1u);
    EXPECT_EQ(shown_message_boxes()[0].text, "Go?");
}

}  // namespace
