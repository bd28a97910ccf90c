// The manual page the build renders: the usage text and, beyond it, every setting with its meaning,
// the exit status, the signals, the environment, the files and examples.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/server_config.h"
#include "support/e2e.h"

TEST(ManualPage, RendersWithItsSectionsAndEverySetting) {
    std::filesystem::path build = std::filesystem::path(AMBRELLE_BINARY).parent_path();
    ASSERT_TRUE(std::filesystem::exists(build / "ambrelle.1.gz")) << "help2man is missing (scripts/install-deps.sh test)";
    e2e::Site site;
    std::string page = site.folder + "/page.txt", warnings = site.folder + "/warnings.txt";
    std::string command = "zcat '" + (build / "ambrelle.1.gz").string() + "' | groff -man -Tutf8 -P-cbou -ww >'" +
                          page + "' 2>'" + warnings + "'";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << e2e::read_file(warnings);
    EXPECT_EQ(e2e::read_file(warnings), "");
    std::string text = e2e::read_file(page);
    size_t last = 0;
    // In this order, each once.
    for (const char* section : {"\nNAME\n", "\nSYNOPSIS\n", "\nOPTIONS\n", "\nSETTINGS\n", "\nEXIT STATUS\n",
                                "\nSIGNALS\n", "\nENVIRONMENT\n", "\nFILES\n", "\nEXAMPLES\n"}) {
        size_t at = text.find(section);
        EXPECT_NE(at, std::string::npos) << section << text;
        EXPECT_EQ(at, text.rfind(section)) << section;
        if (at == std::string::npos) continue;
        EXPECT_GT(at, last) << section;
        last = at;
    }
    for (const char* expected : {"ambrelle DIR [--port N]", "--reset-settings", "SIGUSR1", "AMBRELLE_REGISTRY",
                                 "WSPort (number, 1 to 65535, default 80)", "TCP port of the web server",
                                 "ListenAddress (text of at most 63 bytes)"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // Every setting of the table, as the settings file and --set name it.
    ServerConfig config{};
    SettingField field{};
    for (size_t i = 0; setting_field_at(&config, i, &field); ++i)
        EXPECT_NE(text.find(std::string("\n       ") + field.name + " ("), std::string::npos) << field.name;
}
