// What the service checks before it serves, and what it keeps of its files: the key that belongs
// to the database, a database it can write, files for its own user only, and a disk limit that
// fails a write instead of ending the service.
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "directory/directory_fixture.h"

namespace {

namespace fs = std::filesystem;

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StartChecks, AMissingOrForeignKeyWithMembersStopsTheStart) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    ASSERT_TRUE(create_account(directory.port(), "Alice", "secret"));
    ASSERT_EQ(directory.stop(), 0);
    std::string key_path = directory.folder() + "/service.key";
    std::string key = file_bytes(key_path);
    ASSERT_EQ(key.size(), 32u);

    fs::remove(key_path);
    EXPECT_FALSE(directory.start(Backend::sqlite));
    EXPECT_NE(directory.output().find("the database has 1 members, but its key file " + key_path + " is missing"),
              std::string::npos)
        << directory.output();
    EXPECT_FALSE(fs::exists(key_path)) << "the start left a new key that the next start would take";

    std::string foreign = key;
    foreign[0] = static_cast<char>(foreign[0] ^ 1);
    std::ofstream(key_path, std::ios::binary) << foreign;
    EXPECT_FALSE(directory.start(Backend::sqlite));
    EXPECT_NE(directory.output().find("does not belong to this database"), std::string::npos) << directory.output();

    std::ofstream(key_path, std::ios::binary | std::ios::trunc) << key;
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    EXPECT_EQ(post_page(directory.port(), "registerip.html",
                        link_body("registerip.html", "Alice", member_hash("secret", 'a', 'b'), 8080, "127.0.0.1"))
                  .answer_line,
              "OK");
}

TEST(StartChecks, TheDatabaseItsJournalAndTheKeyAreTheOwnersAlone) {
    DirectoryProcess directory;
    ::umask(022);  // what a shell usually hands down
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    ASSERT_TRUE(create_account(directory.port(), "Alice", "secret"));
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::string path = directory.database() + suffix;
        struct stat status {};
        ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
        EXPECT_EQ(status.st_mode & 077, 0u) << path << " is open to others";
    }
    struct stat key {};
    ASSERT_EQ(::stat((directory.folder() + "/service.key").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
}

TEST(StartChecks, ADatabaseThatCannotBeWrittenStopsTheStart) {
    DirectoryProcess directory;
    ASSERT_TRUE(directory.start(Backend::sqlite)) << directory.output();
    ASSERT_EQ(directory.stop(), 0);
    // As root every file can be written: the service then runs as "nobody", who owns the key (the
    // service must read it) and may enter the folder, but neither owns nor may write the database.
    if (geteuid() == 0) {
        passwd* nobody = getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "no user nobody to run the service as";
        ASSERT_EQ(::chown((directory.folder() + "/service.key").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        ASSERT_EQ(::chmod(directory.folder().c_str(), 0777), 0);
        ASSERT_EQ(::chmod(directory.database().c_str(), 0644), 0);
        directory.set_user(nobody->pw_uid, nobody->pw_gid);
    } else {
        ASSERT_EQ(::chmod(directory.database().c_str(), 0444), 0);
    }
    EXPECT_FALSE(directory.start(Backend::sqlite));
    EXPECT_NE(directory.output().find("can be read but not written"), std::string::npos) << directory.output();
}

TEST(StartChecks, AWriteAtTheFileSizeLimitFailsAndTheServiceGoesOn) {
    DirectoryProcess directory;
    // Each account's tags take 32 KiB: a few of them reach the limit.
    directory.set_resource_limit(RLIMIT_FSIZE, 200000);
    ASSERT_TRUE(directory.start(Backend::sqlite, {"--set", "create_limit=0"})) << directory.output();
    bool refused = false;
    for (int i = 0; i < 20 && !refused; ++i) refused = !create_account(directory.port(), "m" + std::to_string(i), "pw");
    EXPECT_TRUE(refused) << "the file-size limit was never reached";
    EXPECT_EQ(get_page(directory.port(), "version.html?").http.body, "OK 1.05\n");
}

}  // namespace
