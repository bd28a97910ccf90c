/*
 * Exercises loading and saving of the server settings through a registry text file. A typical test
 * writes a file, loads it into the global server_config, and compares the record, the snapshot
 * from current_config() or the file saved from it. Saving releases the lists and their arena, so
 * tests copy list contents first and load again before they go on. The cases cover defaults,
 * refused values, list order, version checks, window position, an exact round trip and a file that
 * cannot be parsed.
 */
#include "core/server_config.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "support/registry_fixture.h"

static const std::string main_key = "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n";

static std::string settings_file(const std::string& values, const std::string& more = "") {
    return "REGEDIT4\n\n" + main_key + values + "\n" + more;
}

// Copies the texts in list order, head first, so the result can still be compared after a save has
// released the nodes.
static std::vector<std::pair<std::string, std::string>> entries(PairList list) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const PairNode* node = list; node; node = node->next) out.emplace_back(node->key, node->value);
    return out;
}

// The pointers lead into the record passed in, so writing through them changes it. Each capacity
// includes the terminator. The fixed order lets two records be compared index by index.
static std::vector<std::pair<char*, size_t>> text_fields(ServerConfig* c) {
    return {{c->FileNotFoundFile, sizeof c->FileNotFoundFile}, {c->UnauthorizedFile, sizeof c->UnauthorizedFile},
            {c->Membername, sizeof c->Membername},             {c->Password, sizeof c->Password},
            {c->DocRoot, sizeof c->DocRoot},                   {c->CGIBin, sizeof c->CGIBin},
            {c->CGIBinSubFolder, sizeof c->CGIBinSubFolder},   {c->ServerName, sizeof c->ServerName},
            {c->LogFilename, sizeof c->LogFilename},           {c->InstallationFolder, sizeof c->InstallationFolder},
            {c->LastRequestDate, sizeof c->LastRequestDate},   {c->BrowserExecutable, sizeof c->BrowserExecutable},
            {c->ServiceHost, sizeof c->ServiceHost},           {c->ServiceDomain, sizeof c->ServiceDomain},
            {c->PublicURLPrefix, sizeof c->PublicURLPrefix}};
}

class SettingsTest : public RegistryFileTest {
protected:
    // The save flag and the link query are global and would otherwise carry over from one test to
    // the next.
    void SetUp() override {
        RegistryFileTest::SetUp();
        settings_save_disabled = false;
        set_link_state_query(nullptr);
    }
};

TEST_F(SettingsTest, EmptyStoreGivesTheDefaults) {
    load_settings(nullptr);
    std::shared_ptr<const ServerConfig> snapshot = current_config();
    // The live record and the published snapshot must agree, so the same checks run on both.
    for (const ServerConfig* c : {static_cast<const ServerConfig*>(&server_config), snapshot.get()}) {
        EXPECT_EQ(c->WSPort, 80u);
        EXPECT_EQ(c->NumWSThreads, 10u);
        EXPECT_EQ(c->WSQueueDepth, 20u);
        EXPECT_EQ(c->StartServerAtStartup, 1u);
        EXPECT_EQ(c->AllowRemoteUsers, 1u);
        EXPECT_EQ(c->AllowDirListings, 1u);
        EXPECT_EQ(c->ViewLevel, 1u);
        EXPECT_EQ(c->LastCheckedMajorVersion, 1u);
        EXPECT_EQ(c->LastCheckedMinorVersion, 5u);
        EXPECT_EQ(c->AskBeforeClosing, 1u);
        EXPECT_EQ(c->CGITimeoutValue, 30u);
        EXPECT_EQ(c->HeaderTimeout, 30u);
        EXPECT_EQ(c->ServicePort, 80u);
        // Everything else is zero or empty: compare with a record holding only those values.
        ServerConfig expected{};
        // Built from zero, so each default that is not zero must be named here. A new setting with
        // such a default makes the byte comparison below fail until it is added.
        expected.WSPort = 80;
        expected.NumWSThreads = 10;
        expected.WSQueueDepth = 20;
        expected.StartServerAtStartup = expected.AllowRemoteUsers = expected.AllowDirListings = 1;
        expected.ViewLevel = expected.LastCheckedMajorVersion = expected.AskBeforeClosing = 1;
        expected.LastCheckedMinorVersion = 5;
        expected.CGITimeoutValue = expected.HeaderTimeout = 30;
        expected.ServicePort = 80;
        expected.SendTimeout = 60;
        expected.LinkRenewMinutes = 60;
        expected.SecurePort = 443;
        std::strcpy(expected.DefaultCharset, "utf-8");
        // Compares the bytes in front of has_window_position, including those behind the
        // terminator of each text there, which must be zero too. The lists are checked by pointer
        // afterwards.
        EXPECT_EQ(std::memcmp(c, &expected, offsetof(ServerConfig, has_window_position)), 0);
        EXPECT_EQ(c->MimeTypes, nullptr);
        EXPECT_EQ(c->Users, nullptr);
        EXPECT_EQ(c->CGIExtensions, nullptr);
        EXPECT_EQ(c->RestrictedURIs, nullptr);
        EXPECT_EQ(c->VirtualFolders, nullptr);
    }
    // Without stored settings there is nothing to be older, so both answers are false.
    EXPECT_FALSE(settings_exist());
    EXPECT_FALSE(settings_older_than_current());
}

