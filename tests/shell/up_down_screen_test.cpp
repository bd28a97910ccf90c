// The up-downs of the options sheet on a private X display, played with the real pointer and
// keyboard: each arrow and each Up or Down key in its field moves the number by one within the
// range, the field keeps taking digits only, and the sheet goes on answering.
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/server_config.h"
#include "shell/options/options_layouts.h"
#include "shell/options/options_sheet.h"
#include "support/desktop_settings_test.h"
#include "ui/toolkit.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

// Ends the test program when the user-interface thread stops answering: a frozen loop would
// otherwise hold the test until its time-out.
class FreezeWatch {
public:
    explicit FreezeWatch(std::chrono::seconds patience)
        : thread_([this, patience] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!done_changed_.wait_for(lock, patience, [this] { return done_; })) {
                  std::fprintf(stderr, "the user-interface thread stopped answering\n");
                  std::abort();
              }
          }) {}
    ~FreezeWatch() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

bool pump_until(const std::function<bool()>& done, int timeout_ms) {
    for (int waited = 0; waited < timeout_ms && !done(); waited += 20) pump_wx_events(20);
    return done();
}

struct UpDown {
    const char* name;
    int page;  // of the sheet
    int up_down, edit;
    int low, high;
};

const UpDown up_downs[] = {
    {"CGI time-out", 1, control_cgi_timeout_spin, control_cgi_timeout, 1, 120},
    {"port", 6, control_port_spin, control_port, 1, 32767},
    {"threads", 6, control_threads_spin, control_threads, 1, 100},
    {"queue", 6, control_queue_spin, control_queue, 1, 30},
};

class UpDownScreenTest : public DesktopSettingsTest {
protected:
    void SetUp() override {
        DesktopSettingsTest::SetUp();
        server_config.AllowCGI = 1;
        std::snprintf(server_config.CGIBin, sizeof server_config.CGIBin, "%s/", folder.c_str());
        server_config.CGITimeoutValue = 30;
        server_config.WSPort = 8080;
        server_config.NumWSThreads = 8;
        server_config.WSQueueDepth = 5;
    }
};

// The edit's number once it changed from `before`, or `before` after a while.
int number_after(Window* page, int edit, int before) {
    pump_until([&] { return control_text(page, edit) != std::to_string(before); }, 3000);
    return std::atoi(control_text(page, edit).c_str());
}

// The arrows of GTK's up-down are a "-" at the left and a "+" at the right.
constexpr int minus_x = 25, plus_x = 75;

TEST_F(UpDownScreenTest, ArrowsAndKeysStepByOneWithinTheRangeAndTheSheetAnswers) {
    FreezeWatch watch(std::chrono::seconds(40));
    EXPECT_TRUE(run_options_sheet([&](Window* sheet) {
        for (const UpDown& u : up_downs) {
            SCOPED_TRACE(u.name);
            sheet_select_page(sheet, u.page);
            Window* page = sheet_page_window(sheet, u.page);
            ASSERT_NE(page, nullptr);
            pump_wx_events(100);
            int start = std::atoi(control_text(page, u.edit).c_str());

            ASSERT_TRUE(click_control(page, u.up_down, plus_x, 50));
            EXPECT_EQ(number_after(page, u.edit, start), start + 1);
            ASSERT_TRUE(click_control(page, u.up_down, minus_x, 50));
            EXPECT_EQ(number_after(page, u.edit, start + 1), start);
            EXPECT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));

            ASSERT_TRUE(focus_control(page, u.edit));
            pump_wx_events(50);
            ASSERT_TRUE(press_key_on_screen(sheet, "Up"));
            EXPECT_EQ(number_after(page, u.edit, start), start + 1);
            // The field still takes digits only: the "x" is not typed, and Down then steps from
            // the number alone. (Each step that must change nothing is followed by one that
            // does, so the test waits for events, not for time.)
            ASSERT_TRUE(press_key_on_screen(sheet, "x"));
            ASSERT_TRUE(press_key_on_screen(sheet, "Down"));
            EXPECT_EQ(number_after(page, u.edit, start + 1), start);
            EXPECT_EQ(control_text(page, u.edit), std::to_string(start));

            // The ends of the range hold, and from an end the other way moves at once.
            set_control_text(page, u.edit, std::to_string(u.high).c_str());
            ASSERT_TRUE(click_control(page, u.up_down, plus_x, 50));
            ASSERT_TRUE(click_control(page, u.up_down, minus_x, 50));
            EXPECT_EQ(number_after(page, u.edit, u.high), u.high - 1);
            set_control_text(page, u.edit, std::to_string(u.low).c_str());
            ASSERT_TRUE(press_key_on_screen(sheet, "Down"));
            ASSERT_TRUE(press_key_on_screen(sheet, "Up"));
            EXPECT_EQ(number_after(page, u.edit, u.low), u.low + 1);
            set_control_text(page, u.edit, std::to_string(start).c_str());
        }
        // The sheet still answers: another page shows and Cancel ends it.
        sheet_select_page(sheet, 0);
        EXPECT_EQ(sheet_current_page(sheet), 0);
        sheet_press(sheet, sheet_button_cancel);
    }));
}

