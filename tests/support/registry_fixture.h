// A settings store in a fresh temporary folder for one test, and small file helpers around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_tree.h"
#include "platform/registry_store.h"

class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char made[4096];
        ASSERT_TRUE(make_private_temporary_folder("ambrelle-registry-", made, sizeof made));
        folder = made;
        folder.pop_back();  // its final "/"
        path = folder + "/registry.reg";
        registry_set_file_path(path.c_str());
        reports.clear();
        registry_set_report_hook([](const char* text) { reports.emplace_back(text); });
    }
    void TearDown() override {
        registry_set_report_hook(nullptr);
        registry_set_file_path(path.c_str());  // forget the tree before the folder goes
        std::filesystem::remove_all(folder);
    }
    // Writes the file and makes the store read it again on next use.
    void write_file(const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
        reload();
    }
    void reload() { registry_set_file_path(path.c_str()); }
    std::string read_file(const std::string& name = "registry.reg") const {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    }

    std::string folder;
    std::string path;
    static inline std::vector<std::string> reports;
};
