// The desktop's windows at twice the scale on a 1280 by 960 screen, which GTK shows as 640 by 480:
// every window fits the screen it opens on (a sheet or dialog larger than the screen scrolls), and
// a position off the screen is moved back onto it. The toolkit keeps its first display and scale,
// so the test runs this program again on a display of that size and scale.
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/server_config.h"
#include "network/network_layouts.h"
#include "shell/dialog_layouts.h"
#include "shell/options/options_sheet.h"
#include "support/desktop_settings_test.h"
#include "ui/toolkit.h"
#include "ui/wx/testing/wx_test_driver.h"

namespace {

constexpr const char* child_mark = "AMBRELLE_SCALED_SCREEN_CHILD";

TEST(ScaledScreen, WindowsFitTheScreenAtTwiceTheScale) {
    if (std::getenv(child_mark)) GTEST_SKIP() << "the run at twice the scale itself";
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the scaled windows are not tested";
    std::string out = (std::filesystem::temp_directory_path() / ("ambrelle-scaled-" + std::to_string(getpid()))).string();
    pid_t child = fork();
    if (child == 0) {
        int log = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(log, 1);
        dup2(log, 2);
        setenv(child_mark, "1", 1);
        setenv("GDK_SCALE", "2", 1);
        setenv("AMBRELLE_TEST_SCREEN", "1280x960x24", 1);
        const char* argv[] = {"/proc/self/exe", "--gtest_filter=ScaledScreenChild.*", nullptr};
        execv("/proc/self/exe", const_cast<char**>(argv));
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    std::ifstream in(out);
    std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(out);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << printed;
    EXPECT_NE(printed.find("[  PASSED  ] 1 test"), std::string::npos) << printed;
}

class ScaledScreenChild : public DesktopSettingsTest {
protected:
    void SetUp() override {
        if (!std::getenv(child_mark)) GTEST_SKIP() << "run by ScaledScreen.WindowsFitTheScreenAtTwiceTheScale";
        DesktopSettingsTest::SetUp();
    }
};

intptr_t quiet_proc(Window*, unsigned, uintptr_t, intptr_t) { return 0; }

// The window lies within the work area of its screen.
void expect_on_screen(Window* window, const char* name) {
    ScreenRect rect, area;
    ASSERT_TRUE(window_screen_rect(window, &rect)) << name;
    ASSERT_TRUE(window_screen_area(window, &area)) << name;
    EXPECT_TRUE(area.contains(rect)) << name << ": " << rect.x << "," << rect.y << " " << rect.width << "x"
                                     << rect.height << " on " << area.width << "x" << area.height;
}

TEST_F(ScaledScreenChild, WindowsFitAndComeBackOntoTheScreen) {
    ScreenRect area;
    Window* main = create_dialog(&main_window_layout, nullptr, quiet_proc, nullptr);
    ASSERT_NE(main, nullptr);
    show_window(main, ShowCommand::normal);
    pump_wx_events(100);
    ASSERT_TRUE(window_screen_area(main, &area));
    EXPECT_EQ(area.width, 640) << "GTK shows the 1280 pixels at twice the scale as 640";
    expect_on_screen(main, "main window");
    EXPECT_TRUE(content_shows_whole_or_scrolls(main));
    // A stored position from another screen is moved back onto this one.
    for (auto [left, top] : {std::pair{5000, 4000}, {-300, 100}, {600, 450}}) {
        move_window(main, left, top);
        pump_wx_events(50);
        expect_on_screen(main, ("main window moved to " + std::to_string(left) + "," + std::to_string(top)).c_str());
    }
    destroy_dialog(main);

    // Positions the program keeps are the screen's own pixels: 1280 by 960, twice GTK's.
    int desktop_width = 0, desktop_height = 0;
    desktop_size(&desktop_width, &desktop_height);
    EXPECT_EQ(desktop_width, 1280);
    EXPECT_EQ(desktop_height, 960);
    Window* box = create_dialog(&about_box_layout, nullptr, quiet_proc, nullptr);
    ASSERT_NE(box, nullptr);
    show_window(box, ShowCommand::normal);
    pump_wx_events(50);
    move_window(box, 200, 100);
    pump_wx_events(50);
    ScreenRect moved;
    ASSERT_TRUE(window_screen_rect(box, &moved));
    EXPECT_EQ(moved.x, 100);
    EXPECT_EQ(moved.y, 50);
    int kept_left = -1, kept_top = -1;
    window_position(box, &kept_left, &kept_top);
    EXPECT_EQ(kept_left, 200);
    EXPECT_EQ(kept_top, 100);
    destroy_dialog(box);

    const DialogLayout* dialogs[] = {&network_setup_layout, &new_account_layout, &about_box_layout};
    for (const DialogLayout* layout : dialogs) {
        Window* dialog = create_dialog(layout, nullptr, quiet_proc, nullptr);
        ASSERT_NE(dialog, nullptr);
        show_window(dialog, ShowCommand::normal);
        pump_wx_events(50);
        expect_on_screen(dialog, layout->caption);
        EXPECT_TRUE(content_shows_whole_or_scrolls(dialog)) << layout->caption;
        destroy_dialog(dialog);
    }
    // Network Setup is taller than the screen: it scrolls, and OK is in the part shown.
    Window* setup = create_dialog(&network_setup_layout, nullptr, quiet_proc, nullptr);
    show_window(setup, ShowCommand::normal);
    pump_wx_events(50);
    EXPECT_TRUE(window_content_scrolls(setup));
    ScreenRect setup_rect, setup_content;
    ASSERT_TRUE(window_screen_rect(setup, &setup_rect));
    ASSERT_TRUE(content_screen_rect(setup, &setup_content));
    EXPECT_TRUE(setup_rect.contains(setup_content));
    destroy_dialog(setup);

    EXPECT_TRUE(run_options_sheet([&](Window* sheet) {
        for (int page = 0; page < 7; ++page) {
            sheet_select_page(sheet, page);
            pump_wx_events(50);
            std::string name = "options page " + std::to_string(page);
            expect_on_screen(sheet, name.c_str());
            // The page shows within the sheet (scrolling when it must) and OK is on the screen.
            ScreenRect sheet_rect, content, ok, area;
            ASSERT_TRUE(window_screen_rect(sheet, &sheet_rect));
            ASSERT_TRUE(window_screen_area(sheet, &area));
            ASSERT_TRUE(content_screen_rect(sheet_page_window(sheet, page), &content));
            ASSERT_TRUE(control_screen_rect(sheet, sheet_button_ok, &ok));
            EXPECT_TRUE(sheet_rect.contains(content)) << name << ": page " << content.y << "+" << content.height
                                                      << " in sheet " << sheet_rect.y << "+" << sheet_rect.height;
            EXPECT_TRUE(area.contains(ok)) << name;
            EXPECT_TRUE(content_shows_whole_or_scrolls(sheet_page_window(sheet, page))) << name;
        }
        sheet_press(sheet, sheet_button_cancel);
    }));
}

}  // namespace

#endif
