// The user commands of the real binary, against a settings file in a temporary folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>

#include "core/server_config.h"
#include "core/password_hash.h"
#include "support/e2e.h"
#include "support/registry_fixture.h"

// Runs the real program as a shell command to list, add, change and remove users, then checks its
// exit code, its messages and the settings file. The fixture's tests work with no server running:
// each run takes its input from a file and leaves both outputs in files, and the settings are then
// loaded into the test's own process to look at the result. The last test repeats the commands
// beside a running server, where a change must also show in the next request's status.
struct CommandResult {
    int exit_code;
    std::string out, err;
};

class UserCommands : public RegistryFileTest {
protected:
    void SetUp() override {
        RegistryFileTest::SetUp();
        write_file("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n\"ServerName\"=\"home\"\n");
    }

    // Runs `ambrelle ARGS` with `input` on its standard input (a pipe, not a terminal).
    CommandResult run(const std::string& args, const std::string& input = "") {
        // The unnamed stream is destroyed at the end of this statement, so the input is flushed
        // and closed before the shell opens it.
        std::ofstream(folder + "/in", std::ios::binary) << input;
        // `args` reaches the shell unquoted, so a test does its own quoting: '' passes an empty
        // name. The paths stand in single quotes and must not contain one.
        std::string command = "AMBRELLE_REGISTRY='" + path + "' '" AMBRELLE_BINARY "' " + args + " <'" + folder +
                              "/in' >'" + folder + "/out' 2>'" + folder + "/err'";
        int status = std::system(command.c_str());
        // std::system returns a wait status, not the exit code: on Linux an exit with 1 comes back
        // as 256. A shell that did not exit normally gives -1, which no test expects.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("out"), read_file("err")};
    }

    // The stored hash of `name` (exact spelling), read back through the settings store.
    std::string stored_hash(const char* name) {
        // The command ran in another process, so the settings are loaded again here. They stay in
        // server_config, which lets a caller check other values afterwards.
        reload();
        load_settings(nullptr);
        for (const PairNode* node = server_config.Users; node; node = node->next)
            if (std::string(node->key) == name) return node->value;
        return "(none)";
    }
};

TEST_F(UserCommands, AddListAndDelete) {
    // The password comes twice, as entry and repeat. Its colon is allowed, while a name with one
    // is refused below: Basic credentials are split at the first colon.
    CommandResult added = run("--user-add Alice", "Open:Sesame\nOpen:Sesame\n");
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_NE(added.err.find("user \"Alice\" added"), std::string::npos);
    // Nothing runs: no note about a running copy.
    EXPECT_EQ(added.err.find("running"), std::string::npos) << added.err;
    std::string hash = stored_hash("Alice");
    ASSERT_EQ(hash.size(), 13u);
    EXPECT_EQ(verify_password("Open:Sesame", hash.c_str()), 1);
    EXPECT_EQ(std::string(server_config.ServerName), "home");  // the rest of the settings is kept
    EXPECT_EQ(run("--user-add bob", "builder\nbuilder\n").exit_code, 0);

    // The password is shown and stored nowhere.
    std::string file = read_file();
    for (const std::string& text : {file, added.out, added.err}) EXPECT_EQ(text.find("Sesame"), std::string::npos);

    CommandResult listed = run("--users");
    EXPECT_EQ(listed.exit_code, 0);
    EXPECT_EQ(listed.out, "Alice\nbob\n");
    EXPECT_EQ(listed.out.find(hash), std::string::npos);

    CommandResult again = run("--user-add ALICE", "x\nx\n");
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos);

    CommandResult removed = run("--user-del alice");
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    // Names match whatever their case, but the message gives the stored spelling, not the typed
    // one.
    EXPECT_NE(removed.err.find("user \"Alice\" removed"), std::string::npos);
    EXPECT_EQ(run("--users").out, "bob\n");
    CommandResult missing = run("--user-del alice");
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_NE(missing.err.find("no user named"), std::string::npos);
}

