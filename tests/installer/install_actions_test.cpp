/*
 * Runs the real installation steps into the fixture's home folder, then compares what they left on
 * disk with what was asked for: program copy, desktop entries, sample website, settings and
 * manifest. The later tests change that result the way a user might and call the uninstaller's
 * second stage, which must take away recorded, unchanged entries and leave the rest. Input and
 * outcome pass through the globals server_config and install_choices, so a test sets the
 * installation folder first, calls install() next and reads the reloaded settings last. Message
 * boxes are answered and recorded by the fixture instead of being waited on.
 */
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/default_mime_types.h"
#include "installer/desktop_shortcuts.h"
#include "installer/folder_making.h"
#include "installer/install_actions.h"
#include "installer/installation_manifest.h"
#include "installer/sample_website.h"
#include "installer/uninstaller.h"
#include "installer_fixture.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;

// Gives a different marker for an absent key and an absent value, so a failed comparison shows
// which of the two was missing. The key is closed before either result is returned.
std::string registry_value(const std::string& root, const char* key, const char* name) {
    RegistryKey* k = registry_open_key(root.c_str(), key);
    if (!k) return "<no key>";
    char text[600] = "";
    RegistryStatus status = registry_query_string(k, name, text, sizeof text);
    registry_close_key(k);
    return status == RegistryStatus::ok ? text : "<missing>";
}

// Holds the steps that most tests share. choose_default_folder() must come before install(),
// because the installation folder is taken from server_config and not passed as an argument.
class InstallActions : public InstallerTest {
protected:
    // Installs the way Finish does it, without starting the copy; returns the installed program.
    std::string install(bool sample = true, bool shortcuts = true) {
        install_choices.sample_website = sample;
        // One argument drives all three shortcut choices, so the tests cover all or none of them,
        // not a mixture.
        install_choices.desktop_shortcut = install_choices.start_menu_shortcuts = install_choices.startup_shortcut =
            shortcuts;
        char program[400];
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile
        // in a function that returns a string. After a failure here the test goes on with whatever
        // is in program.
        EXPECT_EQ(install_files(nullptr, program, sizeof program), 1);
        registry_set_file_path(registry_path.c_str());  // what a new process would read
        // Refills server_config from the file, so checks made after install() test what was stored
        // and not what was left in memory.
        load_settings(nullptr);
        return program;
    }
    // Ends with a slash, as the configured folder does, so callers append file names directly.
    std::string folder() const { return home + "/.local/share/Ambrelle/"; }
    // An ASSERT that fails in here leaves only this helper; the calling test still runs its next
    // line.
    void choose_default_folder() {
        ASSERT_TRUE(default_installation_folder(server_config.InstallationFolder, sizeof server_config.InstallationFolder));
        EXPECT_EQ(std::string(server_config.InstallationFolder), folder());
    }
};

// Checks the tables themselves first, then the list they produce after a trip through the settings
// file.
TEST_F(InstallActions, DefaultMimeTableHasTheClassicRowsWithCssMendedThenOursAndEarlierPairsWin) {
    ASSERT_EQ(classic_mime_type_count, 170u);
    std::set<std::string> classic;
    for (size_t i = 0; i < classic_mime_type_count; ++i) classic.insert(classic_mime_types[i].extension);
    // 170 rows with 163 different extensions: seven rows repeat an extension listed elsewhere in
    // the table, and the set drops them.
    EXPECT_EQ(classic.size(), 163u);
    // No overlap between the two tables is what lets the final count be a plain sum.
    for (size_t i = 0; i < modern_mime_type_count; ++i)
        EXPECT_EQ(classic.count(modern_mime_types[i].extension), 0u) << modern_mime_types[i].extension;

    // Added before the defaults, so the txt case below shows that a pair already in the list beats
    // the default one.
    pair_list_add(&config_arena, &server_config.MimeTypes, "txt", "text/x-kept");  // from an earlier installation
    ASSERT_EQ(add_default_mime_types(), 1);
    save_settings(nullptr);
    load_settings(nullptr);
    const struct {
        const char* extension;
        const char* type;
    } cases[] = {
        {"css", "text/css"},          {"vbs", "video/mpeg"},     {"avi", "video/msvideo"}, {"mid", "audio/midi"},
        {"xls", "application/vnd.ms-excel"}, {"txt", "text/x-kept"}, {"svg", "image/svg+xml"}, {"woff2", "font/woff2"},
        {"wasm", "application/wasm"}, {"json", "application/json"}, {"mp4", "video/mp4"},   {"html", "text/html"},
    };
    for (const auto& c : cases) {
        const char* type = pair_list_find(server_config.MimeTypes, c.extension);
        EXPECT_STREQ(type ? type : "<none>", c.type) << c.extension;
    }
    size_t stored = 0;
    for (PairNode* n = server_config.MimeTypes; n; n = n->next) ++stored;
    // The repeated classic rows and the second txt pair must not survive the reload: one pair is
    // left per extension, which gives 163 plus the modern rows.
    EXPECT_EQ(stored, 163u + modern_mime_type_count);
}

