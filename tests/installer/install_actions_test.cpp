/*
 * Exercises the installing and uninstalling functions directly, with no wizard, on real files
 * below a temporary home folder. The tests and the code under test share the globals server_config
 * and install_choices: a test fills them, calls install_files() through the fixture's install(),
 * then looks at the folder tree, the registry file and the recorded message boxes. The
 * installation folder has to be in server_config before install() is called. Uninstall tests start
 * from such an installation or from a small tree built by hand, and put files of the user's own
 * beside it to show what must survive.
 */
#include <sys/stat.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/default_mime_types.h"
#include "installer/desktop_shortcuts.h"
#include "installer/install_actions.h"
#include "installer/sample_website.h"
#include "installer/uninstaller.h"
#include "installer_fixture.h"
#include "platform/file_io.h"

namespace {

namespace fs = std::filesystem;

// Turns both kinds of absence into text, so a failed comparison tells a key that does not exist
// ("<no key>") from a key without that value ("<missing>"). A value has to fit in 600 bytes with
// its ending. The key is closed before the status is looked at, so neither outcome leaves it open.
std::string registry_value(const std::string& root, const char* key, const char* name) {
    RegistryKey* k = registry_open_key(root.c_str(), key);
    if (!k) return "<no key>";
    char text[600] = "";
    RegistryStatus status = registry_query_string(k, name, text, sizeof text);
    registry_close_key(k);
    return status == RegistryStatus::ok ? text : "<missing>";
}

class InstallActions : public InstallerTest {
protected:
    // Installs the way Finish does it, without starting the copy; returns the installed program.
    std::string install(bool sample = true, bool shortcuts = true) {
        // One argument drives three separate choices, so tests through this helper get either all
        // shortcuts or none; a test for a single one has to set install_choices itself.
        install_choices.sample_website = sample;
        install_choices.desktop_shortcut = install_choices.start_menu_shortcuts = install_choices.startup_shortcut =
            shortcuts;
        char program[400];
        EXPECT_EQ(install_files(nullptr, program, sizeof program), 1);
        registry_set_file_path(registry_path.c_str());  // what a new process would read
        // Filling server_config again from the file makes later checks see what was saved. Without
        // it, a field that was set in memory but never written would still pass.
        load_settings(nullptr);
        return program;
    }
    // Written out by hand instead of asking default_installation_folder(), so that function is
    // tested against it. It matches the XDG_DATA_HOME the fixture sets, and ends in a slash so
    // that names can be appended directly.
    std::string folder() const { return home + "/.local/share/Ambrelle/"; }
    // Call it before install(), because install_files() takes its target from
    // server_config.InstallationFolder. A failed ASSERT here leaves only this helper; the calling
    // test would carry on.
    void choose_default_folder() {
        ASSERT_TRUE(default_installation_folder(server_config.InstallationFolder, sizeof server_config.InstallationFolder));
        EXPECT_EQ(std::string(server_config.InstallationFolder), folder());
    }
};

TEST_F(InstallActions, DefaultMimeTableHasTheClassicRowsWithCssMendedThenOursAndEarlierPairsWin) {
    // The 170 rows hold 163 different extensions, so seven rows repeat an extension that another
    // row already has. Adding or removing a row changes both numbers, and the stored count at the
    // end of the test with them.
    ASSERT_EQ(classic_mime_type_count, 170u);
    std::set<std::string> classic;
    for (size_t i = 0; i < classic_mime_type_count; ++i) classic.insert(classic_mime_types[i].extension);
    EXPECT_EQ(classic.size(), 163u);
    // The modern table may not repeat a classic extension: the final count adds the two sizes, and
    // an overlap would make it too high.
    for (size_t i = 0; i < modern_mime_type_count; ++i)
        EXPECT_EQ(classic.count(modern_mime_types[i].extension), 0u) << modern_mime_types[i].extension;

    // Has to be added before the defaults, since the case checked is that a pair already present
    // keeps its type when the table brings its own.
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
    // Counts the nodes after a save and a load. Repeated extensions must have collapsed to one
    // pair each, and the earlier "txt" pair takes the place of the table's instead of adding one,
    // so the sum is 163 plus the modern rows.
    size_t stored = 0;
    for (PairNode* n = server_config.MimeTypes; n; n = n->next) ++stored;
    EXPECT_EQ(stored, 163u + modern_mime_type_count);
}

TEST_F(InstallActions, FreshInstallationMakesProgramEntriesSampleSiteAndSettings) {
    choose_default_folder();
    std::string program = install();
    // The installer copies the program that is running, which here is the test program itself. The
    // expected file name and size are therefore taken from it and not from a fixed name.
    char own[400];
    ASSERT_TRUE(program_file_path(own, sizeof own));
    std::string name = fs::path(own).filename();
    EXPECT_EQ(program, folder() + name);
    EXPECT_EQ(fs::file_size(program), fs::file_size(own));
    // A copy with the right bytes but no execute permission could not be started by the shortcuts.
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);

