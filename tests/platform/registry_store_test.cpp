/*
 * Exercises the settings store in memory, through its text file and against files it must refuse.
 * The tests put a file in place by hand or with registry_save, let the store load it, and compare
 * values, raw bytes and the reports gathered by the fixture. Loading happens at the first use of
 * the store, so a report or a damage verdict appears only after some call has touched it. Once a
 * load has found damage, the store still works in memory, but saves fail until
 * registry_reset_damaged has moved the file aside.
 */
#include "platform/registry_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/registry_fixture.h"

class RegistryStoreTest : public RegistryFileTest {
protected:
    RegistryKey* create(const char* path) { return registry_create_key(registry_current_user, path); }
    // Every status but ok becomes "<missing>", so a value of the wrong type or one too long for
    // the buffer looks the same as an absent one, and a failed query never reads the unset buffer.
    std::string query_string(RegistryKey* key, const char* name) {
        char buffer[1024];
        RegistryStatus status = registry_query_string(key, name, buffer, sizeof buffer);
        return status == RegistryStatus::ok ? std::string(buffer) : "<missing>";
    }
};

TEST_F(RegistryStoreTest, TypedValuesInOrderWithNamesIgnoringCase) {
    EXPECT_EQ(registry_open_key(registry_current_user, "Software\\Test"), nullptr);
    RegistryKey* key = create("Software\\Test");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(registry_set_dword(key, "Port", 8080), RegistryStatus::ok);
    EXPECT_EQ(registry_set_string(key, "Root", "/srv/www/"), RegistryStatus::ok);
    EXPECT_EQ(registry_set_string(key, "Name", "x"), RegistryStatus::ok);
    EXPECT_EQ(registry_set_dword(key, "PORT", 81), RegistryStatus::ok);  // same value, same place

    uint32_t number = 7;
    // Nine letters and a terminator fill the buffer exactly, as "/srv/www/" does later. The text
    // is also a marker: it must still be there after the queries that fail.
    char text[10] = "unchanged";
    EXPECT_EQ(registry_query_dword(key, "port", &number), RegistryStatus::ok);
    EXPECT_EQ(number, 81u);
    EXPECT_EQ(registry_query_dword(key, "Root", &number), RegistryStatus::wrong_type);
    EXPECT_EQ(registry_query_string(key, "Port", text, sizeof text), RegistryStatus::wrong_type);
    EXPECT_EQ(registry_query_dword(key, "Nothing", &number), RegistryStatus::not_found);
    // "/srv/www/" needs 10 bytes with its terminator.
    EXPECT_EQ(registry_query_string(key, "Root", text, 9), RegistryStatus::more_data);
    EXPECT_STREQ(text, "unchanged");
    EXPECT_EQ(registry_query_string(key, "root", text, 10), RegistryStatus::ok);
    EXPECT_STREQ(text, "/srv/www/");

    std::vector<std::string> names;
    char name[100];
    char data[100];
    uint32_t type = 0;
    for (size_t i = 0;; ++i) {
        // The size goes in as the room in the buffer and comes back as the length of the value, so
        // it must be set again for each call.
        size_t size = sizeof data;
        if (registry_enum_value(key, i, name, sizeof name, &type, data, &size) != RegistryStatus::ok) break;
        names.push_back(std::string(name) + ":" + std::to_string(type) + ":" + std::to_string(size));
    }
    // Each entry reads name:type:size. Setting "PORT" changed the number but kept the first place
    // and the first spelling. String sizes count the terminator, so "/srv/www/" gives 10 and "x"
    // gives 2.
    EXPECT_EQ(names, (std::vector<std::string>{"Port:4:4", "Root:1:10", "Name:1:2"}));
    size_t small = 9;
    EXPECT_EQ(registry_enum_value(key, 1, name, sizeof name, &type, data, &small), RegistryStatus::more_data);
    small = sizeof data;
    // The data would fit this time, but "Root" needs five bytes with its terminator and the name
    // buffer is said to have four.
    EXPECT_EQ(registry_enum_value(key, 1, name, 4, &type, data, &small), RegistryStatus::more_data);

    EXPECT_EQ(registry_delete_value(key, "ROOT"), RegistryStatus::ok);
    EXPECT_EQ(registry_delete_value(key, "Root"), RegistryStatus::not_found);
    size_t size = sizeof data;
    // Indexes close up after a deletion: Name moves from 2 to 1.
    ASSERT_EQ(registry_enum_value(key, 1, name, sizeof name, &type, data, &size), RegistryStatus::ok);
    EXPECT_STREQ(name, "Name");

    // Subkeys: deleting one that still has subkeys is refused; an open handle to a deleted key fails.
    RegistryKey* child = registry_open_subkey(key, "A\\B", true);
    ASSERT_NE(child, nullptr);
    // Opening "A\B" with the create flag made A on the way, and A is the only direct subkey; B is
    // listed under A, not here.
    EXPECT_EQ(registry_enum_subkey(key, 0, name, sizeof name), RegistryStatus::ok);
    EXPECT_STREQ(name, "A");
    EXPECT_EQ(registry_delete_subkey(key, "a"), RegistryStatus::failed);
    RegistryKey* a = registry_open_subkey(key, "a", false);
    EXPECT_EQ(registry_delete_subkey(a, "B"), RegistryStatus::ok);
    EXPECT_EQ(registry_set_dword(child, "x", 1), RegistryStatus::failed);
    EXPECT_EQ(registry_open_subkey(child, "C", true), nullptr);  // a deleted key is not brought back
    // With B gone A has no subkeys left and can be deleted, even though the handle to it is still
    // open.
    EXPECT_EQ(registry_delete_subkey(key, "A"), RegistryStatus::ok);
    EXPECT_EQ(registry_enum_subkey(key, 0, name, sizeof name), RegistryStatus::not_found);
    registry_close_key(child);
    registry_close_key(a);
    registry_close_key(key);
    // Null is the answer to a path with an empty part between two backslashes, and to a line break
    // in a key name. Value names are freer: the next test stores one with a line break.
    EXPECT_EQ(registry_create_key(registry_current_user, "Software\\\\Test"), nullptr);
    EXPECT_EQ(registry_create_key(registry_current_user, "Soft\nware"), nullptr);
}

