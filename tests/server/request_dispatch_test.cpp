// The pure parts of dispatch: ".." collapsing, mapping onto the disk, MIME types and path helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "server/request_dispatch.h"
#include "server/url_paths.h"
#include "support/temp_folder.h"

namespace {

// Feeds fixed inputs to the helpers that turn a request URI into a disk path and a content type,
// and compares the status and text they give back. Helpers that rewrite text in place get a
// writable copy of each table entry. Tests that need a ServerConfig share a fixture whose pair
// lists are filled through one arena, destroyed after each test. Only the check for paths inside a
// folder creates anything on the disk.
TEST(CollapseDotSegments, Table) {
    struct Case {
        std::string in;
        // The expected return value. The text is compared only when both values are nonzero, so
        // the empty `out` of a refused row says nothing about what is left in the buffer.
        int ok;
        std::string out;
    } cases[] = {
        {"/a/b/../c.htm", 1, "/a/c.htm"},
        {"/a/../index.html", 1, "/index.html"},
        {"/a/b/../../c", 1, "/c"},
        {"/a/b/c/../../d/", 1, "/a/d/"},
        {"/a/./b", 1, "/a/./b"},
        {"/no/dots", 1, "/no/dots"},
        {"/../x", 0, ""},
        {"/a/../../x", 0, ""},
        {"/a/..", 0, ""},
        {"/a..b", 0, ""},
        {"/a/...", 0, ""},
        {"/a/b../c", 0, ""},
        {"/" + std::string(300, 'a'), 1, "/" + std::string(300, 'a')},  // long, but nothing to do
        {"/" + std::string(300, 'a') + "/../x", 0, ""},                 // longer than the work area
        {"/" + std::string(250, 'a') + "/../x", 1, "/x"},
    };
    // A ".." is accepted only as a whole segment with a slash on both sides and a folder before it
    // to remove. Length matters only when there is something to collapse: 301 characters without
    // dots pass, 306 with "/../" fail, 256 with "/../" pass.
    for (const Case& c : cases) {
        std::string text = c.in;
        int ok = collapse_dot_segments(text.data());
        EXPECT_EQ(ok, c.ok) << c.in;
        if (ok && c.ok) {
            // The call shortens the text but not the std::string's own size: "/a/b/../c.htm" keeps
            // size 13 while the result "/a/c.htm" has 8 characters. Rebuilding from c_str() stops
            // at the new NUL.
            EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
        }
    }
}

TEST(UrlPaths, EmptyAndDotSegmentsLeaveTheUri) {
    struct Case {
        const char* in;
        const char* out;
    };
    // A final "." goes but the slash before it stays: "/a//./b/." loses an empty segment and two
    // dot segments and becomes "/a/b/", still naming a folder.
    const Case cases[] = {
        {"/", "/"},           {"//", "/"},
        {"/./", "/"},         {"/.", "/"},
        {"//cgi-bin/t.sh", "/cgi-bin/t.sh"},
        {"/./cgi-bin/t.sh", "/cgi-bin/t.sh"},
        {"/a//./b/.", "/a/b/"},
        {"/a/.b/..c/", "/a/.b/..c/"},  // names that only begin with dots stay
        {"/a/../b", "/a/../b"},         // ".." is collapse_dot_segments' part
    };
    for (const Case& c : cases) {
        std::string text = c.in;
        drop_empty_and_dot_segments(text.data());
        EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
    }
}

TEST(UrlPaths, PathsInsideAFolderWhateverTheSpelling) {
    EXPECT_TRUE(path_is_inside_folder("/srv/site/cgi-bin/t.sh", "/srv/site/cgi-bin/"));
    EXPECT_TRUE(path_is_inside_folder("/srv/site/cgi-bin/t.sh", "/srv/site/cgi-bin"));
    EXPECT_TRUE(path_is_inside_folder("/srv/site/cgi-bin/t.sh", "/srv//site/cgi-bin//"));
    // The folder itself counts as inside, with or without a final slash.
    EXPECT_TRUE(path_is_inside_folder("/srv/site/cgi-bin", "/srv/site/cgi-bin/"));
    EXPECT_TRUE(path_is_inside_folder("/srv/site/cgi-bin/", "/srv/site/cgi-bin/"));
    // A match must end at a segment border; comparing only the leading characters would take
    // "cgi-binary" for "cgi-bin".
    EXPECT_FALSE(path_is_inside_folder("/srv/site/cgi-binary/t.sh", "/srv/site/cgi-bin/"));
    EXPECT_FALSE(path_is_inside_folder("/srv/site/t.sh", "/srv/site/cgi-bin/"));
    // An empty folder name contains nothing, although every path begins with the empty string.
    EXPECT_FALSE(path_is_inside_folder("/srv/site/t.sh", ""));
    // Another spelling of the letters counts only when it is the same folder on the disk.
    EXPECT_FALSE(path_is_inside_folder("/srv/site/CGI-BIN/t.sh", "/srv/site/cgi-bin/"));
    TempFolder temp{"url-paths"};
    const std::string& folder = temp.path();
    std::filesystem::create_directory(folder + "/cgi-bin");
    std::filesystem::create_directory_symlink(folder + "/cgi-bin", folder + "/CGI-BIN");  // as a case-blind disk would
    EXPECT_TRUE(path_is_inside_folder((folder + "/CGI-BIN/t.sh").c_str(), (folder + "/cgi-bin").c_str()));
    // A real second directory this time, so the names differ in case and lead to different
    // folders. The test needs a disk that tells case apart, where all three spellings can exist
    // side by side.
    std::filesystem::create_directory(folder + "/Cgi-Bin");
    EXPECT_FALSE(path_is_inside_folder((folder + "/Cgi-Bin/t.sh").c_str(), (folder + "/cgi-bin").c_str()));
}

// Googletest builds a new fixture for each test, so list entries never carry over from one test to
// the next. The arena starts as null and is handed over by address, so the calls that allocate can
// set it.
struct ConfigWithLists : ::testing::Test {
    ServerConfig config{};
    RequestArena arena = nullptr;
    void TearDown() override { arena_destroy(arena); }
};

TEST_F(ConfigWithLists, MappingOntoDocRootAndVirtualFolders) {
    std::strcpy(config.DocRoot, "/srv/www/");
    // The prefix matches in any case but only with its final slash: "/CDROM/x.htm" goes to
    // /mnt/cd/, while "/cdrom" falls through to DocRoot.
    pair_list_add(&arena, &config.VirtualFolders, "/cdrom/", "/mnt/cd/");
    // "/cdrom/deep/y" fits this entry and the one above, which is what lets the table show which
    // of them is chosen.
    pair_list_add(&arena, &config.VirtualFolders, "/cdrom/deep/", "/mnt/deep/");
    struct Case {
        std::string uri;
        int status;
        std::string path;
    } cases[] = {
        {"/index.html", 200, "/srv/www/index.html"},
        {"/", 200, "/srv/www/"},
        {"/cdrom/x.htm", 200, "/mnt/cd/x.htm"},
        {"/CDROM/x.htm", 200, "/mnt/cd/x.htm"},
        {"/cdrom/deep/y", 200, "/mnt/deep/y"},  // the longest prefix wins
        {"/cdrom", 200, "/srv/www/cdrom"},
        // DocRoot of 9 characters: a URI of 251 makes 259, one more makes 260.
        {"/" + std::string(250, 'a'), 200, "/srv/www/" + std::string(250, 'a')},
        {"/" + std::string(251, 'a'), 500, ""},
        {"/cdrom/" + std::string(245, 'b'), 200, "/mnt/cd/" + std::string(245, 'b')},
        {"/cdrom/" + std::string(246, 'b'), 500, ""},  // 8 + 253 - 1 = 260
    };
    for (const Case& c : cases) {
        // Room for 259 characters and the NUL. The limit is reckoned from the whole URI before its
        // prefix is replaced: "/cdrom/" with 246 letters is refused at 8 + 253 - 1 = 260, though
        // the finished path would have only 254 characters.
        char path[260] = "";
        EXPECT_EQ(map_uri_to_path(config, c.uri.c_str(), path), c.status) << c.uri;
        if (c.status == 200) {
            EXPECT_EQ(std::string(path), c.path) << c.uri;
        }
    }
}

TEST_F(ConfigWithLists, MimeTypesByTheLastDot) {
    pair_list_add(&arena, &config.MimeTypes, "html", "text/html");
    pair_list_add(&arena, &config.MimeTypes, "gz", "application/gzip");
    EXPECT_STREQ(mime_type_for(config, "/srv/a.HTML"), "text/html");
    EXPECT_STREQ(mime_type_for(config, "/srv/a.tar.gz"), "application/gzip");
    // The last dot belongs to a folder name here, so the file has no extension and gets the
    // fallback type.
    EXPECT_STREQ(mime_type_for(config, "/srv/a.b/c"), "application/octet-stream");
    EXPECT_STREQ(mime_type_for(config, "/srv/README"), "application/octet-stream");
    EXPECT_STREQ(mime_type_for(config, "/srv/x.unknown"), "application/octet-stream");
}

TEST(PathHelpers, SlashesAndTrailingSeparator) {
    char text[260] = "a\\b/c\\";
    convert_slashes(text, SlashDirection::to_url);
    EXPECT_STREQ(text, "a/b/c/");
    // Disk paths use forward slashes here too, so this direction leaves the text unchanged.
    convert_slashes(text, SlashDirection::to_disk);
    EXPECT_STREQ(text, "a/b/c/");

    char path[260] = "/srv/www";
    ensure_trailing_backslash(path);
    EXPECT_STREQ(path, "/srv/www/");
    // A second call must add nothing, so callers may repeat it on a path that already ends in a
    // slash.
    ensure_trailing_backslash(path);
    EXPECT_STREQ(path, "/srv/www/");
    // An empty path stays empty; adding a slash would turn it into the root folder.
    char empty[260] = "";
    ensure_trailing_backslash(empty);
    EXPECT_STREQ(empty, "");
    // A full buffer stays as it is rather than overflow.
    char full[8] = "/abcdef";
    // Seven characters and the NUL fill all 8 bytes, so a further slash would need a ninth.
    ensure_trailing_backslash(full, sizeof full);
    EXPECT_STREQ(full, "/abcdef");

    // The name must match exactly: another case or a trailing slash is enough to miss.
    EXPECT_TRUE(is_built_in_page("/_credits.html"));
    EXPECT_FALSE(is_built_in_page("/_Credits.html"));
    EXPECT_FALSE(is_built_in_page("/_credits.html/"));
}

}  // namespace

