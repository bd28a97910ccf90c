// The installer's shortcuts on Windows: shell links that start the program, read back through the
// shell's own interface, and the per-user programs folder they point into.
#include <gtest/gtest.h>

#include <windows.h>

#include <objidl.h>
#include <shlobj.h>

#include <string>

#include "platform/file_tree.h"
#include "platform/shell_links.h"
#include "platform/user_folders.h"
#include "platform/win32/wide_text.h"

namespace {

// The first test writes a link to a dummy program in a private folder, loads it into a COM shell
// link object and compares the target and arguments with what was asked for. The second only
// compares two folder paths and writes nothing.
TEST(ShellLinks, LinkStartsTheProgramWithItsArguments) {
    ASSERT_TRUE(shortcuts_are_shell_links());
    char made[4096];
    ASSERT_TRUE(make_private_temporary_folder("ambrelle-links-", made, sizeof made));
    std::string root = made, program = root + "ambrelle.exe", link_path = root + "Uninstall Ambrelle.lnk";
    // The program is never started, so two bytes are enough for a target that exists.
    ASSERT_TRUE(write_whole_file(program.c_str(), "MZ", 2));
    ASSERT_TRUE(write_shell_link(link_path.c_str(), program.c_str(), "-u", "Uninstall Ambrelle 1.05"));
    // COM has to be initialised on this thread before CoCreateInstance can make the object.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    IShellLinkW* link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link))));
    IPersistFile* file = nullptr;
    // This is a second interface of the same object with a reference of its own, hence the two
    // Release calls.
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    ASSERT_TRUE(SUCCEEDED(file->Load(long_path(link_path.c_str()).c_str() + 4, STGM_READ)));
    wchar_t target[MAX_PATH] = L"", arguments[MAX_PATH] = L"";
    link->GetPath(target, MAX_PATH, nullptr, 0);
    link->GetArguments(arguments, MAX_PATH);
    file->Release();
    link->Release();
    EXPECT_EQ(program_path_from_wide(target), program);
    EXPECT_EQ(utf8_from_wide(arguments), "-u");
    delete_file(link_path.c_str());
    delete_file(program.c_str());
    remove_folder(root.c_str());
}

TEST(ShellLinks, ProgramsFolderIsTheUsersOwn) {
    char programs[1024], data[1024];
    ASSERT_TRUE(user_folder_path(UserFolder::programs, programs, sizeof programs));
    ASSERT_TRUE(user_folder_path(UserFolder::data, data, sizeof data));
    // %LOCALAPPDATA%\Programs: below the local application data, no administrator needed.
    EXPECT_EQ(std::string(programs).rfind(data, 0), 0u) << programs;
    // The prefix check above would also pass for two equal paths.
    EXPECT_NE(std::string(programs), std::string(data));
}

}  // namespace