// Every byte value a text can hold, readable or not, and names with awkward bytes, survive the file.
TEST_F(RegistryStoreTest, EveryByteSurvivesSaveAndLoad) {
    RegistryKey* key = create("Software\\Bytes");
    std::vector<std::string> texts;
    // Byte b ends up in text number b - 1, which the checks on the file rely on: t9 holds the line
    // feed (10) and t33 the double quote (34). Zero is left out because these texts are passed as
    // C strings and would end there.
    for (int b = 1; b < 256; ++b) texts.push_back(std::string("<") + static_cast<char>(b) + ">");
    texts.push_back("plain");
    texts.push_back("caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80");  // valid UTF-8 stays readable
    texts.push_back("\xc0\xaf");                                   // an overlong form does not
    texts.push_back("\xed\xa0\x80");                               // nor a surrogate
    texts.push_back("");
    for (size_t i = 0; i < texts.size(); ++i)
        registry_set_string(key, ("t" + std::to_string(i)).c_str(), texts[i].c_str());
    const std::vector<std::string> names = {"quote\"back\\slash", "tab\there", "line\nbreak", "\xff\xfe",
                                            "\xc3\xa9t\xc3\xa9", "semi;colon=equals]"};
    for (const std::string& name : names) registry_set_dword(key, name.c_str(), 5);
    const char raw[] = {'a', '\0', 'b', '\0'};
    // These four go in with an explicit length, because a C string could not carry them: a NUL in
    // the middle, raw bytes, a type without a setter of its own, and a dword of two bytes instead
    // of four.
    registry_set_value(key, "with nul", registry_type_string, raw, sizeof raw);
    registry_set_value(key, "binary", registry_type_binary, "\x00\xff\x10", 3);
    registry_set_value(key, "other", 7, "x\0y\0\0", 5);
    registry_set_value(key, "short dword", registry_type_dword, "\x01\x02", 2);
    registry_close_key(key);
    ASSERT_EQ(registry_save(), RegistryStatus::ok);
    const std::string file = read_file();
    EXPECT_NE(file.find("\"t256\"=\"caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80\"\n"), std::string::npos);
    EXPECT_NE(file.find("\"t33\"=\"<\\\">\"\n"), std::string::npos);
    // A line feed would break a quoted line, so this text is written as hex with type 1: "<" is
    // 3c, the line feed 0a, ">" 3e, and 00 the terminator. The binary value below has plain "hex:"
    // without a type number.
    EXPECT_NE(file.find("\"t9\"=hex(1):3c,0a,3e,00\n"), std::string::npos);
    EXPECT_NE(file.find("\"binary\"=hex:00,ff,10\n"), std::string::npos);
    EXPECT_NE(file.find("\"line\\x0abreak\"=dword:00000005\n"), std::string::npos);

    reload();
    key = registry_open_key(registry_current_user, "Software\\Bytes");
    ASSERT_NE(key, nullptr);
    for (size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(query_string(key, ("t" + std::to_string(i)).c_str()), texts[i]) << i;
    for (const std::string& name : names) {
        uint32_t number = 0;
        EXPECT_EQ(registry_query_dword(key, name.c_str(), &number), RegistryStatus::ok) << name;
        EXPECT_EQ(number, 5u);
    }
    // Builds the result from pointer and size, so that NUL bytes inside the data are compared too.
    auto value_at = [&](size_t index) {
        char name[100], data[100];
        size_t size = sizeof data;
        uint32_t type = 0;
        EXPECT_EQ(registry_enum_value(key, index, name, sizeof name, &type, data, &size), RegistryStatus::ok);
        return std::to_string(type) + ":" + std::string(data, size);
    };
    // Values come back in the order they were set: 260 texts, then 6 names, so "with nul" is at
    // index 266 and the other three follow it.
    size_t first_raw = texts.size() + names.size();
    // The length is given because the string would otherwise end at the first NUL.
    EXPECT_EQ(value_at(first_raw), std::string("1:a\0b\0", 6));
    EXPECT_EQ(value_at(first_raw + 1), std::string("3:\0\xff\x10", 5));
    EXPECT_EQ(value_at(first_raw + 2), std::string("7:x\0y\0\0", 7));
    // The short dword keeps its two bytes; it is not padded to four on the way through the file.
    EXPECT_EQ(value_at(first_raw + 3), std::string("4:\x01\x02", 4));
    registry_close_key(key);
    ASSERT_EQ(registry_save(), RegistryStatus::ok);
    // Saving what was just loaded must give the same bytes, so neither the order nor the chosen
    // notation may drift from one save to the next.
    EXPECT_EQ(read_file(), file);
    EXPECT_TRUE(reports.empty());
}

TEST_F(RegistryStoreTest, ReadsHandWrittenFiles) {
    // A mix of things the store does not have to write itself but must accept: a byte order mark,
    // CRLF line ends, a comment, spaces around "=", a hex list continued after a backslash, and
    // the same key opened twice in different case.
    write_file(
        "\xEF\xBB\xBFREGEDIT4\r\n\r\n"
        "; a comment\r\n"
        "[HKEY_LOCAL_MACHINE\\Software\\Uninstall\\Ambrelle]\r\n"
        "\"DisplayName\" = \"Ambrelle\"\r\n"
        "@=\"default\"\r\n"
        "\"Bytes\"=hex:01,02,\\\r\n"
        "  03,04\r\n"
        "\"Text\"=hex(1):41,42,00\r\n"
        "\r\n"
        "[HKEY_LOCAL_MACHINE\\software\\uninstall\\AMBRELLE]\r\n"
        "\"displayname\"=\"Again\"\r\n"
        "\"Short\"=dword:1\r\n");
    RegistryKey* key = registry_open_key(registry_local_machine, "Software\\Uninstall\\Ambrelle");
    ASSERT_NE(key, nullptr);
    // The second section adds to the first instead of replacing it: its "displayname" overwrites
    // the earlier value, while "default" and "Text" stay.
    EXPECT_EQ(query_string(key, "DisplayName"), "Again");
    // "@" in the file stands for the value with the empty name.
    EXPECT_EQ(query_string(key, ""), "default");
    EXPECT_EQ(query_string(key, "Text"), "AB");
    uint32_t number = 0;
    EXPECT_EQ(registry_query_dword(key, "Short", &number), RegistryStatus::ok);
    EXPECT_EQ(number, 1u);
    char name[100], data[100];
    size_t size = sizeof data;
    uint32_t type = 0;
    // Index 2 is "Bytes", after DisplayName and the default value; the repeated DisplayName took
    // no new place. The four bytes show that the continued line was joined.
    ASSERT_EQ(registry_enum_value(key, 2, name, sizeof name, &type, data, &size), RegistryStatus::ok);
    EXPECT_EQ(std::string(data, size), "\x01\x02\x03\x04");
    // The two roots are separate trees, so the same path under the other one does not exist.
    EXPECT_EQ(registry_open_key(registry_current_user, "Software\\Uninstall\\Ambrelle"), nullptr);
    registry_close_key(key);
    EXPECT_TRUE(reports.empty());
}

TEST_F(RegistryStoreTest, UnreadableFilesStayUntilTheUserResetsThem) {
    // One bad line condemns the whole file. Many of these start with a sound header and key, and
    // still "Software" must not be found afterwards. An empty file counts as broken as well, and
    // so do nine digits in a dword, which do not fit 32 bits, and single hex digits such as "1,2".
    const char* broken[] = {
        "not a settings file",
        "",
        "REGEDIT4\n\"a\"=\"value before any key\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\\\Software]\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=dword:\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"not closed\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"bad \\q escape\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=\"x\" trailing\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=hex:1,2\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"=hex(zz):01\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n\"a\"\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\nloose words\n",
    };
    for (const char* text : broken) {
        write_file(text);
        reports.clear();
        // The first use reads the file: the store starts empty, and the file stays as it was.
        EXPECT_EQ(registry_open_key(registry_current_user, "Software"), nullptr) << text;
        // One load gives one report, which has to name the file and the option that resets it.
        ASSERT_EQ(reports.size(), 1u) << text;
        EXPECT_NE(reports[0].find(path), std::string::npos);
        EXPECT_NE(reports[0].find("--reset-settings"), std::string::npos) << reports[0];
        EXPECT_EQ(files(), std::vector<std::string>{"registry.reg"}) << text;
        // Defaults saved over it would open what it protected: no save writes it, now or at the
        // next load.
        RegistryKey* key = registry_create_key(registry_current_user, "Software");
        // The change is accepted in memory; only writing it to disk is refused.
        registry_set_dword(key, "Fresh", 1);
        registry_close_key(key);
        EXPECT_EQ(registry_save(), RegistryStatus::failed);
        EXPECT_EQ(read_file(), text);
        reload();
        // After the reload this call is the first use, so it has to load the file to answer. Null
        // and 0 are for a caller who wants the verdict without the reason.
        EXPECT_TRUE(registry_load_damaged(nullptr, 0)) << text;
        EXPECT_EQ(registry_save(), RegistryStatus::failed);
        EXPECT_EQ(read_file(), text);

        // The user's word to start afresh keeps the file aside and lets saves write again.
        char kept[600] = "";
        ASSERT_TRUE(registry_reset_damaged(kept, sizeof kept));
        std::string kept_name = std::filesystem::path(kept).filename().string();
        // Finding the text at position 0 makes this a test of the prefix; what follows ".corrupt-"
        // is left open.
        EXPECT_EQ(kept_name.rfind("registry.reg.corrupt-", 0), 0u) << kept;
        EXPECT_EQ(read_file(kept_name), text);
        EXPECT_FALSE(registry_load_damaged(nullptr, 0));
        key = registry_create_key(registry_current_user, "Software");
        registry_set_dword(key, "Fresh", 1);
        registry_close_key(key);
        EXPECT_EQ(registry_save(), RegistryStatus::ok);
        EXPECT_EQ(read_file(kept_name), text);
        // The next round expects registry.reg to be the only file in the folder.
        std::filesystem::remove(folder + "/" + kept_name);
    }

    // Two resets of broken files within the same second keep two names; a whole file is kept as
    // ".old-".
    for (const char* text : {"broken one", "broken two"}) {
        write_file(text);
        // Nothing has used the store since the file was written, so the reset itself must find out
        // whether the file is broken or whole.
        ASSERT_TRUE(registry_reset_damaged(nullptr, 0));
    }
    write_file("REGEDIT4\n");
    char kept_whole[600] = "";
    ASSERT_TRUE(registry_reset_damaged(kept_whole, sizeof kept_whole));
    EXPECT_NE(std::strstr(kept_whole, "registry.reg.old-"), nullptr) << kept_whole;
    std::vector<std::string> kept;
    for (const std::string& name : files())
        if (name != "registry.reg") kept.push_back(read_file(name));
    // Sorting by content makes the comparison independent of the file names. Three texts mean that
    // no kept file replaced another.
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"REGEDIT4\n", "broken one", "broken two"}));
}