TEST(UrlPaths, HiddenSegments) {
    struct Case {
        const char* uri;
        bool hidden;
    } cases[] = {
        {"/", false},
        {"/index.html", false},
        {"/.env", true},
        {"/.git/config", true},
        {"/a/.htpasswd", true},
        {"/a/b/.x/c.htm", true},
        {"/a.b/c.", false},       // dots inside or at the end of a name
        {"/a/../b", false},       // ".." is the collapsing's part, not a name
        {"/.well-known/", false},
        {"/.well-known", false},
        {"/.well-known/acme-challenge/t", false},
        {"/.well-known/.secret", true},
        {"/a/.well-known/x", true},  // only at the root of the site
        {"/.well-knownx", true},
        {"/.WELL-KNOWN/x", true},
    };
    for (const Case& c : cases) EXPECT_EQ(has_hidden_segment(c.uri), c.hidden) << c.uri;
    EXPECT_TRUE(is_hidden_name(".git", 4, false));
    EXPECT_FALSE(is_hidden_name("..", 2, false));
    // The last argument tells whether the name is the first segment of the URI. Only there is
    // ".well-known" exempt, which is why "/a/.well-known/x" is hidden in the table above.
    EXPECT_FALSE(is_hidden_name(".well-known", 11, true));
    EXPECT_TRUE(is_hidden_name(".well-known", 11, false));
}