TEST_F(SettingsTest, OutOfRangeWrongTypeAndTooLongValuesAreIgnored) {
    // One refused value must not disturb its neighbours. 0x1f is 31, one above the largest queue
    // depth the round trip below uses; 0xe11 is 3601, one second over an hour; 0x78 is 120 and is
    // accepted. The hex(1) form is a text given as bytes, here ABC with its terminator.
    write_file(settings_file(
        "\"NumWSThreads\"=dword:00000000\n"
        "\"WSQueueDepth\"=dword:0000001f\n"
        "\"WSPort\"=\"8080\"\n"
        "\"CGITimeoutValue\"=dword:00000078\n"
        "\"ViewLevel\"=dword:00000003\n"
        "\"LastInfoChecksum\"=dword:ffffffff\n"
        "\"HeaderTimeout\"=dword:00000e11\n"
        "\"LinkRenewMinutes\"=dword:000005a1\n"  // a day and a minute
        "\"AllowDirListings\"=dword:00000000\n"
        "\"DocRoot\"=dword:00000001\n"
        "\"Membername\"=\"abcdefghijklmnopqrstu\"\n"  // 21 characters: no room for the terminator
        "\"ServerName\"=\"Home\"\n"
        "\"Password\"=hex(1):41,42,43,00\n"));
    load_settings(nullptr);
    EXPECT_EQ(server_config.NumWSThreads, 10u);
    EXPECT_EQ(server_config.WSQueueDepth, 20u);
    EXPECT_EQ(server_config.WSPort, 80u);
    EXPECT_EQ(server_config.CGITimeoutValue, 120u);
    EXPECT_EQ(server_config.ViewLevel, 1u);
    EXPECT_EQ(server_config.LastInfoChecksum, 0xFFFFFFFFu);
    EXPECT_EQ(server_config.HeaderTimeout, 30u);
    EXPECT_EQ(server_config.LinkRenewMinutes, 60u);
    EXPECT_EQ(server_config.AllowDirListings, 0u);
    EXPECT_STREQ(server_config.DocRoot, "");
    EXPECT_STREQ(server_config.Membername, "");
    EXPECT_STREQ(server_config.ServerName, "Home");
    EXPECT_STREQ(server_config.Password, "ABC");

    // The upper limits: 0x65 is 101 threads and 0x10000 is port 65536, both one too many. The
    // 20-character member name just fits with its terminator.
    write_file(settings_file("\"NumWSThreads\"=dword:00000065\n\"WSPort\"=dword:00010000\n"
                             "\"Membername\"=\"abcdefghijklmnopqrst\"\n"));
    load_settings(nullptr);
    EXPECT_EQ(server_config.NumWSThreads, 10u);
    EXPECT_EQ(server_config.WSPort, 80u);
    EXPECT_STREQ(server_config.Membername, "abcdefghijklmnopqrst");
}