// What the start-up is told: a file we saved that lost its end, holds a NUL byte or is far too large
// is damage; the whole file, and one without our marks (written by hand), are not.
TEST_F(RegistryStoreTest, CutAndOversizedFilesAreDamageAndHandWrittenOnesAreNot) {
    RegistryKey* key = create("Software\\Test");
    registry_set_string(key, "User", "anna");
    registry_close_key(key);
    key = create("Software\\Test\\Users");
    registry_set_string(key, "anna", "hash");
    registry_close_key(key);
    ASSERT_EQ(registry_save(), RegistryStatus::ok);
    const std::string whole = read_file();
    // Cutting just before the last key header leaves only complete lines, so the syntax alone
    // gives nothing away. The file written by hand below is just as well formed, but has no marks
    // to contradict it.
    const std::string cut = whole.substr(0, whole.rfind("[HKEY"));  // ends at a line boundary
    std::string with_nul = whole;
    with_nul[with_nul.size() / 2] = '\0';
    // 17 MiB of semicolons form a single comment line, which is valid syntax, so only the size can
    // be the reason for refusing it.
    const std::string huge = "REGEDIT4\n" + std::string(17u << 20, ';');
    const std::string by_hand = "REGEDIT4\n[HKEY_CURRENT_USER\\Software\\Test]\n\"User\"=\"anna\"\n";
    struct Case {
        const std::string* text;
        bool damaged;
        const char* why;
    };
    const Case cases[] = {
        {&whole, false, nullptr},
        {&cut, true, "cut short"},
        {&with_nul, true, "NUL byte"},
        {&huge, true, "larger than 16 MiB"},
        {&by_hand, false, nullptr},
    };
    for (const Case& c : cases) {
        for (const std::string& name : files())
            if (name != "registry.reg") std::filesystem::remove(folder + "/" + name);
        write_file(*c.text);
        char text[600] = "";
        EXPECT_EQ(registry_load_damaged(text, sizeof text), c.damaged) << text;
        if (c.damaged) {
            EXPECT_NE(std::strstr(text, c.why), nullptr) << text;
            // The cut file still holds this key in full, but nothing of a damaged file is taken
            // over.
            EXPECT_EQ(registry_open_key(registry_current_user, "Software\\Test"), nullptr);
        } else {
            RegistryKey* test = registry_open_key(registry_current_user, "Software\\Test");
            EXPECT_EQ(query_string(test, "User"), "anna");
            registry_close_key(test);
        }
    }
}