    std::string docroot = folder() + "docroot/";
    EXPECT_EQ(std::string(server_config.DocRoot), docroot);
    std::string page = read_text(docroot + "index.html");
    // The page has two places filled with paths. The closing quote right after the slash keeps the
    // second search from matching the index.html path, and the order check catches the two being
    // swapped. A "%s" left over would mean a place was not filled.
    size_t own_path = page.find("\"" + docroot + "index.html\"");
    size_t site = page.find("\"" + docroot + "\"");
    EXPECT_NE(own_path, std::string::npos);
    EXPECT_NE(site, std::string::npos);
    EXPECT_LT(own_path, site);
    EXPECT_EQ(page.find('\r'), std::string::npos);
    EXPECT_EQ(page.find("%s"), std::string::npos);
    const struct {
        const char* name;
        int width, height;
    } pictures[] = {{"background.gif", 2000, 1}, {"bullet.gif", 12, 22}, {"sunburst.gif", 140, 111}};
    // A GIF starts with a 6-byte signature and a 7-byte screen descriptor, hence more than 13
    // bytes. Width and height are 16-bit with the low byte first: 2000 is stored as 208 and 7, and
    // 208 + 7 * 256 = 2000. The unsigned casts matter, because 208 in a signed char would be
    // negative and spoil the result. The file ends with the trailer byte ';'.
    for (const auto& p : pictures) {
        std::string gif = read_text(docroot + p.name);
        ASSERT_GT(gif.size(), 13u) << p.name;
        EXPECT_EQ(gif.substr(0, 6), "GIF89a") << p.name;
        EXPECT_EQ((unsigned char)gif[6] | (unsigned char)gif[7] << 8, p.width) << p.name;
        EXPECT_EQ((unsigned char)gif[8] | (unsigned char)gif[9] << 8, p.height) << p.name;
        EXPECT_EQ(gif.back(), ';') << p.name;
    }