TEST_F(ConfigWithLists, TextTypesGetTheDefaultCharset) {
    struct Case {
        const char* charset;
        const char* type;
        const char* sent;
    } cases[] = {
        {"utf-8", "text/plain", "text/plain; charset=utf-8"},
        {"utf-8", "TEXT/HTML", "TEXT/HTML; charset=utf-8"},
        {"iso-8859-1", "text/css", "text/css; charset=iso-8859-1"},
        {"utf-8", "text/html; charset=shift_jis", "text/html; charset=shift_jis"},  // the table's own
        {"utf-8", "image/png", "image/png"},
        {"utf-8", "application/javascript", "application/javascript"},
        {"utf-8", "textual/x", "textual/x"},
        {"", "text/plain", "text/plain"},
        // A name that could end the header or add a parameter is no charset name.
        {"utf-8\r\nX: 1", "text/plain", "text/plain"},
        {"utf-8; q=1", "text/plain", "text/plain"},
    };
    for (const Case& c : cases) {
        std::snprintf(config.DefaultCharset, sizeof config.DefaultCharset, "%s", c.charset);
        // The charset is added only to types beginning with "text/", in any case, that do not name
        // one already. An empty or malformed DefaultCharset leaves the type as it was.
        EXPECT_STREQ(type_with_charset(config, &arena, c.type), c.sent) << c.charset << " " << c.type;
    }
}
