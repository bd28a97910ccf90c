// Child processes on Windows: arguments quoted so that the child gets them back unchanged, batch
// files refused when cmd.exe would read their command line as syntax, and a batch script's
// output, input and end seen through the non-blocking pipes.
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <fstream>
#include <string>

#include "platform/file_tree.h"
#include "platform/win32/command_line.h"

namespace {

// Two tests give quoted_argument and unsafe_for_batch_file strings alone; the BatchScript tests
// start real processes from a script that the fixture writes into a private folder. A started
// child is handled through one ChildProcess: its input is written and closed, its output read to
// the end, and child_process_close comes last. Both pipe loops share one deadline, so a silent
// child cannot keep them going.
TEST(CommandLine, QuotedArgumentsComeBackUnchanged) {
    const wchar_t* arguments[] = {L"plain", L"two words", L"", L"tab\there", L"quote\"inside", L"trailing\\",
                                  L"back\\\\slashes\\\\", L"C:\\Program Files\\x\\", L"\\\"", L"a\\\\\"b", L"%PATH%"};
    for (const wchar_t* argument : arguments) {
        // CommandLineToArgvW reads the first word by simpler rules, as a program name, so the
        // argument under test has to come second.
        std::wstring line = L"program.exe " + quoted_argument(argument);
        int count = 0;
        wchar_t** parsed = CommandLineToArgvW(line.c_str(), &count);
        ASSERT_NE(parsed, nullptr);
        // The empty argument must still be written as a pair of quotes, or only one word would be
        // counted.
        ASSERT_EQ(count, 2) << line.size();
        EXPECT_EQ(std::wstring(parsed[1]), std::wstring(argument));
        LocalFree(parsed);
    }
}

TEST(CommandLine, BatchFileSyntaxIsRecognised) {
    for (const wchar_t* safe : {L"C:\\site\\cgi\\hello.bat", L"name=web", L"a b"})
        EXPECT_FALSE(unsafe_for_batch_file(safe)) << safe;
    // A quote inside an argument passes the test above but is refused here, since cmd.exe gives
    // quotes a meaning of its own.
    for (const wchar_t* unsafe : {L"a&b", L"%PATH%", L"!x!", L"a\"b", L"a|b", L"a>b", L"a^b", L"line\r\nend"})
        EXPECT_TRUE(unsafe_for_batch_file(unsafe)) << unsafe;
}

class BatchScript : public ::testing::Test {
protected:
    void SetUp() override {
        char made[4096];
        ASSERT_TRUE(make_private_temporary_folder("ambrelle-child-", made, sizeof made));
        folder = made;
        script = folder + "echo.bat";
        // Echoes its environment variable and the first line of its input.
        std::ofstream(script, std::ios::binary) << "@echo off\r\nset /p LINE=\r\necho %GREETING% %LINE%\r\n";
    }
    void TearDown() override {
        delete_file(script.c_str());
        remove_folder(folder.c_str());
    }
    std::string folder, script;
};

TEST_F(BatchScript, RunsWithItsEnvironmentAndPipes) {
    const char* argv[] = {script.c_str(), nullptr};
    const char* envp[] = {"GREETING=hello", nullptr};
    ChildProcess child{};
    ASSERT_EQ(child_process_start(argv, envp, folder.c_str(), &child), 1);
    const char line[] = "world\r\n";
    long long deadline = monotonic_ms() + 20000;
    // Only -2 means "try again"; starting from it makes the loop run at least once.
    long put = -2;
    while (put == -2 && monotonic_ms() < deadline) put = pipe_write(child.input, line, sizeof line - 1);
    EXPECT_EQ(put, static_cast<long>(sizeof line - 1));
    pipe_close(&child.input);
    std::string output;
    while (child.output >= 0 && monotonic_ms() < deadline) {
        // The end of the process wakes the wait too, but only the pipe ends the loop, so output
        // left behind by a finished script is still read.
        WaitItem items[2] = {{child.output, true, false, false, false}, {child.pidfd, true, false, false, false}};
        wait_for_items(items, 2, 1000);
        char buffer[256];
        long got = pipe_read(child.output, buffer, sizeof buffer);
        if (got > 0) output.append(buffer, static_cast<size_t>(got));
        // 0 and -1 both finish the reading. The loop's condition relies on pipe_close leaving a
        // negative value in child.output.
        if (got == 0 || got == -1) pipe_close(&child.output);
    }
    // "set /p" takes "world" without its line end, and echo adds a line end of its own.
    EXPECT_EQ(output, "hello world\r\n");
    child_process_close(&child);
}

TEST_F(BatchScript, CommandLineThatCmdWouldReadIsRefused) {
    const char* argv[] = {script.c_str(), "a&calc.exe", nullptr};
    const char* envp[] = {nullptr};
    ChildProcess child{};
    EXPECT_EQ(child_process_start(argv, envp, folder.c_str(), &child), 0);
    EXPECT_EQ(child.input, -1);
}

TEST_F(BatchScript, TerminateEndsAScriptThatWouldRunOn) {
    // Sixty pings about a second apart run for nearly a minute, well beyond the ten seconds
    // allowed below.
    std::ofstream(script, std::ios::binary) << "@echo off\r\nping -n 60 127.0.0.1 >nul\r\n";
    const char* argv[] = {script.c_str(), nullptr};
    const char* envp[] = {nullptr};
    ChildProcess child{};
    ASSERT_EQ(child_process_start(argv, envp, folder.c_str(), &child), 1);
    EXPECT_EQ(child_process_has_ended(&child), 0);
    long long started = monotonic_ms();
    child_process_terminate(&child, 200);
    // The process itself has ended, not merely been marked so.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<intptr_t>(child.pidfd)), 0), WAIT_OBJECT_0);
    EXPECT_LT(monotonic_ms() - started, 10000);
    child_process_close(&child);
}

}  // namespace
