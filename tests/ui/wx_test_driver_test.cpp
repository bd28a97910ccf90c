// The test driver of the desktop backend is linked into the tests only, never into the program.
#ifdef AMBRELLE_HAVE_WX

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(WxTestDriver, IsNotLinkedIntoTheProgram) {
    std::ifstream file(AMBRELLE_BINARY, std::ios::binary);
    ASSERT_TRUE(file) << AMBRELLE_BINARY;
    std::string binary((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The program's own symbols are there to be read, so the driver's absence is no stripped file.
    ASSERT_NE(binary.find("start_desktop_backend"), std::string::npos);
    for (const char* driver : {"play_next_modal", "save_screenshot", "click_in_window", "press_key_on_screen",
                               "capture_screen_rgb", "control_text_fits"})
        EXPECT_EQ(binary.find(driver), std::string::npos) << driver;
}

}  // namespace

#endif