TEST_F(InstallActions, FreshInstallationMakesProgramEntriesSampleSiteAndSettings) {
    choose_default_folder();
    std::string program = install();
    // The program that gets installed is the running test executable, so the expected name and
    // size are read from it.
    char own[400];
    ASSERT_TRUE(program_file_path(own, sizeof own));
    std::string name = fs::path(own).filename();
    EXPECT_EQ(program, folder() + name);
    EXPECT_EQ(fs::file_size(program), fs::file_size(own));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

    std::string docroot = folder() + "docroot/";
    EXPECT_EQ(std::string(server_config.DocRoot), docroot);
    std::string page = read_text(docroot + "index.html");
    // Both searches include the closing quote. Without it the folder would also match at the start
    // of the longer index.html path, and the order check below would prove nothing.
    size_t own_path = page.find("\"" + docroot + "index.html\"");
    size_t site = page.find("\"" + docroot + "\"");
    EXPECT_NE(own_path, std::string::npos);
    EXPECT_NE(site, std::string::npos);
    EXPECT_LT(own_path, site);
    EXPECT_EQ(page.find('\r'), std::string::npos);
    // A leftover %s would mean that a placeholder in the page template was never filled in.
    EXPECT_EQ(page.find("%s"), std::string::npos);
    const struct {
        const char* name;
        int width, height;
    } pictures[] = {{"background.gif", 2000, 1}, {"bullet.gif", 12, 22}, {"sunburst.gif", 140, 111}};
    for (const auto& p : pictures) {
        std::string gif = read_text(docroot + p.name);
        // A GIF signature (6 bytes) and screen descriptor (7 bytes) make 13; the indexing below
        // needs them to be present, so a shorter file stops the test.
        ASSERT_GT(gif.size(), 13u) << p.name;
        EXPECT_EQ(gif.substr(0, 6), "GIF89a") << p.name;
        // Width and height are stored low byte first: 2000 is 0xD0 0x07, that is 208 + 7 * 256.
        // The casts matter where char is signed, since 0xD0 would otherwise become negative and
        // spoil the sum.
        EXPECT_EQ((unsigned char)gif[6] | (unsigned char)gif[7] << 8, p.width) << p.name;
        EXPECT_EQ((unsigned char)gif[8] | (unsigned char)gif[9] << 8, p.height) << p.name;
        // The GIF format ends with the byte ';', so a picture that was cut short fails here.
        EXPECT_EQ(gif.back(), ';') << p.name;
    }

    std::string entry = "Ambrelle Webserver.desktop";
    // The newline straight after the closing quote proves that these entries start the program
    // with no switch; the uninstall entry below must carry -u.
    for (std::string place : {home + "/.config/autostart/", home + "/Desktop/", home + "/.local/share/applications/Ambrelle/"})
        EXPECT_NE(read_text(place + entry).find("Exec=\"" + program + "\"\n"), std::string::npos) << place;
    EXPECT_NE(fs::status(home + "/Desktop/" + entry).permissions() & fs::perms::owner_exec, fs::perms::none);
    std::string uninstall = read_text(home + "/.local/share/applications/Ambrelle/Uninstall Ambrelle Webserver.desktop");
    EXPECT_NE(uninstall.find("Exec=\"" + program + "\" -u\n"), std::string::npos);
    EXPECT_NE(uninstall.find("Name=Uninstall Ambrelle Webserver\n"), std::string::npos);
    for (const char* size : {"48x48", "64x64", "128x128", "256x256"})
        EXPECT_TRUE(fs::exists(home + "/.local/share/icons/hicolor/" + size + "/apps/ambrelle.png")) << size;
    EXPECT_TRUE(fs::exists(home + "/.local/share/icons/hicolor/scalable/apps/ambrelle.svg"));

    EXPECT_EQ(registry_value(registry_local_machine, uninstall_entry_key, "DisplayName"), "Ambrelle");
    EXPECT_EQ(registry_value(registry_local_machine, uninstall_entry_key, "UninstallString"), program + " -u");
    EXPECT_EQ(std::string(server_config.InstallationFolder), folder());
    EXPECT_EQ(std::string(server_config.LogFilename), folder() + "access.log");
    EXPECT_EQ(server_config.AllowDirListings, 1u);
    EXPECT_EQ(server_config.LogRequests, 1u);
    EXPECT_STREQ(pair_list_find(server_config.MimeTypes, "css"), "text/css");
}

