#include "shell/options/options_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/server_config.h"

namespace {

TEST(OptionsChecks, NormalisationsMakeTheStoredForms) {
    struct Case {
        std::string (*normalise)(std::string);
        const char* typed;
        const char* stored;
    };
    const Case cases[] = {
        {normalise_virtual_folder, "cdrom\\data", "/cdrom/data/"},
        {normalise_virtual_folder, "/cdrom/", "/cdrom/"},
        {normalise_virtual_folder, "docs", "/docs/"},
        {normalise_cgi_prefix, "cgi-bin", "/cgi-bin/"},
        {normalise_cgi_prefix, "\\scripts\\", "/scripts/"},
        {normalise_cgi_prefix, "", "/"},
        {normalise_disk_folder, "/srv/files", "/srv/files/"},
        {normalise_disk_folder, "/srv/files/", "/srv/files/"},
        {normalise_disk_folder, "", ""},
        {drop_leading_dot, ".HTM", "HTM"},
        {drop_leading_dot, "..x", ".x"},
        {drop_leading_dot, "pl", "pl"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.normalise(c.typed), c.stored) << c.typed;
    // A folder of the field's full length has no room left for the separator and stays as it is.
    std::string longest(option_text_limit, 'a');
    EXPECT_EQ(normalise_disk_folder(longest), longest);
    EXPECT_EQ(normalise_disk_folder(std::string(option_text_limit - 1, 'a')), std::string(option_text_limit - 1, 'a') + "/");
}

TEST(OptionsChecks, ListEntriesTakeTheFormsTheirEditorsStore) {
    struct Case {
        const char *list, *key, *value, *stored_key, *stored_value;
    };
    const Case cases[] = {
        {"VirtualFolders", "media\\dvd", "/srv/media", "/media/dvd/", "/srv/media/"},
        // An empty value is how --set removes an entry: it stays empty.
        {"VirtualFolders", "/media/", "", "/media/", ""},
        {"MimeTypes", ".MP4", "video/mp4", "MP4", "video/mp4"},
        {"CGIExtensions", ".pl", "/usr/bin/perl", "pl", "/usr/bin/perl"},
        {"RestrictedURIs", ".private", "\"alice\"", ".private", "\"alice\""},
    };
    for (const Case& c : cases) {
        std::string key = c.key, value = c.value;
        normalise_list_entry(c.list, &key, &value);
        EXPECT_EQ(key, c.stored_key) << c.list;
        EXPECT_EQ(value, c.stored_value) << c.list;
    }
    // Outside a field's length limit the separator is still added.
    EXPECT_EQ(with_trailing_separator(std::string(option_text_limit, 'a')), std::string(option_text_limit, 'a') + "/");
}

// The sheet and --set refuse exactly the numbers the settings store would not load back.
TEST(OptionsChecks, RangesAreTheSettingsStoreRanges) {
    for (const OptionRange* range : {&port_range, &threads_range, &queue_range, &cgi_timeout_range}) {
        SettingField field{};
        ASSERT_TRUE(find_setting_field(&server_config, range->setting, &field)) << range->setting;
        EXPECT_EQ(static_cast<uint32_t>(range->minimum), field.minimum) << range->setting;
        EXPECT_EQ(static_cast<uint32_t>(range->maximum), field.maximum) << range->setting;
        EXPECT_EQ(option_range(field.name), range);
        EXPECT_NE(std::string(range->text).find(std::to_string(range->maximum)), std::string::npos) << range->text;
    }
    EXPECT_EQ(option_range("AllowCGI"), nullptr);
}

TEST(OptionsChecks, MimeTypesNeedOneSlashAndThreeCharacters) {
    for (const char* good : {"text/html", "a/b", "image/svg+xml"}) EXPECT_TRUE(is_mime_type_form(good)) << good;
    for (const char* bad : {"texthtml", "a/b/c", "a/", "/", ""}) EXPECT_FALSE(is_mime_type_form(bad)) << bad;
    EXPECT_STREQ(mime_mapping_problem("htm", "texthtml"), "Mime type must be in the form:\n\n<type>/<subtype>");
    EXPECT_STREQ(mime_mapping_problem("", "text/html"), "You must specify both the extension and type");
    EXPECT_EQ(mime_mapping_problem("htm", "text/html"), nullptr);
}

TEST(OptionsChecks, PageChecksComeInTheirOrderWithTheirMessages) {
    const char* timeout_range =
        "You need to provide the maximum time to wait for scripts.\nThe timeout value must be between 1 and 120";
    struct Case {
        bool allowed;
        const char *folder, *prefix, *timeout, *problem;
    };
    const Case cases[] = {
        {false, "", "", "", nullptr},
        {true, "", "", "", "You need to provide the folder containing your cgi scripts."},
        {true, "/cgi/", "", "", "You need to provide the virtual cgi subfolder, as in \"/cgi-bin/\"."},
        {true, "/cgi/", "/cgi-bin/", "", "You need to provide the maximum time to wait for scripts."},
        {true, "/cgi/", "/cgi-bin/", "0", timeout_range},
        {true, "/cgi/", "/cgi-bin/", "121", timeout_range},
        {true, "/cgi/", "/cgi-bin/", "1", nullptr},
        {true, "/cgi/", "/cgi-bin/", "120", nullptr},
    };
    for (const Case& c : cases) {
        const char* problem = cgi_page_problem(c.allowed, c.folder, c.prefix, c.timeout);
        EXPECT_EQ(problem ? std::string(problem) : "<none>", c.problem ? std::string(c.problem) : "<none>") << c.timeout;
    }
    EXPECT_EQ(general_page_problem("", false), nullptr);
    EXPECT_NE(general_page_problem("", true), nullptr);
    EXPECT_STREQ(advanced_port_problem("0"), "The port value must be between 1 and 65535");
    EXPECT_STREQ(advanced_port_problem("65536"), "The port value must be between 1 and 65535");
    EXPECT_EQ(advanced_port_problem("65535"), nullptr);
    EXPECT_STREQ(advanced_rest_problem("101", "5"), "The number of threads must be between 1 and 100");
    EXPECT_STREQ(advanced_rest_problem("10", ""), "You need to provide the queue size.");
    EXPECT_NE(advanced_rest_problem("10", "31"), nullptr);
    EXPECT_EQ(advanced_rest_problem("100", "30"), nullptr);
    // The HTTPS page: a port of its own, and files that are there when named.
    const std::string readable = AMBRELLE_SOURCE_DIR "/LICENSE";
    struct SecureCase {
        const char* port;
        std::string certificate, key;
        const char* problem;
    };
    const SecureCase secure_cases[] = {
        {"", "", "", "You need to provide the port that serves your website over HTTPS."},
        {"0", "", "", "The HTTPS port value must be between 1 and 65535"},
        {"80", "", "", "The HTTPS port must differ from the port that serves your website"},
        {"8443", "", readable, "A key file needs the certificate file it belongs to"},
        {"8443", "/no/such/file.pem", "", "The certificate file cannot be read"},
        {"8443", readable, "/no/such/key.pem", "The key file cannot be read"},
        {"8443", readable, "", nullptr},
        {"443", "", "", nullptr},
    };
    EXPECT_EQ(acme_problem_text("", ""), nullptr);
    EXPECT_EQ(acme_problem_text("https://ca.example/directory", "203.0.113.5"), nullptr);
    EXPECT_STREQ(acme_problem_text("http://ca.example/directory", "home.example"),
                 "The address of the certificate service must begin with https://");
    EXPECT_STREQ(acme_problem_text("https://ca.example/directory", ""),
                 "You need to provide the name or public address the certificate is for.");
    EXPECT_NE(acme_problem_text("https://ca.example/directory", "a b"), nullptr);
    for (const SecureCase& c : secure_cases) {
        const char* problem = secure_page_problem(c.port, 80, c.certificate, c.key);
        EXPECT_EQ(problem ? std::string(problem) : "<none>", c.problem ? std::string(c.problem) : "<none>") << c.port;
    }
    // Only the first nine characters count, and only their leading digits.
    EXPECT_EQ(leading_number("1234567890"), 123456789);
    EXPECT_EQ(leading_number("80abc"), 80);
    EXPECT_EQ(leading_number("x80"), 0);
}

TEST(OptionsChecks, AllowedUsersAreQuotedNamesJoinedByCommas) {
    EXPECT_EQ(format_allowed_users({"alice", "bob"}), "\"alice\",\"bob\"");
    EXPECT_EQ(parse_allowed_users("\"alice\",\"bob\""), (std::vector<std::string>{"alice", "bob"}));
    EXPECT_EQ(parse_allowed_users("\"" + std::string(60, 'n') + "\""), (std::vector<std::string>{std::string(50, 'n')}));
    EXPECT_EQ(parse_allowed_users("\"open"), std::vector<std::string>{});
    EXPECT_STREQ(user_problem("a\"b", "pw"), "Usernames cannot contain quote characters");
    EXPECT_STREQ(user_problem("alice", ""), "You must specify both the username and password");
}

TEST(OptionsChecks, AHashShowsWholeAndDistinctInTheMaskedField) {
    // Salt bytes above 127 become two-byte characters; no two hashes show alike.
    std::string hash = "\xE7\x41" "abcdefghijk";
    std::string shown = hash_as_field_text(hash);
    EXPECT_EQ(shown, "\xC3\xA7" "Aabcdefghijk");
    EXPECT_NE(hash_as_field_text("\xE8\x41" "abcdefghijk"), shown);
    EXPECT_EQ(hash_as_field_text("ABabcdefghijk"), "ABabcdefghijk");
    EXPECT_EQ(stored_length_problem(std::string(99, 'k'), std::string(99, 'v')), nullptr);
    EXPECT_NE(stored_length_problem(std::string(100, 'k'), "v"), nullptr);
}

}  // namespace