TEST_F(UserCommands, RefusalsChangeNothing) {
    const std::string before = read_file();
    // `message` is only a part of the expected error text. The name of 100 letters is one over the
    // limit, and "only once" ends the input before the repeat.
    struct Case {
        std::string args, input, message;
    } cases[] = {
        {"--user-add 'a\"b'", "pw\npw\n", "double quote"},
        {"--user-add ''", "pw\npw\n", "empty"},
        {"--user-add " + std::string(100, 'n'), "pw\npw\n", "longer than 99"},
        {"--user-add a:b", "pw\npw\n", "\":\""},
        {"--user-add carol", "one\ntwo\n", "do not match"},
        {"--user-add carol", "\n\n", "password is empty"},
        {"--user-add carol", "only once\n", "no password"},
        {"--user-add", "", "usage"},
        {"--users extra", "", "usage"},
    };
    for (const Case& c : cases) {
        CommandResult result = run(c.args, c.input);
        EXPECT_EQ(result.exit_code, 1) << c.args;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << c.args << ": " << result.err;
    }
    // One comparison after the loop covers all the cases, since a change made by an earlier one
    // would still show. The accepted name of 99 letters must come after it, because that run does
    // write.
    EXPECT_EQ(read_file(), before);
    EXPECT_EQ(run("--user-add " + std::string(99, 'n'), "pw\npw\n").exit_code, 0);
}

TEST_F(UserCommands, NoSettingsYetCreatesNone) {
    std::filesystem::remove(path);
    CommandResult result = run("--user-add dave", "pw\npw\n");
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("no settings yet"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(run("--users").exit_code, 0);
}

// A running copy takes users like every other setting: at once for requests, and saved at once.
TEST(UserCommandsOnARunningCopy, AddChangeAndRemoveTakeEffectAtOnce) {
    e2e::Site site;
    site.write_file("index.html", "home");
    site.write_settings(e2e::default_settings(site, e2e::free_loopback_port()).set("CheckPassword", 1u));
    e2e::Server server;
    ASSERT_TRUE(server.start(site)) << server.stderr_text();
    const std::string first = site.write_folder_file("first", "one\none\n");
    const std::string second = site.write_folder_file("second", "two\ntwo\n");
    auto status_with = [&](const char* login) {
        return e2e::get(server.port(), "/index.html", {std::string("Authorization: Basic ") + login}).status;
    };
    const char* ann_one = "YW5uOm9uZQ==";  // ann:one
    const char* ann_two = "YW5uOnR3bw==";  // ann:two
    EXPECT_EQ(status_with(ann_one), 401);

    e2e::CommandResult added = e2e::run_command(site, "--user-add ann", first);
    EXPECT_EQ(added.exit_code, 0) << added.err;
    EXPECT_NE(added.err.find("user \"ann\" added (in the running Ambrelle)"), std::string::npos) << added.err;
    EXPECT_EQ(status_with(ann_one), 200);
    // Read while the server still runs, so the save cannot have waited for the shutdown. The text
    // matches only if ann directly follows the section's header.
    EXPECT_NE(site.saved_registry().find("\\Users]\n\"ann\"="), std::string::npos) << site.saved_registry();
    EXPECT_EQ(e2e::run_command(site, "--users").out, "ann\n");
    EXPECT_EQ(e2e::run_command(site, "--user-add ANN", first).exit_code, 1);

    e2e::CommandResult changed = e2e::run_command(site, "--user-password ann", second);
    EXPECT_EQ(changed.exit_code, 0) << changed.err;
    EXPECT_EQ(status_with(ann_one), 401);
    EXPECT_EQ(status_with(ann_two), 200);

    e2e::CommandResult removed = e2e::run_command(site, "--user-del Ann");
    EXPECT_EQ(removed.exit_code, 0) << removed.err;
    EXPECT_EQ(status_with(ann_two), 401);
    EXPECT_EQ(site.saved_registry().find("\"ann\"="), std::string::npos);
    EXPECT_EQ(e2e::run_command(site, "--user-del ann").exit_code, 1);
    EXPECT_EQ(server.stop(), 0);
    // Checked again after the stop, because a save on the way down from an outdated list would
    // bring the user back.
    EXPECT_EQ(site.saved_registry().find("\"ann\"="), std::string::npos);
}