// A digits-only field refuses letters, not the window's keys: Alt and a button's letter presses the
// button while the focus is in the field.
TEST_F(UpDownScreenTest, AButtonsLetterWorksFromADigitsOnlyField) {
    FreezeWatch watch(std::chrono::seconds(40));
    const UpDown& field = up_downs[0];  // the CGI time-out
    bool applied = false;
    EXPECT_TRUE(run_options_sheet([&](Window* sheet) {
        sheet_select_page(sheet, field.page);
        Window* page = sheet_page_window(sheet, field.page);
        ASSERT_NE(page, nullptr);
        pump_wx_events(100);
        int start = std::atoi(control_text(page, field.edit).c_str());
        ASSERT_TRUE(focus_control(page, field.edit));
        pump_wx_events(50);
        ASSERT_TRUE(press_key_on_screen(sheet, "Up"));
        ASSERT_EQ(number_after(page, field.edit, start), start + 1);
        ASSERT_TRUE(is_sheet_button_enabled(sheet, sheet_button_apply));
        ASSERT_TRUE(press_key_on_screen(sheet, "alt+a"));
        applied = pump_until([&] { return !is_sheet_button_enabled(sheet, sheet_button_apply); }, 3000);
        EXPECT_EQ(control_text(page, field.edit), std::to_string(start + 1));
        sheet_press(sheet, sheet_button_cancel);
    }));
    EXPECT_TRUE(applied) << "Alt+A in the time-out field did not press Apply";
}

// Return in a field of the sheet presses OK, as in every dialog of the program: the sheet applies
// its pages and ends.
TEST_F(UpDownScreenTest, ReturnInAFieldPressesOk) {
    FreezeWatch watch(std::chrono::seconds(40));
    const UpDown& field = up_downs[0];  // the CGI time-out
    int start = 0;
    bool ended_by_return = false;
    EXPECT_TRUE(run_options_sheet([&](Window* sheet) {
        sheet_select_page(sheet, field.page);
        Window* page = sheet_page_window(sheet, field.page);
        ASSERT_NE(page, nullptr);
        pump_wx_events(100);
        start = std::atoi(control_text(page, field.edit).c_str());
        ASSERT_TRUE(focus_control(page, field.edit));
        pump_wx_events(50);
        ASSERT_TRUE(press_key_on_screen(sheet, "Up"));
        ASSERT_EQ(number_after(page, field.edit, start), start + 1);
        ASSERT_TRUE(press_key_on_screen(sheet, "Return"));
        // The key is the sheet's own loop's to handle; a sheet that is still open a while later
        // (Return did nothing) is ended with Cancel, which leaves the setting as it was.
        uint32_t wanted = uint32_t(start + 1);
        run_later(3000, [sheet, wanted] {
            if (server_config.CGITimeoutValue != wanted) sheet_press(sheet, sheet_button_cancel);
        });
    }));
    ended_by_return = server_config.CGITimeoutValue == uint32_t(start + 1);
    EXPECT_TRUE(ended_by_return) << "Return in the time-out field did nothing";
}

}  // namespace

#endif
