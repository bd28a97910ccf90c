// The Windows test program (core, settings store, path names) passes under Wine.
#include <gtest/gtest.h>

#include <string>

#include "support/wine_program.h"

TEST(WindowsTestProgram, PassesUnderWine) {
    std::string why;
    if (!wine::ready(&why)) GTEST_SKIP() << why;
    std::string output;
    int code = wine::run("windows_tests.exe", {}, "", &output);
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
}
