// A user of their own for each installer test: HOME, the XDG folders and the settings file in a
// fresh temporary folder, the headless backend, and empty settings and choices.
#pragma once

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/server_config.h"
#include "installer/install_choices.h"
#include "platform/port_probe.h"
#include "platform/registry_store.h"
#include "shell/port_check.h"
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
        hold_stand_in_port();
        set_local_port_probe([](int, long timeout_us) { return probe_local_port(stand_in_port, timeout_us); });
    }
    void TearDown() override {
        registry_set_file_path(registry_path.c_str());
        set_local_port_probe(nullptr);
        if (stand_in_socket >= 0) close(stand_in_socket);
        stand_in_socket = -1;
    }
    // The wizard's port check looks at this port of the test's own, whatever port it is asked
    // about: bound and not listening, it refuses at once as a free port does, and listen() on
    // stand_in_socket makes it a port another program answers on.
    void hold_stand_in_port() {
        stand_in_socket = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(stand_in_socket, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ASSERT_EQ(bind(stand_in_socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(getsockname(stand_in_socket, reinterpret_cast<sockaddr*>(&address), &length), 0);
        stand_in_port = ntohs(address.sin_port);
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
    int stand_in_socket = -1;
    static inline int stand_in_port = 0;
};
