// The settings store on the real registry (Wine's, under test): what the program saves is in the
// registry with the registry's own types, what another program changes there is read, and what the
// store deletes goes from the registry too.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/registry_store.h"
#include "platform/win32/system_registry.h"

namespace {

std::wstring query(const wchar_t* name, DWORD* type) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Ambrelle\\WebServer", 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<no key>";
    wchar_t data[256] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    LONG result = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return L"<missing>";
    std::wstring text(data, size / sizeof(wchar_t));
    if (*type == REG_SZ && !text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

class SystemRegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ambrelle");
        registry_set_file_path(system_registry_name);
    }
    void TearDown() override {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ambrelle");
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Ambrelle");
        registry_set_file_path(nullptr);
    }
};

TEST_F(SystemRegistryTest, IsTheDefaultWithoutASettingsFile) {
    registry_set_file_path(nullptr);
    // AMBRELLE_REGISTRY is not set for the test program, and no ambrelle.reg stands beside it.
    EXPECT_STREQ(registry_file_path(), system_registry_name);
}

TEST_F(SystemRegistryTest, SavesWithTheRegistrysTypesAndReadsItBack) {
    RegistryKey* key = registry_create_key(registry_current_user, "Software\\Ambrelle\\WebServer");
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(registry_set_dword(key, "WSPort", 8080), RegistryStatus::ok);
    EXPECT_EQ(registry_set_string(key, "DocRoot", "C:/Sites/Häuser/"), RegistryStatus::ok);
    const char hash[] = "$1$\xff\x01salt$";  // bytes that are not text
    EXPECT_EQ(registry_set_string(key, "Password", hash), RegistryStatus::ok);
    EXPECT_EQ(registry_set_string(key, "Gone", "soon"), RegistryStatus::ok);
    registry_close_key(key);
    ASSERT_EQ(registry_save(), RegistryStatus::ok);

    DWORD type = 0;
    std::wstring port = query(L"WSPort", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(port.size(), 2u);  // four bytes
    EXPECT_EQ(query(L"DocRoot", &type), L"C:/Sites/H\u00e4user/");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    query(L"Password", &type);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));

    // Another program changes a value; the store reads the registry anew.
    HKEY raw;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Ambrelle\\WebServer", 0, KEY_WRITE, &raw), ERROR_SUCCESS);
    DWORD other = 81;
    RegSetValueExW(raw, L"WSPort", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&other), sizeof other);
    RegCloseKey(raw);
    registry_set_file_path(system_registry_name);
    key = registry_open_key(registry_current_user, "Software\\Ambrelle\\WebServer");
    ASSERT_NE(key, nullptr);
    uint32_t value = 0;
    EXPECT_EQ(registry_query_dword(key, "wsport", &value), RegistryStatus::ok);
    EXPECT_EQ(value, 81u);
    char text[64];
    EXPECT_EQ(registry_query_string(key, "Password", text, sizeof text), RegistryStatus::ok);
    EXPECT_STREQ(text, hash);
    EXPECT_EQ(registry_query_string(key, "DocRoot", text, sizeof text), RegistryStatus::ok);
    EXPECT_STREQ(text, "C:/Sites/Häuser/");

    EXPECT_EQ(registry_delete_value(key, "Gone"), RegistryStatus::ok);
    registry_close_key(key);
    ASSERT_EQ(registry_save(), RegistryStatus::ok);
    EXPECT_EQ(query(L"Gone", &type), L"<missing>");
    EXPECT_FALSE(registry_load_damaged(nullptr, 0));
}

}  // namespace
