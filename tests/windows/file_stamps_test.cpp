// The installer's manifest on Windows: what was made is removed only as it was made, and nothing
// behind a junction or symbolic link is touched.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <string>

#include "platform/file_tree.h"
#include "platform/win32/wide_text.h"

namespace {

// Each test starts from a fresh folder with two siblings: install, the anchor that removals are
// made below, and outside, whose file is what a link could lead to. A test hands remove_below the
// anchor, a relative path and what may be removed there, and checks whether the answer is kept or
// removed. The steps of a test build on one another, so their order matters.
class FileStampsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char made[4096];
        ASSERT_TRUE(make_private_temporary_folder("ambrelle-stamps-", made, sizeof made));
        root = made;
        ASSERT_TRUE(make_folder((root + "install").c_str()));
        ASSERT_TRUE(make_folder((root + "install/sub").c_str()));
        ASSERT_TRUE(make_folder((root + "outside").c_str()));
        std::ofstream(root + "install/sub/made.txt") << "made";
        std::ofstream(root + "outside/precious.txt") << "precious";
    }
    void TearDown() override {
        for (const char* file : {"install/sub/made.txt", "outside/precious.txt", "install/sub/changed.txt"})
            delete_file((root + file).c_str());
        // Children come before their parents, and "" is the root itself. A name that a test has
        // already removed, or never made, is simply tried again.
        for (const char* folder : {"install/link", "install/sub", "install", "outside", ""})
            remove_folder((root + folder).c_str());
    }
    std::string path(const char* relative) const { return root + relative; }
    std::string root;  // ends in "/"
};

TEST_F(FileStampsTest, StampedFileGoesOnlyWhileUnchanged) {
    FileStamp stamp;
    ASSERT_TRUE(file_stamp_no_follow(path("install/sub/made.txt").c_str(), &stamp));
    EXPECT_EQ(stamp.size, 4u);
    FileStamp wrong = stamp;
    // One microsecond is ten of the 100 ns steps in which Windows counts file times, so a small
    // difference has to be noticed.
    wrong.modified_ns += 1000;
    std::string anchor = path("install");
    EXPECT_EQ(remove_below(anchor.c_str(), "sub/made.txt", RemoveWhat::file_as_stamped, &wrong), RemoveResult::kept);
    // The folder still holds made.txt, so it is not empty; the same call succeeds further down,
    // once the file has gone.
    EXPECT_EQ(remove_below(anchor.c_str(), "sub", RemoveWhat::empty_folder, nullptr), RemoveResult::kept);
    // This path leads to the very same file, yet ".." in it is enough for a refusal.
    EXPECT_EQ(remove_below(anchor.c_str(), "sub/../sub/made.txt", RemoveWhat::any_file, nullptr), RemoveResult::kept);
    EXPECT_EQ(remove_below(anchor.c_str(), "sub/made.txt", RemoveWhat::file_as_stamped, &stamp), RemoveResult::removed);
    // A file that is already gone gives kept, not an answer of its own.
    EXPECT_EQ(remove_below(anchor.c_str(), "sub/made.txt", RemoveWhat::any_file, nullptr), RemoveResult::kept);
    EXPECT_EQ(remove_below(anchor.c_str(), "sub", RemoveWhat::empty_folder, nullptr), RemoveResult::removed);
    EXPECT_FALSE(is_folder(path("install/sub").c_str()));
}

TEST_F(FileStampsTest, NothingBehindALinkIsRemoved) {
    std::wstring link = long_path(path("install/link").c_str()), target = long_path(path("outside").c_str());
    // Windows lets an account make symbolic links only with a privilege or in developer mode, so a
    // failure here skips the test.
    if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY))
        GTEST_SKIP() << "no symbolic links here: " << system_error_text(GetLastError());
    std::string anchor = path("install");
    EXPECT_EQ(remove_below(anchor.c_str(), "link/precious.txt", RemoveWhat::any_file, nullptr), RemoveResult::kept);
    // The link itself counts neither as a file nor as an empty folder.
    EXPECT_EQ(remove_below(anchor.c_str(), "link", RemoveWhat::any_file, nullptr), RemoveResult::kept);
    EXPECT_EQ(remove_below(anchor.c_str(), "link", RemoveWhat::empty_folder, nullptr), RemoveResult::kept);
    FileStamp stamp;
    EXPECT_FALSE(file_stamp_no_follow(path("install/link").c_str(), &stamp));
    std::string text;
    EXPECT_TRUE(read_whole_file(path("outside/precious.txt").c_str(), &text));
    EXPECT_EQ(text, "precious");
}

TEST_F(FileStampsTest, ReplacedFileIsWholeAndReadBack) {
    std::string file = path("install/sub/changed.txt"), text;
    EXPECT_FALSE(read_whole_file(file.c_str(), &text));
    ASSERT_TRUE(replace_whole_file(file.c_str(), "first", 5));
    ASSERT_TRUE(replace_whole_file(file.c_str(), "second", 6));
    ASSERT_TRUE(read_whole_file(file.c_str(), &text));
    EXPECT_EQ(text, "second");
    // A folder cannot be read as a file.
    EXPECT_FALSE(read_whole_file(path("install").c_str(), &text));
}

}  // namespace
