// A process killed outright while it saves its settings must leave the file whole: the old
// content or the new one, never a mix and never a cut-off file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "platform/registry_store.h"
#include "support/temp_folder.h"

namespace {

const char* const key_path = "Software\\Ambrelle\\WebServer";

// Large enough that a save takes a while, and different for every generation.
std::string payload_for(uint32_t generation) {
    std::string text(150000, 'a');
    for (size_t i = 0; i < text.size(); i += 97) text[i] = char('a' + (generation + i) % 26);
    return text;
}

[[noreturn]] void save_forever(const std::string& path) {
    registry_set_file_path(path.c_str());
    registry_set_report_hook([](const char*) {});
    for (uint32_t generation = 1;; ++generation) {
        RegistryKey* key = registry_create_key(registry_current_user, key_path);
        registry_set_string(key, "Payload", payload_for(generation).c_str());
        registry_set_dword(key, "Generation", generation);
        registry_close_key(key);
        registry_save();
    }
}

TEST(RegistryCrash, KillDuringSaveLeavesTheOldOrTheNewFileWhole) {
    TempFolder temp{"ambrelle-crash"};
    const std::string& folder = temp.path();
    const std::string path = folder + "/registry.reg";
    std::mt19937 random(12345);
    int saw_file = 0;
    for (int round = 0; round < 25; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) save_forever(path);
        // The first whole save may take long on a busy machine (it syncs to disk): the kills are
        // aimed at the saves after it, so that every round has a file to judge.
        for (int waited = 0; waited < 20000 && !std::filesystem::exists(path); ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 40000));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);

        if (!std::filesystem::exists(path)) continue;  // killed before the first rename
        ++saw_file;
        registry_set_report_hook([](const char* text) { ADD_FAILURE() << text; });
        registry_set_file_path(path.c_str());
        RegistryKey* key = registry_open_key(registry_current_user, key_path);
        ASSERT_NE(key, nullptr) << "round " << round;
        uint32_t generation = 0;
        EXPECT_EQ(registry_query_dword(key, "Generation", &generation), RegistryStatus::ok);
        std::string payload(200000, '\0');
        ASSERT_EQ(registry_query_string(key, "Payload", payload.data(), payload.size()), RegistryStatus::ok);
        payload.resize(strlen(payload.c_str()));
        EXPECT_EQ(payload, payload_for(generation)) << "round " << round << ", generation " << generation;
        registry_close_key(key);
        registry_set_report_hook(nullptr);
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            EXPECT_EQ(entry.path().filename().string().find(".corrupt-"), std::string::npos)
                << "the file was set aside as unreadable: " << entry.path();
    }
    EXPECT_GT(saw_file, 10);
    registry_set_file_path(nullptr);
}

}  // namespace