TEST_F(SettingsTest, ListsLoadReversedAndStopAtAnEntryTooLong) {
    // 99 characters is the longest name or value a list entry may have, so each limit is tried
    // from both sides.
    const std::string name99(99, 'n'), name100(100, 'n'), data99(99, 'd'), data100(100, 'd');
    write_file(settings_file("",
        "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\VirtualFolders]\n"
        "\"/a/\"=\"/srv/a/\"\n\"/b/\"=\"/srv/b/\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\MimeTypes]\n"
        "\"htm\"=\"text/html\"\n\"empty\"=\"\"\n\"number\"=dword:00000001\n"
        "\"" + name99 + "\"=\"" + data99 + "\"\n"
        "\"" + name100 + "\"=\"x/y\"\n"
        "\"gif\"=\"image/gif\"\n\n"
        "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\CGIExtensions]\n"
        "\"pl\"=\"" + data100 + "\"\n\"py\"=\"/usr/bin/python3\"\n"));
    load_settings(nullptr);
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // Loading puts each entry in front of the ones before it, so the last one in the file comes
    // first.
    EXPECT_EQ(entries(server_config.VirtualFolders), (Entries{{"/b/", "/srv/b/"}, {"/a/", "/srv/a/"}}));
    // The empty value and the number are skipped and reading goes on, but the 100-character name
    // ends the list, so gif is not reached.
    EXPECT_EQ(entries(server_config.MimeTypes), (Entries{{name99, data99}, {"htm", "text/html"}}));
    // A value that is too long ends the list as well: pl is refused and py after it is not read.
    EXPECT_EQ(entries(server_config.CGIExtensions), Entries{});
    EXPECT_EQ(entries(current_config()->VirtualFolders), entries(server_config.VirtualFolders));
    // The entries that could not be read are gone from the store after the next save.
    save_settings(nullptr);
    reload();
    load_settings(nullptr);
    // The save wrote the list in its reversed order, so this load turns it back.
    EXPECT_EQ(entries(server_config.MimeTypes), (Entries{{"htm", "text/html"}, {name99, data99}}));
    EXPECT_EQ(read_file().find("gif"), std::string::npos);
    EXPECT_EQ(read_file().find("\"py\""), std::string::npos);
}

TEST_F(SettingsTest, VersionRules) {
    struct Case {
        const char* values;
        bool older;
    };
    // The current version is 1.5, and a part that is missing or unusable counts as 0. MinorVersion
    // 9 alone is therefore 0.9 and older, while 2.0 is not older although its minor number is
    // smaller.
    const Case cases[] = {
        {"\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000004\n", true},
        {"\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000005\n", false},
        {"\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000006\n", false},
        {"\"MajorVersion\"=dword:00000001\n", true},
        {"\"MinorVersion\"=dword:00000009\n", true},
        {"", true},
        {"\"MajorVersion\"=dword:00000002\n\"MinorVersion\"=dword:00000000\n", false},
        {"\"MajorVersion\"=dword:00000065\n", true},  // 101 is out of range: read as 0
        {"\"MajorVersion\"=\"1\"\n\"MinorVersion\"=dword:00000005\n", true},
    };
    for (const Case& c : cases) {
        write_file(settings_file(c.values));
        // Holds for the row without values too: the key alone makes the settings exist.
        EXPECT_TRUE(settings_exist());
        EXPECT_EQ(settings_older_than_current(), c.older) << c.values;
    }
    // Only the parent key is there, which does not count as stored settings.
    write_file("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle]\n\"x\"=\"y\"\n");
    EXPECT_FALSE(settings_exist());
    EXPECT_FALSE(settings_older_than_current());
    // What save_settings writes is the current version.
    load_settings(nullptr);
    save_settings(nullptr);
    EXPECT_TRUE(settings_exist());
    EXPECT_FALSE(settings_older_than_current());
}

TEST_F(SettingsTest, WindowIsMovedOnlyToAPositionOnTheDesktop) {
    struct Case {
        const char* values;
        int left, top;
        bool moved;
    };
    // A position equal to the desktop's size is already outside: 0x780 is 1920 and 0x438 is 1080.
    // If either coordinate lies outside, neither is applied. In the fourth row x is refused when
    // it is read, as if absent, so the window keeps its left of 10 and only its top moves to 200.
    const Case cases[] = {
        {"\"WindowX\"=dword:00000064\n\"WindowY\"=dword:000000c8\n", 100, 200, true},
        {"\"WindowX\"=dword:00000780\n\"WindowY\"=dword:000000c8\n", 10, 20, false},   // x = 1920
        {"\"WindowX\"=dword:00000064\n\"WindowY\"=dword:00000438\n", 10, 20, false},   // y = 1080
        {"\"WindowX\"=dword:00010000\n\"WindowY\"=dword:000000c8\n", 10, 200, true},   // x out of range
        {"", 10, 20, false},
    };
    for (const Case& c : cases) {
        write_file(settings_file(c.values));
        // The window starts at 10, 20 on a desktop of 1920 by 1080; a rejected position must leave
        // those two numbers alone.
        WindowPlacement window{10, 20, 1920, 1080, false};
        load_settings(&window);
        EXPECT_EQ(window.left, c.left) << c.values;
        EXPECT_EQ(window.top, c.top) << c.values;
        EXPECT_EQ(window.moved, c.moved) << c.values;
    }
    WindowPlacement window{33, 44, 1920, 1080, false};
    // The save takes the position from the placement passed in. The load after it gets no window
    // and still has to fill in the record.
    save_settings(&window);
    reload();
    load_settings(nullptr);
    EXPECT_TRUE(server_config.has_window_position);
    EXPECT_EQ(server_config.WindowX, 33u);
    EXPECT_EQ(server_config.WindowY, 44u);
}

