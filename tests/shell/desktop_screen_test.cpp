// The real desktop windows on a private X display: they are built, their texts are read back from
// the widgets, and screenshots are saved under the build folder (desktop-screens/).
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/server_config.h"
#include "shell/browser_help.h"
#include "shell/dialog_layouts.h"
#include "support/xvfb_display.h"
#include "ui/headless_backend.h"
#include "ui/toolkit.h"
#include "ui/wx/wx_backend.h"

namespace {

class DesktopScreenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!XvfbDisplay::installed()) return;
        display = new XvfbDisplay;
        if (!display->start(true)) return;
        // The toolkit keeps the display open until the program ends, so the display goes last.
        std::atexit([] { display->stop(); });
        static char name[] = "ambrelle";
        static char* argv[] = {name, nullptr};
        backend = start_wx_backend(1, argv);
        screens = std::filesystem::path(AMBRELLE_BINARY).parent_path() / "desktop-screens";
        std::filesystem::create_directories(screens);
    }
    void SetUp() override {
        if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed: the real desktop windows are not tested";
        ASSERT_NE(backend, nullptr) << "the toolkit could not open the test display";
        set_ui_backend(backend);
        become_ui_thread();
    }
    static std::string shot(const char* name) { return (screens / name).string(); }

    static inline XvfbDisplay* display = nullptr;
    static inline UiBackend* backend = nullptr;
    static inline std::filesystem::path screens;
};

TEST_F(DesktopScreenTest, AboutBoxShowsItsTextsOnScreen) {
    std::string version, released, widget_kind;
    bool saved = false;
    play_next_modal(300, [&](Window* box) {
        version = control_text(box, control_about_version);
        released = control_text(box, control_about_released);
        widget_kind = wx_widget_class(box, control_about_version);
        saved = save_screenshot(box, shot("about-box.png").c_str());
        click(box, IDCANCEL);
    });
    EXPECT_EQ(show_about_box(nullptr), 0);
    EXPECT_EQ(version, "Ambrelle Webserver (version 1.05)");
    EXPECT_EQ(released, "Released on December 3, 1999");
    EXPECT_EQ(widget_kind, "wxStaticText");
    EXPECT_TRUE(saved);
    EXPECT_GT(std::filesystem::file_size(shot("about-box.png")), 1000u);
}

TEST_F(DesktopScreenTest, ExitQuestionEndsOnlyWithYesOrNo) {
    server_config.AskBeforeClosing = 1;
    bool saved = false, still_open = false;
    std::string caption;
    play_next_modal(300, [&](Window* question) {
        caption = window_caption(question);
        press_escape(question);
        still_open = true;
        click(question, control_dont_ask_again);
        saved = save_screenshot(question, shot("exit-question.png").c_str());
        click(question, IDNO);
    });
    EXPECT_EQ(ask_exit_question(nullptr), 0);
    EXPECT_TRUE(still_open);
    EXPECT_TRUE(saved);
    EXPECT_EQ(caption, "Exit from Ambrelle?");
    EXPECT_EQ(server_config.AskBeforeClosing, 0u);
}

}  // namespace

#endif