// The path passes through two layers of escaping: quoting for the Exec argument, then escaping for
// a desktop entry string. Both the external validator and an exact comparison check the result.
TEST_F(InstallActions, DesktopEntriesPassTheValidatorWithAwkwardFolderNames) {
    if (!fs::exists("/usr/bin/desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    std::string target = home + "/my \"web\" $erver 100% \\ `x`/ambrelle";
    std::string text = desktop_entry_text("Ambrelle Webserver.desktop", target.c_str(), "-u", "Ambrelle 1.05");
    std::string path = root + "/Ambrelle Webserver.desktop";
    write_text(path, text);
    std::string command = "desktop-file-validate '" + path + "' > '" + root + "/validate.txt' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text(root + "/validate.txt") << text;
    EXPECT_NE(text.find("Exec=\"" + std::string(home) + "/my \\\\\"web\\\\\" \\\\$erver 100%% \\\\\\\\ \\\\`x\\\\`/ambrelle\" -u\n"),
              std::string::npos)
        << text;
}

TEST_F(InstallActions, ChoicesDecideWhatIsMadeAndAnExistingWebsiteIsLeftAlone) {
    choose_default_folder();
    std::string site = home + "/site/";
    write_text(site + "index.html", "mine");
    // DocRoot is set before the installation, as if an earlier website were configured; it must
    // come back from the saved settings unchanged.
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s", site.c_str());
    install(false, false);
    EXPECT_EQ(std::string(server_config.DocRoot), site);
    EXPECT_EQ(read_text(site + "index.html"), "mine");
    EXPECT_FALSE(fs::exists(folder() + "docroot"));
    EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Ambrelle"));
    EXPECT_FALSE(fs::exists(home + "/Desktop/Ambrelle Webserver.desktop"));
    EXPECT_FALSE(fs::exists(home + "/.config/autostart/Ambrelle Webserver.desktop"));
    // Installing again over the same folder replaces the program file.
    std::string program = install(false, false);
    EXPECT_TRUE(fs::is_regular_file(program));
}

TEST_F(InstallActions, FolderThatCannotBeMadeStopsWithItsMessage) {
    // A plain file in the middle of the path makes folder creation fail even for root, which a
    // folder without write permission would not.
    write_text(root + "/plain-file", "x");
    std::snprintf(server_config.InstallationFolder, sizeof server_config.InstallationFolder, "%s/plain-file/Ambrelle/",
                  root.c_str());
    char program[400];
    EXPECT_EQ(install_files(nullptr, program, sizeof program), 0);
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Unable to create destination folder");
    EXPECT_EQ(boxes[0].title, "Create Folder Error");
    EXPECT_FALSE(fs::exists(registry_path));  // nothing saved

    // An empty path counts as success with nothing to make, and one call makes several missing
    // levels.
    EXPECT_EQ(make_folder_path(nullptr, ""), 1);
    EXPECT_EQ(make_folder_path(nullptr, (root + "/a/b/c/").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
}

TEST_F(InstallActions, FirstStartSwitchOffersAnAccountOnlyWhenOnlineWithoutOne) {
    const struct {
        const char* member;
        bool offline, proxy;
        const char* service;
        const char* expected;
    } cases[] = {{"", false, false, "network.example", "-c"}, {"alice", false, false, "network.example", "-b"},
                 {"", true, false, "network.example", "-b"},  {"", false, true, "network.example", "-b"},
                 {"", false, false, "", "-b"}};
    // The first row meets every condition for -c. Each later row changes just one of them (a
    // member name, offline, a proxy, no service host), and each alone must turn the answer to -b.
    for (const auto& c : cases) {
        std::snprintf(server_config.Membername, sizeof server_config.Membername, "%s", c.member);
        std::snprintf(server_config.ServiceHost, sizeof server_config.ServiceHost, "%s", c.service);
        install_choices.offline = c.offline;
        install_choices.proxy = c.proxy;
        EXPECT_STREQ(first_start_switch(), c.expected) << c.member << c.offline << c.proxy << c.service;
    }
}

// ---- the uninstaller ----

TEST_F(InstallActions, ManifestKeepsAnyPathAndSkipsLinesItDoesNotKnow) {
    // Tab and newline are the manifest's own field and line separators, so this path reads back
    // intact only if they are escaped when written. The backslash checks that the escaping itself
    // can be undone.
    std::string odd = root + "/a\tb\nc\\d \"e\"";
    write_text(odd, "12345");
    InstallationManifest made;
    record_installation_folder(&made, (root + "/x/").c_str());
    record_made_folder(&made, (root + "/x/").c_str());
    record_made_file(&made, odd.c_str());
    // This file does not exist, yet its record must still be written and read back, with the mark
    // that it may grow.
    record_made_file(&made, (root + "/x/access.log").c_str(), true);
    ASSERT_TRUE(write_installation_manifest(made));
    std::string text = read_text(installation_manifest_path());
    write_text(installation_manifest_path(), text + "a line of a later version\n");

    InstallationManifest read;
    ASSERT_TRUE(read_installation_manifest(&read));
    // The folder was recorded with a trailing slash and is kept without it; the lookup below must
    // still accept the form with the slash.
    EXPECT_EQ(read.installation_folders, std::vector<std::string>{root + "/x"});
    EXPECT_EQ(read.folders, std::vector<std::string>{root + "/x"});
    ASSERT_EQ(read.files.size(), 2u);
    EXPECT_EQ(read.files[0].path, odd);
    EXPECT_EQ(read.files[0].stamp.size, 5u);
    EXPECT_EQ(read.files[0].stamp.modified_ns, made.files[0].stamp.modified_ns);
    EXPECT_TRUE(read.files[1].grows);
    EXPECT_TRUE(manifest_lists_installation_folder(read, (root + "/x/").c_str()));

    // The first line decides: with a wrong one the file is refused although a well-formed record
    // follows, and the entries left in read from the earlier call must be cleared.
    write_text(installation_manifest_path(), "not a manifest\nfile\t5\t0\t" + odd + "\n");
    EXPECT_FALSE(read_installation_manifest(&read));
    EXPECT_TRUE(read.files.empty());
}

// The uninstaller removes what the installation made and is still as it made it: what the user put
// beside it, changed since, or swapped for a link stays, and so does what a link points to.
TEST_F(InstallActions, SecondStageRemovesOnlyWhatTheInstallationMadeAndIsStillAsMade) {
    choose_default_folder();
    std::string program = install();
    write_text(home + "/outside/precious.txt", "keep me");
    write_text(folder() + "notes.txt", "mine");
    // The added words change the size, so the page no longer matches its recorded stamp.
    write_text(folder() + "docroot/index.html", read_text(folder() + "docroot/index.html") + "<p>my own words</p>");
    fs::remove(folder() + "docroot/bullet.gif");
    // The link sits at a recorded path, so the path alone must not be enough to remove it or its
    // target.
    fs::create_symlink(home + "/outside/precious.txt", folder() + "docroot/bullet.gif");
    // A made folder swapped for a link to a copy: the copy's pages match the record, and still stay.
    fs::rename(folder() + "help", home + "/moved-help");
    fs::create_symlink(home + "/moved-help", folder() + "help");
    // A user's folder inside a made folder: docroot is then not empty and has to stay with it.
    fs::create_directories(folder() + "docroot/photos");
    write_text(folder() + "docroot/photos/cat.jpg", "meow");

    uninstall_second_stage();
    EXPECT_FALSE(fs::exists(program));
    EXPECT_FALSE(fs::exists(folder() + "docroot/background.gif"));
    EXPECT_FALSE(fs::exists(folder() + "access.log"));
    EXPECT_EQ(read_text(folder() + "notes.txt"), "mine");
    EXPECT_NE(read_text(folder() + "docroot/index.html").find("my own words"), std::string::npos);
    EXPECT_EQ(read_text(folder() + "docroot/photos/cat.jpg"), "meow");
    EXPECT_TRUE(fs::is_symlink(folder() + "docroot/bullet.gif"));
    EXPECT_EQ(read_text(home + "/outside/precious.txt"), "keep me");
    EXPECT_TRUE(fs::is_symlink(folder() + "help"));
    EXPECT_TRUE(fs::is_regular_file(home + "/moved-help/index.html"));

    // The folders it made go when they are empty, the settings file with nothing left in it too.
    for (const char* made : {"/.config/autostart", "/.local/share/applications", "/.local/share/icons", "/.config"})
        EXPECT_FALSE(fs::exists(home + made)) << made;
    EXPECT_FALSE(fs::exists(registry_path));
    EXPECT_FALSE(fs::exists(installation_manifest_path()));
    EXPECT_TRUE(fs::exists(home + "/Desktop"));  // it was there before
}

TEST_F(InstallActions, SecondStageNeverCrossesIntoAFileSystemMountedInside) {
    choose_default_folder();
    install();
    std::string page = folder() + "docroot/index.html";
    InstallationManifest made;
    ASSERT_TRUE(read_installation_manifest(&made));
    FileStamp stamp;
    // Taken before the fork, so the child can give its look-alike file the same size and time.
    ASSERT_TRUE(file_stamp_no_follow(page.c_str(), &stamp));
    // In a mount namespace of its own (root only), a file system over the website folder holds a
    // file of the same name, size and time as the page the installation wrote.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Making the whole tree private keeps the tmpfs mount from spreading to the parent's
        // namespace. The mount ends with the child, so the installed files reappear for cleanup.
        // Exit code 77 tells the parent that mounting was not permitted, which becomes a skip.
        if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", (folder() + "docroot").c_str(), "tmpfs", 0, nullptr) != 0)
            _exit(77);
        std::string text(stamp.size, 'x');
        write_text(page, text);
        // Leaves the access time alone and splits the recorded nanoseconds: 1500000000 becomes 1
        // second and 500000000 nanoseconds.
        timespec times[2] = {{0, UTIME_OMIT}, {stamp.modified_ns / 1000000000, stamp.modified_ns % 1000000000}};
        utimensat(AT_FDCWD, page.c_str(), times, 0);
        // Path, size and time all match the record now, so only noticing the different file system
        // can keep this file.
        remove_recorded_entries(made, 1, 0);
        // _exit skips the exit handlers and buffered output that the child inherited from the test
        // process.
        _exit(fs::exists(page) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace for this user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "a file on the mounted file system was removed";
}

TEST_F(InstallActions, SecondStageRemovesEverythingItMadeAndNothingElse) {
    choose_default_folder();
    install();
    write_text(home + "/Desktop/notes.txt", "mine");
    write_text(home + "/.local/share/applications/other.desktop", "someone else's");
    write_text(home + "/outside/precious.txt", "keep me");
    fs::create_symlink(home + "/outside", folder() + "docroot/link-out");
    // A neighbour key under the same parent, saved to the file, shows that removing the program's
    // own settings does not take the parent with it.
    RegistryKey* other = registry_create_key(registry_current_user, "Software\\Ambrelle\\Other");
    registry_set_dword(other, "Kept", 1);
    registry_close_key(other);
    registry_save();

    uninstall_second_stage();
    registry_set_file_path(registry_path.c_str());
    // The link is the user's: it stays, and so do the folders that hold it.
    EXPECT_TRUE(fs::is_symlink(folder() + "docroot/link-out"));
    // The iterator does not follow links to folders by default, so the contents of the outside
    // folder are not mistaken for leftovers. Whatever remains must be a folder or the link itself.
    for (const auto& entry : fs::recursive_directory_iterator(folder()))
        EXPECT_TRUE(entry.is_directory() || entry.path() == folder() + "docroot/link-out") << entry.path();
    EXPECT_FALSE(fs::exists(home + "/.local/share/applications/Ambrelle"));
    EXPECT_FALSE(fs::exists(home + "/Desktop/Ambrelle Webserver.desktop"));
    EXPECT_FALSE(fs::exists(home + "/.config/autostart/Ambrelle Webserver.desktop"));
    EXPECT_FALSE(fs::exists(home + "/.local/share/icons/hicolor/48x48/apps/ambrelle.png"));
    EXPECT_EQ(read_text(home + "/Desktop/notes.txt"), "mine");
    EXPECT_EQ(read_text(home + "/.local/share/applications/other.desktop"), "someone else's");
    EXPECT_EQ(read_text(home + "/outside/precious.txt"), "keep me");
    EXPECT_FALSE(settings_exist());
    EXPECT_EQ(registry_open_key(registry_local_machine, uninstall_entry_key), nullptr);
    RegistryKey* kept = registry_open_key(registry_current_user, "Software\\Ambrelle\\Other");
    EXPECT_NE(kept, nullptr);  // another key under Software\Ambrelle keeps it
    registry_close_key(kept);
}

// The settings are the user's file: an InstallationFolder edited to the home folder or to a folder
// of other programs (even one holding a file of the program's name) loses nothing, while the
// installation itself still goes.
TEST_F(InstallActions, SecondStageLeavesAFolderTheSettingsWereEditedToName) {
    for (std::string edited : {home + "/", home + "/.local/bin/"}) {
        choose_default_folder();
        std::string program = install();
        std::string name = fs::path(program).filename().string();
        write_text(edited + "precious.txt", "keep me");
        write_text(edited + "other-tool", "#!/bin/sh\n");
        // Same name and same content as the installed program, but never recorded, so a match on
        // either must not be enough to remove it.
        fs::copy_file(program, edited + name, fs::copy_options::overwrite_existing);
        RegistryKey* key = registry_open_key(registry_current_user, settings_key_path);
        registry_set_string(key, "InstallationFolder", edited.c_str());
        registry_close_key(key);
        registry_save();

        uninstall_second_stage();
        EXPECT_EQ(read_text(edited + "precious.txt"), "keep me") << edited;
        EXPECT_TRUE(fs::exists(edited + "other-tool")) << edited;
        EXPECT_TRUE(fs::exists(edited + name)) << edited;
        // The setting now names another folder, so the real program can be found only through what
        // the installation recorded.
        EXPECT_FALSE(fs::exists(program)) << edited;
        EXPECT_FALSE(fs::exists(home + "/Desktop/Ambrelle Webserver.desktop")) << edited;
        // Rereads the file, then the globals, so the second round starts from what the uninstaller
        // left and not from the first round's values.
        registry_set_file_path(registry_path.c_str());
        EXPECT_FALSE(settings_exist()) << edited;
        load_settings(nullptr);
    }
}

TEST_F(InstallActions, UninstallQuestionNamesTheFolderAndNoChangesNothing) {
    std::snprintf(server_config.InstallationFolder, sizeof server_config.InstallationFolder, "%s/x/", home.c_str());
    // The answer must be queued before the call that shows the box.
    answer_message_boxes({IDNO});
    EXPECT_EQ(uninstall_program(nullptr), 0);
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Uninstall?");
    EXPECT_NE(boxes[0].text.find("\n\n" + home + "/x/\n\n"), std::string::npos);
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(fs::is_empty(root) || !fs::exists(root + "/ambrelle-uninstall-"));
    // rfind with position 0 tests only the start of each name: after No, no entry with this prefix
    // may be left in root.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().rfind("ambrelle-uninstall-", 0), std::string::npos);
}

}  // namespace