// Every text filled to capacity with every byte value but the terminator, numbers away from their
// defaults, and lists with awkward names: what save_settings writes loads back identically.
TEST_F(SettingsTest, SaveAndLoadRoundTripByteForByte) {
    load_settings(nullptr);
    // Treats the numbers at the start of the record as one array. This needs CheckinAtStartup to
    // be the first member and nothing but uint32_t members before FileNotFoundFile; a member of
    // another type between them would break the count.
    uint32_t* numbers = &server_config.CheckinAtStartup;
    const size_t number_count = offsetof(ServerConfig, FileNotFoundFile) / sizeof(uint32_t);
    for (size_t i = 0; i < number_count; ++i) numbers[i] = (i % 2) ? 0 : 1;
    // Settings with a range of their own get values that are valid but not the default. A value
    // outside the range would load as the default and fail the comparison for the wrong reason.
    // Many sit at a limit, such as port 65535, 100 threads and 1440 minutes.
    server_config.WSPort = 65535;
    server_config.NumWSThreads = 100;
    server_config.WSQueueDepth = 30;
    server_config.CGITimeoutValue = 120;
    server_config.ViewLevel = 2;
    server_config.LastCheckedMajorVersion = 1000;
    server_config.LastCheckedMinorVersion = 0;
    server_config.LastInfoChecksum = 0xFFFFFFFF;
    server_config.LastAlertChecksum = 0x80000000;
    server_config.TotalHits = 123456789;
    server_config.PageHits = 42;
    server_config.BytesSent = 0xFFFFFFFE;
    server_config.HeaderTimeout = 3600;
    server_config.SendTimeout = 90;
    server_config.ServicePort = 8080;
    server_config.LinkRenewMinutes = 1440;
    int next = 1;
    // Fills each text up to the last byte, which stays zero from the load. The byte value carries
    // on from one field to the next and goes from 255 back to 1, so no terminator gets in.
    for (auto [field, capacity] : text_fields(&server_config)) {
        for (size_t i = 0; i + 1 < capacity; ++i) {
            field[i] = static_cast<char>(next);
            next = next % 255 + 1;
        }
    }
    // A password hash text holds salt bytes from 32 up; a readable UTF-8 text stays quoted.
    for (int i = 0; i < 13; ++i) server_config.Password[i] = static_cast<char>(200 + i);
    // The loop above filled this field as well, so the shorter hash needs its own terminator.
    server_config.Password[13] = '\0';
    std::strcpy(server_config.ServerName, "Mon serveur \"été\" \\ 日本");
    // The literal is split because a hex escape takes in all hex digits that follow, and the 'a'
    // would become part of it. The value has 13 characters, like a real hash.
    ASSERT_EQ(pair_list_add(&config_arena, &server_config.Users, "anne", "\xe7\xe8" "abcdefghijk"), 1);
    ASSERT_EQ(pair_list_add(&config_arena, &server_config.Users, "b\"o\\b", "xy0123456789a"), 1);
    ASSERT_EQ(pair_list_add(&config_arena, &server_config.RestrictedURIs, "/srv/www/priv\xff/",
                            "\"anne\",\"b\\\"o\\\\b\""), 1);
    ASSERT_EQ(pair_list_add(&config_arena, &server_config.MimeTypes, "htm", "text/html"), 1);
    // A tab in the name and a line break in the value would split the line if they were written as
    // they are.
    ASSERT_EQ(pair_list_add(&config_arena, &server_config.MimeTypes, "tab\tbed", "a\nb"), 1);

    // The copy holds the numbers and texts, but its list pointers lead to nodes that the save
    // releases. The lists are therefore copied into vectors before the save.
    ServerConfig saved = server_config;
    auto users = entries(server_config.Users);
    auto restricted = entries(server_config.RestrictedURIs);
    auto mime = entries(server_config.MimeTypes);
    save_settings(nullptr);
    EXPECT_EQ(server_config.Users, nullptr);  // the lists die with the save
    EXPECT_EQ(config_arena, nullptr);

    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    // The file holds password hashes, so only its owner may read and write it.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const std::string file = read_file();
    EXPECT_NE(file.find("\"ServerName\"=\"Mon serveur \\\"été\\\" \\\\ 日本\"\n"), std::string::npos);
    // The bytes 200 to 212 are c8 to d4. They are not valid UTF-8, so the text is written as bytes
    // with its terminator instead of in quotes.
    EXPECT_NE(file.find("\"Password\"=hex(1):c8,c9,ca,cb,cc,cd,ce,cf,d0,d1,d2,d3,d4,00\n"), std::string::npos);
    EXPECT_NE(file.find("\"WSPort\"=dword:0000ffff\n"), std::string::npos);

    reload();
    load_settings(nullptr);
    // Compares the numbers only. The texts are compared as strings below, because the bytes behind
    // a terminator, such as the old filling behind the server name, are not stored.
    EXPECT_EQ(std::memcmp(&server_config, &saved, offsetof(ServerConfig, FileNotFoundFile)), 0);
    std::vector<std::pair<char*, size_t>> loaded = text_fields(&server_config), original = text_fields(&saved);
    for (size_t i = 0; i < loaded.size(); ++i)
        EXPECT_EQ(std::string(loaded[i].first), std::string(original[i].first)) << "text " << i;
    // Lists come back in the reverse order of the one they were written in.
    auto reversed = [](auto v) { return decltype(v)(v.rbegin(), v.rend()); };
    EXPECT_EQ(entries(server_config.Users), reversed(users));
    EXPECT_EQ(entries(server_config.RestrictedURIs), reversed(restricted));
    EXPECT_EQ(entries(server_config.MimeTypes), reversed(mime));
    // Two more rounds turn the lists back and leave the file as it was.
    save_settings(nullptr);
    reload();
    load_settings(nullptr);
    save_settings(nullptr);
    // The second save wrote the lists reversed and the third wrote them in their first order
    // again, so the file must match the first save byte for byte.
    EXPECT_EQ(read_file(), file);
    EXPECT_TRUE(reports.empty());
}

