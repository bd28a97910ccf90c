// Settings added after settings files were first written: new files get today's defaults, files
// written before keep the behaviour they had.
#include <gtest/gtest.h>

#include <string>

#include "core/server_config.h"
#include "support/registry_fixture.h"

namespace {

// Ends just after the key's header line, so a test can append value lines straight to it.
const std::string main_key = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n";

class AddedSettings : public RegistryFileTest {
protected:
    // The base fixture is set up first; clearing the flag afterwards lets save_settings write the
    // file that these tests read back.
    void SetUp() override {
        RegistryFileTest::SetUp();
        settings_save_disabled = false;
    }
};

// Nothing is written before the first load, so the live record and the current_config() snapshot
// must both hold the new defaults. The save has to store them explicitly, since a file that lacks
// them loads the old behaviour.
TEST_F(AddedSettings, NewFilesHideDotFilesAndNameUtf8AndKeepThatWhenSaved) {
    load_settings(nullptr);
    EXPECT_EQ(server_config.ServeHiddenFiles, 0u);
    EXPECT_STREQ(server_config.DefaultCharset, "utf-8");
    EXPECT_EQ(current_config()->ServeHiddenFiles, 0u);
    EXPECT_STREQ(current_config()->DefaultCharset, "utf-8");
    save_settings(nullptr);
    std::string saved = read_file();
    EXPECT_NE(saved.find("\"ServeHiddenFiles\"=dword:00000000\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"DefaultCharset\"=\"utf-8\"\n"), std::string::npos) << saved;
    reload();
    load_settings(nullptr);
    EXPECT_EQ(server_config.ServeHiddenFiles, 0u);
    EXPECT_STREQ(server_config.DefaultCharset, "utf-8");
}

TEST_F(AddedSettings, FilesWrittenBeforeKeepServingDotFilesWithoutCharset) {
    // One known value makes this a file written before: 0x1f90 gives port 8080, while the two
    // absent settings load as 1 and an empty charset.
    write_file(main_key + "\"WSPort\"=dword:00001f90\n");
    load_settings(nullptr);
    EXPECT_EQ(server_config.WSPort, 8080u);
    EXPECT_EQ(server_config.ServeHiddenFiles, 1u);
    EXPECT_STREQ(server_config.DefaultCharset, "");
    // Once saved, the file says so itself and reads the same again.
    save_settings(nullptr);
    reload();
    load_settings(nullptr);
    EXPECT_EQ(server_config.ServeHiddenFiles, 1u);
    EXPECT_STREQ(server_config.DefaultCharset, "");
}

// A value that is present but unusable falls back to the default of a new file, not to what its
// absence means: ServeHiddenFiles stored as 2 loads as 0, but left out of an existing file it
// loads as 1.
TEST_F(AddedSettings, StoredValuesWinAndUnusableOnesGetTheDefault) {
    struct Case {
        std::string values;
        uint32_t hidden;
        const char* charset;
    } cases[] = {
        {"\"ServeHiddenFiles\"=dword:00000001\n\"DefaultCharset\"=\"iso-8859-1\"\n", 1, "iso-8859-1"},
        {"\"ServeHiddenFiles\"=dword:00000000\n\"DefaultCharset\"=\"\"\n", 0, ""},
        // Present but unusable: out of range, of another type, too long for its field.
        {"\"ServeHiddenFiles\"=dword:00000002\n\"DefaultCharset\"=dword:00000001\n", 0, "utf-8"},
        {"\"ServeHiddenFiles\"=\"1\"\n\"DefaultCharset\"=\"" + std::string(41, 'x') + "\"\n", 0, "utf-8"},
    };
    for (const Case& c : cases) {
        write_file(main_key + c.values);
        load_settings(nullptr);
        EXPECT_EQ(server_config.ServeHiddenFiles, c.hidden) << c.values;
        EXPECT_STREQ(server_config.DefaultCharset, c.charset) << c.values;
    }
}

}  // namespace
