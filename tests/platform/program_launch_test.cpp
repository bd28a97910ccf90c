// Programs we start get no blocked signal and the default actions, whatever the program itself
// blocks and ignores (a browser or editor that ignores SIGTERM would outlive every session).
#include "platform/program_launch.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/shutdown_signals.h"
#include "support/temp_folder.h"

TEST(ProgramLaunch, ChildrenStartWithAnEmptyMaskAndDefaultActions) {
    TempFolder folder{"ambrelle-launch"};
    std::string out = folder / "status";
    // What the program does at its start: block the watched signals, ignore SIGUSR2 and SIGALRM.
    std::thread([&] {
        ASSERT_TRUE(block_shutdown_signals());
        signal(SIGPIPE, SIG_IGN);
        std::string script = "grep -E '^Sig(Blk|Ign):' /proc/self/status > '" + out + ".tmp' && mv '" + out + ".tmp' '" +
                             out + "'";
        const char* arguments[] = {"-c", script.c_str(), nullptr};
        EXPECT_TRUE(launch_program("/bin/sh", arguments));
    }).join();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(text.str().c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2) << text.str();
    EXPECT_EQ(blocked, 0u) << text.str();
    // Signals 32 and 33 belong to the C library, whose spawn leaves them ignored in every child; no
    // program handles them.
    EXPECT_EQ(ignored & ~(3ull << 31), 0u) << text.str();
    signal(SIGUSR2, SIG_DFL);
    signal(SIGALRM, SIG_DFL);
}
