// The toolkit layer's tests on the Win32 backend pass under Wine, with real windows on an Xvfb
// display and a Wine prefix of their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/wine_program.h"
#include "support/xvfb_display.h"

TEST(WindowsDesktop, ToolkitLayerPassesOnTheWin32Backend) {
    std::string why, prefix;
    if (!XvfbDisplay::installed()) GTEST_SKIP() << "Xvfb is not installed";
    if (!wine::ready_own_prefix("desktop", &prefix, &why)) GTEST_SKIP() << why;
    if (!std::filesystem::exists(wine::build_folder() + "/windows_desktop_tests.exe"))
        GTEST_SKIP() << "no windows_desktop_tests.exe in " << wine::build_folder();
    XvfbDisplay display;
    ASSERT_TRUE(display.start(false));
    std::string output;
    wine::run_in_desktop(prefix, "windows_desktop_tests.exe", {}, &output, {"DISPLAY=" + display.display});
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
    EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
}
