/*
 * Pins the exact text of the requests made for the directory service and the reading of version
 * numbers. Results are compared as whole strings, so a change in field order, escaping or line
 * ends fails here. The tests share no state, open no connection and can run in any order.
 */
#include "network/service_protocol.h"

#include <gtest/gtest.h>

#include <string>

#include "network/version_check.h"

namespace {

TEST(ServiceProtocol, FormEncoding) {
    struct Case {
        const char* text;
        const char* encoded;
    };
    const Case cases[] = {
        {"a b&c=d", "a+b%26c%3Dd"},
        {"#%&+=?", "%23%25%26%2B%3D%3F"},
        {"", ""},
        {"caf\xc3\xa9/x_y-z.", "caf\xc3\xa9/x_y-z."},  // bytes above 127 and other marks pass unchanged
        {"\xff", "\xff"},
    };
    for (const Case& c : cases) {
        // Room for 3n + 1 bytes: the longest case has 12 bytes and could need 37, and a new case
        // may have at most 21.
        char out[64];
        encode_field(c.text, out);
        EXPECT_STREQ(out, c.encoded) << c.text;
        EXPECT_EQ(encode_field(std::string(c.text)), c.encoded);
    }
    // The worst case fills exactly the 3n + 1 bytes the caller provides.
    char out[3 * 4 + 1];
    encode_field("&&&&", out);
    EXPECT_STREQ(out, "%26%26%26%26");
}

TEST(ServiceProtocol, NoticeChecksumCountsBytesAsSigned) {
    EXPECT_EQ(notice_checksum(""), 0);
    EXPECT_EQ(notice_checksum("INFO a"), 'I' + 'N' + 'F' + 'O' + ' ' + 'a');
    // Summed as unsigned bytes these two would give 383, not -129, and plain char differs between
    // platforms.
    EXPECT_EQ(notice_checksum("\x80\xff"), -128 - 1);
    EXPECT_EQ(notice_checksum("A\xc3\xa9"), 65 + (0xc3 - 256) + (0xa9 - 256));
}

TEST(ServiceProtocol, RequestTexts) {
    char out[service_text_capacity];
    ASSERT_TRUE(format_service_request(false, "version.html", nullptr, out, sizeof out));
    EXPECT_STREQ(out, "GET /version.html? HTTP/1.0\r\nUser-Agent: Ambrelle/1.05\r\n\r\n");
    ASSERT_TRUE(format_service_request(true, "x.html", "a=1", out, sizeof out));
    EXPECT_STREQ(out, "POST /x.html HTTP/1.0\r\nContent-Length: 3\r\nUser-Agent: Ambrelle/1.05\r\n\r\na=1");
    // A request that would not fit is not sent cut short.
    std::string long_form(990, 'a');
    // The headers add 73 bytes to the form's 990. This case relies on that total, 1063, not
    // fitting service_text_capacity, so a larger capacity needs a longer form.
    EXPECT_FALSE(format_service_request(true, "x.html", long_form.c_str(), out, sizeof out));
    EXPECT_STREQ(out, "");

    EXPECT_EQ(service_form(true, "testserver.html", "port=80", "10.0.0.2", true),
              "ip=10.0.0.2&port=80&page=testserver.html");
    // The page field is appended even when the form already ends with one, so it goes out twice.
    // With the last flag false the address "x" is left out.
    EXPECT_EQ(service_form(true, "checkmembername.html", "membername=bob&page=checkmembername.html", "x", false),
              "membername=bob&page=checkmembername.html&page=checkmembername.html");
    EXPECT_EQ(service_form(false, "version.html", nullptr, "x", false), "");
    EXPECT_EQ(link_request_body("bob", "ab c&", 8080, "registerip.html", "0", 2),
              "membername=bob&password=ab+c%26&port=8080&version=1.05&page=registerip.html&ip=0&viewlevel=2");
    // The secureport field comes last and appears only when a port is passed for it.
    EXPECT_EQ(link_request_body("bob", "h", 80, "registerip.html", "0", 1, 8443),
              "membername=bob&password=h&port=80&version=1.05&page=registerip.html&ip=0&viewlevel=1&secureport=8443");
}

TEST(ServiceProtocol, BarsBecomeLineBreaks) {
    std::string text = "a|b||c";
    replace_bars(&text);
    EXPECT_EQ(text, "a\nb\n\nc");
}

TEST(VersionCheck, ParseVersion) {
    struct Case {
        const char* text;
        bool found;
        int major, minor;
    };
    // A lone minor digit counts as tenths: "1.5" gives 50, as "1.50" would, while "1.05" gives 5.
    // Leading marks are skipped, and a number without a minor part is no version.
    const Case cases[] = {
        {"1.05", true, 1, 5}, {"1.5", true, 1, 50},  {"1.1", true, 1, 10},  {"1.10", true, 1, 10},
        {"1.06", true, 1, 6}, {"2", false, 0, 0},    {"", false, 0, 0},     {"  1.07 extra", true, 1, 7},
        {"3 4", true, 3, 40}, {". 2.00", true, 2, 0}, {"1.", false, 0, 0},
    };
    for (const Case& c : cases) {
        std::optional<ProgramVersion> v = parse_version(c.text);
        ASSERT_EQ(v.has_value(), c.found) << c.text;
        if (!v) continue;
        EXPECT_EQ(v->major, c.major) << c.text;
        EXPECT_EQ(v->minor, c.minor) << c.text;
    }
    EXPECT_TRUE(is_newer_version({1, 50}, {1, 5}));
    EXPECT_FALSE(is_newer_version({1, 5}, {1, 5}));
    // The major number decides first; comparing minors alone would put 99 ahead of 0.
    EXPECT_TRUE(is_newer_version({2, 0}, {1, 99}));
    EXPECT_FALSE(is_newer_version({1, 99}, {2, 0}));
}

}  // namespace
