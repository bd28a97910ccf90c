// A build made in a folder outside the source tree (cmake -B /elsewhere) finds what the program
// ships with before it is installed: out of the box it serves the bundled sample website.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/e2e.h"

TEST(OutOfTreeBuild, FindsTheSampleWebsite) {
    e2e::Site site;
    // Only the program, without the desktop backend or the tests, to keep the build short.
    const std::string build = site.folder + "/elsewhere";
    const std::string log = site.folder + "/build.log";
    std::string configure = "cmake -S '" AMBRELLE_SOURCE_DIR "' -B '" + build +
                            "' -DCMAKE_BUILD_TYPE=Debug -DAMBRELLE_TESTS=OFF -DAMBRELLE_WX=OFF > '" + log + "' 2>&1";
    ASSERT_EQ(std::system(configure.c_str()), 0) << e2e::read_file(log);
    std::string make = "cmake --build '" + build + "' -j2 --target ambrelle >> '" + log + "' 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0) << e2e::read_file(log);

    // No settings yet: a first run serves the sample website it found.
    e2e::Server server;
    server.use_binary(build + "/ambrelle");
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    EXPECT_EQ(server.stderr_text().find("sample website was not found"), std::string::npos) << server.stderr_text();
    e2e::Answer home = e2e::get(server.port(), "/");
    EXPECT_EQ(home.status, 200);
    EXPECT_EQ(home.body, e2e::read_file(AMBRELLE_SOURCE_DIR "/resources/sample-site/index.html"));
    EXPECT_EQ(server.stop(), 0);
}