TEST_F(SettingsTest, SaveRemovesDeletedEntriesAndHonoursTheFlags) {
    write_file(settings_file("\"CheckedInAtExit\"=dword:00000000\n",
                             "[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer\\Users]\n"
                             "\"anne\"=\"aaaaaaaaaaaaa\"\n\"bob\"=\"bbbbbbbbbbbbb\"\n"));
    load_settings(nullptr);
    // The entry goes from memory only; the save has to remove it from the file too instead of
    // merging the list into what is stored.
    pair_list_remove(&server_config.Users, "anne");
    // With the link reported as up, the save must turn the stored 0 into 1.
    set_link_state_query([] { return true; });
    save_settings(nullptr);
    std::string file = read_file();
    EXPECT_EQ(file.find("anne"), std::string::npos);
    EXPECT_NE(file.find("\"bob\"=\"bbbbbbbbbbbbb\""), std::string::npos);
    EXPECT_NE(file.find("\"CheckedInAtExit\"=dword:00000001"), std::string::npos);

    set_link_state_query(nullptr);
    reload();
    load_settings(nullptr);
    EXPECT_EQ(server_config.CheckedInAtExit, 1u);  // already set: stays set
    // Without a query the save keeps the value it finds, 0 as well as 1.
    server_config.CheckedInAtExit = 0;
    save_settings(nullptr);
    EXPECT_NE(read_file().find("\"CheckedInAtExit\"=dword:00000000"), std::string::npos);

    // Loads again because the save emptied the lists. The port then changes in memory only: with
    // the flag set, its hex digits must not turn up in the file.
    load_settings(nullptr);
    server_config.WSPort = 8080;
    settings_save_disabled = true;
    save_settings(nullptr);
    settings_save_disabled = false;
    EXPECT_EQ(read_file().find("0001f90"), std::string::npos);
}

TEST_F(SettingsTest, AnUnreadableFileGivesDefaultsAndIsKept) {
    const std::string damaged = settings_file("\"WSPort\"=dword:00001f90\n\"NumWSThreads\"=dword:zz\n");
    write_file(damaged);
    load_settings(nullptr);
    // 80 and not 8080: a single bad line makes the load refuse the whole file, including the
    // values before it.
    EXPECT_EQ(server_config.WSPort, 80u);
    EXPECT_EQ(current_config()->WSPort, 80u);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("line 5"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("default settings"), std::string::npos) << reports[0];
    // Damaged settings still exist: a start must not take them for a first run.
    EXPECT_TRUE(settings_exist());
    // Neither a save at the end nor one while running writes defaults over the damaged file.
    EXPECT_FALSE(write_settings(nullptr));
    save_settings(nullptr);
    // The damaged file is the only one in the folder, so the refused saves left no temporary or
    // second file behind.
    EXPECT_EQ(files(), std::vector<std::string>{"registry.reg"});
    EXPECT_EQ(read_file(), damaged);
}
