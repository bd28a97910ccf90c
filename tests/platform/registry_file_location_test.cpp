// Where the settings file lives on a freedesktop system, and that it and its folders are private.
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/registry_fixture.h"

using RegistryLocationTest = RegistryFileTest;

TEST_F(RegistryLocationTest, FileLocationAndPermissions) {
    struct Case {
        const char* explicit_path;
        const char* config_home;
        const char* home;
        const char* expected;
    };
    // The cases go from the strongest source to the weakest: AMBRELLE_REGISTRY is taken as the
    // whole path, then XDG_CONFIG_HOME and then HOME each get a folder added. A relative
    // XDG_CONFIG_HOME counts as unset, so "relative" gives the same path as the case above it.
    const Case cases[] = {
        {"/tmp/a/explicit.reg", "/cfg", "/home/u", "/tmp/a/explicit.reg"},
        {nullptr, "/cfg", "/home/u", "/cfg/ambrelle/registry.reg"},
        {nullptr, nullptr, "/home/u", "/home/u/.config/ambrelle/registry.reg"},
        {nullptr, "relative", "/home/u", "/home/u/.config/ambrelle/registry.reg"},
    };
    // An optional keeps "unset" apart from "set to an empty text", so the variables can be put
    // back exactly as they were.
    auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    auto set = [](const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    };
    const auto old_explicit = saved("AMBRELLE_REGISTRY"), old_config = saved("XDG_CONFIG_HOME"), old_home = saved("HOME");
    for (const Case& c : cases) {
        set("AMBRELLE_REGISTRY", c.explicit_path ? std::optional<std::string>(c.explicit_path) : std::nullopt);
        set("XDG_CONFIG_HOME", c.config_home ? std::optional<std::string>(c.config_home) : std::nullopt);
        set("HOME", std::optional<std::string>(c.home));
        // Null drops the path chosen before, so the next lookup works it out from the environment
        // again; without it a case could see the path of the one before.
        registry_set_file_path(nullptr);
        EXPECT_STREQ(registry_file_path(), c.expected);
    }
    set("AMBRELLE_REGISTRY", old_explicit);
    set("XDG_CONFIG_HOME", old_config);
    set("HOME", old_home);

    // Missing folders are made private; the file is the user's alone.
    const std::string nested = folder + "/new/ambrelle/registry.reg";
    registry_set_file_path(nested.c_str());
    RegistryKey* key = registry_create_key(registry_current_user, "Software");
    registry_set_string(key, "Password", "secret hash");
    registry_close_key(key);
    // With an empty mask the system takes no bits away, so the modes checked below must come from
    // the store itself and not from the user's umask.
    umask(0);
    ASSERT_EQ(registry_save(), RegistryStatus::ok);
    umask(022);
    struct stat status;
    ASSERT_EQ(stat(nested.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder + "/new/ambrelle").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
}
