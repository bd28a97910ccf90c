// The other spellings by which Windows opens a file are refused, on a real folder of the test's own:
// trailing dots and spaces, data streams, short (8.3) names; the plain names pass whatever their case.
#include "platform/path_names.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "platform/file_tree.h"

namespace {

class PathNamesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char made[4096];
        ASSERT_TRUE(make_private_temporary_folder("ambrelle-names-", made, sizeof made));
        root = made;
        ASSERT_TRUE(make_folder((root + "cgi-bin").c_str()));
        ASSERT_TRUE(make_folder((root + "Program Files").c_str()));
        std::ofstream(root + "cgi-bin/secret.pl") << "print 1";
        std::ofstream(root + "Program Files/restricted.txt") << "x";
    }
    void TearDown() override {
        delete_file((root + "cgi-bin/secret.pl").c_str());
        delete_file((root + "Program Files/restricted.txt").c_str());
        remove_folder((root + "cgi-bin").c_str());
        remove_folder((root + "Program Files").c_str());
        remove_folder(root.c_str());
    }
    std::string root;  // ends in "/"
};

TEST_F(PathNamesTest, OnlyTheStoredSpellingOfEachNamePasses) {
    struct Case {
        const char* path;  // below the test's folder
        bool plain;
    };
    const Case cases[] = {
        {"cgi-bin/secret.pl", true},
        {"CGI-BIN/SECRET.PL", true},  // letter case alone: the restrictions compare ignoring it
        {"cgi-bin/missing-yet.txt", true},
        {"cgi-bin./secret.pl", false},
        {"cgi-bin/secret.pl.", false},
        {"cgi-bin/secret.pl ", false},
        {"cgi-bin /secret.pl", false},
        {"cgi-bin::$DATA", false},
        {"cgi-bin/secret.pl::$DATA", false},
        {"cgi-bin/secret.pl:stream", false},
        {"Program Files/restricted.txt", true},
    };
    for (const Case& c : cases) EXPECT_EQ(disk_name_is_plain((root + c.path).c_str()), c.plain) << c.path;
}

TEST_F(PathNamesTest, ShortNamesAreRefused) {
    std::wstring folder(root.begin(), root.end());
    for (wchar_t& c : folder)
        if (c == L'/') c = L'\\';
    wchar_t short_name[MAX_PATH];
    DWORD length = GetShortPathNameW((folder + L"Program Files\\restricted.txt").c_str(), short_name, MAX_PATH);
    ASSERT_GT(length, 0u);
    std::wstring wide(short_name, length);
    if (wide.find(L'~') == std::wstring::npos) GTEST_SKIP() << "this volume keeps no short names";
    std::string narrow(wide.begin(), wide.end());
    EXPECT_FALSE(disk_name_is_plain(narrow.c_str())) << narrow;
    // The short form opens the very file: it must be refused, not merely be missing.
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
