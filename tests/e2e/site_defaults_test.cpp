// The settings that protect a new site and name the charset of its texts, through the real program:
// what new settings files get, and what a settings file written before them keeps.
#include <gtest/gtest.h>

#include <string>

#include "support/e2e.h"

namespace {

// A site with the files people keep beside their pages, and an unreadable page of its own for 404.
struct DotSite {
    e2e::Site site;
    // The files must be in place before a server starts on them. No index.html or index.htm is
    // among them, so "/" and "/sub/" answer with listings that the tests can search.
    DotSite() {
        site.write_file("index.txt", "Grüße\n");
        site.write_file(".env", "SECRET=1");
        site.write_file(".git/config", "[core]");
        site.write_file("sub/.htpasswd", "user:hash");
        site.write_file("sub/page.htm", "<p>page</p>");
        site.write_file(".well-known/acme-challenge/token", "proof");
        site.write_file("pic.gif", "GIF89a");
        site.write_file("pics/a.gif", "GIF89a");
        site.write_folder_file("missing.htm", "<p>missing</p>");
    }
    // Each call picks a new free port, so a test calls this once and writes the result before the
    // start. ServeHiddenFiles and DefaultCharset are left to the test.
    e2e::Settings settings() const {
        e2e::Settings s = e2e::default_settings(site, e2e::free_loopback_port());
        s.set("AllowDirListings", 1u).set("FileNotFoundFile", site.folder + "/missing.htm");
        return s;
    }
};

TEST(SiteDefaults, HiddenNamesAreNeitherServedNorListedButWellKnownIs) {
    DotSite dots;
    dots.site.write_settings(dots.settings().set("ServeHiddenFiles", 0u));
    e2e::Server server;
    ASSERT_TRUE(server.start(dots.site)) << server.stderr_text();
    int port = server.port();
    // The check has to work on the decoded and resolved path: "/sub/%2ehtpasswd" means
    // "/sub/.htpasswd", and "/.well-known/../.env" means "/.env" despite its permitted first
    // folder. "/.git" must not redirect to "/.git/" as a visible folder would, since that would
    // show that it exists.
    for (const char* path : {"/.env", "/.git/config", "/.git/", "/.git", "/sub/.htpasswd", "/sub/%2ehtpasswd",
                             "/.well-known/../.env", "/./.env"}) {
        e2e::Answer a = e2e::get(port, path);
        EXPECT_EQ(a.status, 404) << path;
        // The same body as for a file that does not exist, so the answer does not reveal the
        // hidden name.
        EXPECT_EQ(a.body, "<p>missing</p>") << path;
    }
    EXPECT_EQ(e2e::get(port, "/.well-known/acme-challenge/token").body, "proof");
    EXPECT_EQ(e2e::get(port, "/sub/page.htm").status, 200);
    std::string root = e2e::get(port, "/").body;
    EXPECT_EQ(root.find(".env"), std::string::npos) << root;
    EXPECT_EQ(root.find(".git"), std::string::npos) << root;
    EXPECT_NE(root.find("href=\"/.well-known/\""), std::string::npos) << root;
    EXPECT_NE(root.find("href=\"/index.txt\""), std::string::npos) << root;
    std::string sub = e2e::get(port, "/sub/").body;
    // Searched without its dot, so that a link with the dot written as "%2e" would be found too.
    EXPECT_EQ(sub.find("htpasswd"), std::string::npos) << sub;
    EXPECT_NE(sub.find("href=\"/sub/page.htm\""), std::string::npos) << sub;
    EXPECT_NE(sub.find("href=\"/\""), std::string::npos) << sub;  // the way up stays
    EXPECT_EQ(server.stop(), 0);
}

TEST(SiteDefaults, ServeHiddenFilesServesAndListsThem) {
    DotSite dots;
    dots.site.write_settings(dots.settings().set("ServeHiddenFiles", 1u));
    e2e::Server server;
    ASSERT_TRUE(server.start(dots.site)) << server.stderr_text();
    EXPECT_EQ(e2e::get(server.port(), "/.env").body, "SECRET=1");
    EXPECT_EQ(e2e::get(server.port(), "/sub/.htpasswd").body, "user:hash");
    EXPECT_NE(e2e::get(server.port(), "/").body.find("href=\"/.env\""), std::string::npos);
    EXPECT_EQ(server.stop(), 0);
}

TEST(SiteDefaults, TextTypesCarryTheDefaultCharset) {
    DotSite dots;
    dots.site.write_settings(dots.settings().set("DefaultCharset", "utf-8"));
    e2e::Server server;
    ASSERT_TRUE(server.start(dots.site)) << server.stderr_text();
    int port = server.port();
    e2e::Answer text = e2e::get(port, "/index.txt");
    EXPECT_EQ(text.header("Content-Type"), "text/plain; charset=utf-8");
    // The charset is only a label in the header; the bytes of the file go out unchanged.
    EXPECT_EQ(text.body, "Grüße\n");
    EXPECT_EQ(e2e::exchange(port, "HEAD /sub/page.htm HTTP/1.0\r\n\r\n").header("Content-Type"),
              "text/html; charset=utf-8");
    // Only text types get the charset; an image type stays bare.
    EXPECT_EQ(e2e::get(port, "/pic.gif").header("Content-Type"), "image/gif");
    EXPECT_EQ(e2e::get(port, "/nothing-here").header("Content-Type"), "text/html; charset=utf-8");  // the own 404 page
    // Stopped first, because the counter is then read from the saved settings. Two of the four
    // answers above are HTML, the HEAD of page.htm and the 404 page, yet the count is 1.
    EXPECT_EQ(server.stop(), 0);
    // The page counters still know a page by its type.
    EXPECT_EQ(dots.site.saved_dword("PageHits"), 1);
}

TEST(SiteDefaults, SettingsWrittenBeforeKeepTheSiteAsItWasAndSayWhatTheyMean) {
    DotSite dots;
    dots.site.write_settings(dots.settings());  // neither setting stored
    e2e::Server server;
    ASSERT_TRUE(server.start(dots.site)) << server.stderr_text();
    EXPECT_EQ(e2e::get(server.port(), "/.env").body, "SECRET=1");
    EXPECT_EQ(e2e::get(server.port(), "/index.txt").header("Content-Type"), "text/plain");
    EXPECT_EQ(server.stop(), 0);
    // The test never stored this value: the program wrote out what it had assumed for the absent
    // setting, 1, which matches .env being served above.
    EXPECT_EQ(dots.site.saved_dword("ServeHiddenFiles"), 1);
    EXPECT_EQ(dots.site.saved_string("DefaultCharset"), "");
}

}  // namespace