// The desktop shows reports in a message box whose message loop may use the store again.
TEST_F(RegistryStoreTest, TheReportHookMayUseTheStore) {
    write_file("broken");
    // Static, because the hook is a lambda without captures and could not reach an ordinary local.
    // It starts as true, so finding false at the end proves that the hook ran and saw no key.
    static bool key_seen;
    key_seen = true;
    registry_set_report_hook([](const char*) {
        // This runs inside the load started by the open call below. It must neither block nor
        // start the load again, and it sees the store already empty.
        RegistryKey* key = registry_open_key(registry_current_user, "Software");
        key_seen = key != nullptr;
        registry_close_key(key);
    });
    EXPECT_EQ(registry_open_key(registry_current_user, "Software"), nullptr);
    EXPECT_FALSE(key_seen);
}

TEST_F(RegistryStoreTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    // A folder where the file should be cannot be read (nor moved aside as a file would be).
    std::filesystem::create_directory(path);
    // A folder with something in it cannot be removed like an empty one, and the inner folder is
    // what the last check looks for.
    std::filesystem::create_directory(path + "/inside");
    reload();
    RegistryKey* key = registry_create_key(registry_current_user, "Software");
    registry_set_dword(key, "x", 1);
    registry_close_key(key);
    // The failed read must be remembered up to here: the new value exists in memory, but the save
    // has to fail instead of clearing the way for it.
    EXPECT_EQ(registry_save(), RegistryStatus::failed);
    EXPECT_GE(reports.size(), 2u);
    EXPECT_TRUE(std::filesystem::is_directory(path + "/inside"));
}
