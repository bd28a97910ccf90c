// A user of their own for each installer test: HOME, the XDG folders and the settings file in a
// fresh temporary folder, the headless backend, and empty settings and choices.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/server_config.h"
#include "installer/install_choices.h"
#include "platform/registry_store.h"
#include "support/temp_folder.h"
#include "ui/headless_backend.h"

class InstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        home = root + "/home";
        std::filesystem::create_directories(home + "/Desktop");
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("TMPDIR", root.c_str(), 1);
        registry_path = home + "/.config/ambrelle/registry.reg";
        registry_set_file_path(registry_path.c_str());
        use_headless_backend();
        become_ui_thread();
        install_choices = InstallChoices{};
        settings_save_disabled = false;
        load_settings(nullptr);
    }
    void TearDown() override {
        registry_set_file_path(registry_path.c_str());
    }
    static std::string read_text(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void write_text(const std::string& path, const std::string& text) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // TMPDIR points into this folder during the test: the next test's is made beside it all the same.
    TempFolder temp{"ambrelle-installer"};
    std::string root = temp.path();
    std::string home, registry_path;
};