    std::string entry = "Ambrelle Webserver.desktop";
    // The newline straight after the closing quote is part of the search, so an entry that passed
    // any switch would fail. Only the uninstall entry below carries "-u".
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

TEST_F(InstallActions, DesktopEntriesPassTheValidatorWithAwkwardFolderNames) {
    if (!fs::exists("/usr/bin/desktop-file-validate")) GTEST_SKIP() << "desktop-file-validate is not installed";
    // Holds the characters that are special in an Exec line: double quote, dollar, percent,
    // backslash and backquote, with spaces that force quoting.
    std::string target = home + "/my \"web\" $erver 100% \\ `x`/ambrelle";
    std::string text = desktop_entry_text("Ambrelle Webserver.desktop", target.c_str(), "-u", "Ambrelle 1.05");
    std::string path = root + "/Ambrelle Webserver.desktop";
    write_text(path, text);
    // The single quotes are for the shell, as the entry's file name contains spaces. The
    // validator's output goes to a file so that it can be shown when the check fails.
    std::string command = "desktop-file-validate '" + path + "' > '" + root + "/validate.txt' 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << read_text(root + "/validate.txt") << text;
    // Two layers of escaping are expected. Quoting puts a backslash before a quote, dollar,
    // backquote or backslash, and the string rules of the file then double each backslash. So a
    // quote becomes two backslashes and a quote, one backslash becomes four, and a percent sign is
    // simply doubled.
    EXPECT_NE(text.find("Exec=\"" + std::string(home) + "/my \\\\\"web\\\\\" \\\\$erver 100%% \\\\\\\\ \\\\`x\\\\`/ambrelle\" -u\n"),
              std::string::npos)
        << text;
}

TEST_F(InstallActions, ChoicesDecideWhatIsMadeAndAnExistingWebsiteIsLeftAlone) {
    choose_default_folder();
    // The user's own site lies outside the installation folder, so a sample site made by mistake
    // would show up as a docroot folder there, and an overwritten page as text other than "mine".
    std::string site = home + "/site/";
    write_text(site + "index.html", "mine");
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
    // A path that runs through an ordinary file cannot be created by any user, so the failure does
    // not depend on the permissions the tests run with.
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

    // An empty path counts as success with nothing to do, and missing parents are made along the
    // way: a, then b, then c.
    EXPECT_EQ(make_folder_path(nullptr, ""), 1);
    EXPECT_EQ(make_folder_path(nullptr, (root + "/a/b/c/").c_str()), 1);
    EXPECT_TRUE(fs::is_directory(root + "/a/b/c"));
}

TEST_F(InstallActions, FirstStartSwitchOffersAnAccountOnlyWhenOnlineWithoutOne) {
    const struct {
        const char* member;
        bool offline, proxy;
        const char* expected;
    } cases[] = {{"", false, false, "-c"}, {"alice", false, false, "-b"}, {"", true, false, "-b"}, {"", false, true, "-b"}};
    // Each round sets all three inputs, so nothing carries over from the round before. "-c" needs
    // an empty member name with neither offline nor proxy chosen; each other row breaks exactly
    // one of these conditions.
    for (const auto& c : cases) {
        std::snprintf(server_config.Membername, sizeof server_config.Membername, "%s", c.member);
        install_choices.offline = c.offline;
        install_choices.proxy = c.proxy;
        EXPECT_STREQ(first_start_switch(), c.expected) << c.member << c.offline << c.proxy;
    }
}

// ---- the uninstaller ----

TEST_F(InstallActions, DeleteFolderTreeRemovesLinksAsLinksAndKeepsDotFolders) {
    // The links lead to a folder, to a file and to nothing. The outside folder is a sibling of the
    // tree, so its file can only disappear if a link is followed.
    std::string tree = root + "/tree";
    std::string outside = root + "/outside";
    write_text(outside + "/precious.txt", "keep me");
    write_text(tree + "/a.txt", "a");
    write_text(tree + "/.hidden-file", "h");
    write_text(tree + "/sub/deeper/b.txt", "b");
    fs::create_symlink(outside, tree + "/link-to-folder");
    fs::create_symlink(outside + "/precious.txt", tree + "/sub/link-to-file");
    fs::create_symlink(root + "/nowhere", tree + "/dangling");
    delete_folder_tree((tree + "/").c_str(), 1, 0);
    // symlink_status looks at the name itself. A plain exists() would follow a link, and report
    // one that leads nowhere as gone although it is still there. The tree being gone also shows
    // that a hidden file, unlike a hidden folder, is deleted.
    EXPECT_FALSE(fs::exists(fs::symlink_status(tree)));
    EXPECT_EQ(read_text(outside + "/precious.txt"), "keep me");

    // A folder whose name begins with a full stop is not entered, and keeps the folders above it.
    write_text(tree + "/.config/kept", "k");
    // An ordinary file beside the dot folder shows that the rest of the tree is still cleared when
    // the folder itself has to stay.
    write_text(tree + "/gone.txt", "g");
    delete_folder_tree(tree.c_str(), 1, 0);
    EXPECT_TRUE(fs::exists(tree + "/.config/kept"));
    EXPECT_FALSE(fs::exists(tree + "/gone.txt"));

    // The folder given may itself be a link: it is not followed.
    fs::create_symlink(outside, root + "/link-given");
    // The slash at the end matters: the system resolves "link/" to the folder behind it, so a
    // check on the path as given would see a real folder and not a link.
    delete_folder_tree((root + "/link-given/").c_str(), 1, 0);
    EXPECT_EQ(read_text(outside + "/precious.txt"), "keep me");
}

TEST_F(InstallActions, OnlyAFolderHoldingTheProgramAndNoHomeOrAncestorMayBeRemoved) {
    std::string installed = root + "/apps/Ambrelle/";
    write_text(installed + "ambrelle", "program");
    // The home folder and its parent both get a file of the program's name. Holding the program is
    // thus not enough, and these rows are refused for being the home folder or above it.
    write_text(home + "/ambrelle", "a file of that name in the home folder");
    write_text(root + "/ambrelle", "and above it");
    fs::create_directories(root + "/empty");
    fs::create_symlink(installed, root + "/link-to-installed");
    const struct {
        std::string folder;
        bool removable;
    } cases[] = {
        {installed, true},
        {root + "/apps/Ambrelle", true},
        {"/", false},
        {home + "/", false},
        {home, false},
        {root + "/", false},
        {root + "/home/../apps/Ambrelle/", true},
        {root + "/apps/Ambrelle/../../home/", false},
        {root + "/empty/", false},
        {root + "/link-to-installed/", false},
        {"apps/Ambrelle/", false},
        {"", false},
    };
    // Paths with ".." are judged by where they lead: home/../apps/Ambrelle is the real
    // installation and may go, while apps/Ambrelle/../../home is the home folder and may not. A
    // link, a relative path and an empty one are refused even where they would lead to the
    // program.
    for (const auto& c : cases)
        EXPECT_EQ(is_removable_installation_folder(c.folder.c_str(), "ambrelle", home.c_str()), c.removable) << c.folder;
}

TEST_F(InstallActions, SecondStageRemovesEverythingItMadeAndNothingElse) {
    choose_default_folder();
    install();
    write_text(home + "/Desktop/notes.txt", "mine");
    write_text(home + "/.local/share/applications/other.desktop", "someone else's");
    write_text(home + "/outside/precious.txt", "keep me");
    // Placed inside the folder that will be deleted, so removing the installation has to drop the
    // link and leave its target alone.
    fs::create_symlink(home + "/outside", folder() + "docroot/link-out");
    RegistryKey* other = registry_create_key(registry_current_user, "Software\\Ambrelle\\Other");
    registry_set_dword(other, "Kept", 1);
    registry_close_key(other);
    // The extra key has to be in the file as well as in memory, as the registry is read again from
    // the file after the uninstall.
    registry_save();

    // Called directly in this process, so the question and whatever comes before the second stage
    // play no part here.
    uninstall_second_stage();
    registry_set_file_path(registry_path.c_str());
    EXPECT_FALSE(fs::exists(home + "/.local/share/Ambrelle"));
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

TEST_F(InstallActions, SecondStageLeavesAnInstallationFolderEditedToTheHomeFolder) {
    choose_default_folder();
    std::string program = install();
    write_text(home + "/precious.txt", "keep me");
    // Stands for a settings file changed by hand after installation. Only the stored value is
    // altered; the program and its shortcuts stay where install() put them.
    RegistryKey* key = registry_open_key(registry_current_user, settings_key_path);
    registry_set_string(key, "InstallationFolder", (home + "/").c_str());
    registry_close_key(key);
    registry_save();
    // Even with a file of the program's name there.
    fs::copy_file(program, home + "/" + fs::path(program).filename().string());

    uninstall_second_stage();
    // The home folder is refused as a whole, yet the shortcuts and settings still go: a folder
    // that may not be removed does not stop the rest of the uninstall.
    EXPECT_EQ(read_text(home + "/precious.txt"), "keep me");
    EXPECT_TRUE(fs::exists(home + "/" + fs::path(program).filename().string()));
    EXPECT_FALSE(fs::exists(home + "/Desktop/Ambrelle Webserver.desktop"));
    registry_set_file_path(registry_path.c_str());
    EXPECT_FALSE(settings_exist());
}

TEST_F(InstallActions, UninstallQuestionNamesTheFolderAndNoChangesNothing) {
    std::snprintf(server_config.InstallationFolder, sizeof server_config.InstallationFolder, "%s/x/", home.c_str());
    answer_message_boxes({IDNO});
    EXPECT_EQ(uninstall_program(nullptr), 0);
    auto boxes = shown_message_boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Uninstall?");
    // The blank lines on both sides are part of the check: the folder stands in a paragraph of its
    // own, where the user can read what would be deleted.
    EXPECT_NE(boxes[0].text.find("\n\n" + home + "/x/\n\n"), std::string::npos);
    EXPECT_EQ(boxes[0].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_TRUE(fs::is_empty(root) || !fs::exists(root + "/ambrelle-uninstall-"));
    // The fixture points TMPDIR at root, so a temporary item with this prefix would appear here.
    // Searching backwards from position 0 can only match at the start of the name.
    for (const auto& entry : fs::directory_iterator(root))
        EXPECT_EQ(entry.path().filename().string().rfind("ambrelle-uninstall-", 0), std::string::npos);
}

}  // namespace
