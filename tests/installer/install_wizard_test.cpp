/*
 * Plays the installation wizard page by page on the headless backend and checks what each page
 * offers, refuses and leaves behind. A test hands run() a player; the background window's message
 * starts the wizard, the player clicks, types and presses the sheet's buttons, and the wizard ends
 * through Cancel, Finish or an answer that cancels it. What happened is then read from the global
 * install_choices and server_config, from the recorded message boxes and from the user's temporary
 * home. Answers to boxes and folder choosers have to be queued before the step that opens them.
 * Tests that run the wizard several times renew the backend before each further run, so that the
 * records hold that run's boxes only.
 */
#include <string>
#include <vector>

#include <algorithm>
#include <sstream>

#include "installer/install_actions.h"
#include "installer/install_wizard.h"
#include "installer/licence_agreement.h"
#include "installer/installation_manifest.h"
#include "installer_fixture.h"
#include "platform/listener.h"
#include "ui/messages.h"
#include "ui/toolkit.h"
#include "ui/window_state.h"

namespace {

namespace fs = std::filesystem;

void type_into(Window* page, int edit, const char* text) { type_text(page, edit, text); }

// Looks the page up anew on each call. A pointer kept from an earlier call still means the page it
// was taken on, so a player that presses Next or Back has to ask again before it touches the
// controls of the new page.
Window* page_at(Window* wizard) { return sheet_page_window(wizard, sheet_current_page(wizard)); }

// From the first page to page `target` (0-based) with the answers a user most often gives: "Yes",
// offline, and the proposed values.
void go_to_page(Window* wizard, int target) {
    // Starts from whatever page the wizard is on, so calls with rising targets continue the walk,
    // and a target already reached presses nothing.
    while (sheet_current_page(wizard) < target) {
        // Kept from before the press: it picks the answer this page needs and is what the new page
        // number is measured against.
        int before = sheet_current_page(wizard);
        if (before == 0) click(page_at(wizard), 1175);
        if (before == 1) click(page_at(wizard), 1221);
        sheet_press(wizard, sheet_button_next);
        // Ends the loop when a page refuses Next, which would otherwise be pressed forever. A
        // fatal assertion returns from this helper only: the player that called it carries on, on
        // the page where it got stuck.
        ASSERT_EQ(sheet_current_page(wizard), before + 1) << "stuck on page " << before;
    }
}

class InstallWizard : public InstallerTest {
protected:
    // The installer's run: the background window gets WMU_RUN_INSTALLER and plays the wizard.
    void run(std::function<void(Window*)> player) {
        // The player has to be waiting before the message is sent, because the wizard opens while
        // that message is being handled.
        play_dialog(install_wizard_id, std::move(player));
        Window* background = create_window(install_background_proc, nullptr);
        // Comes back only when the wizard has closed. The player may therefore capture the test's
        // locals by reference, and the results can be read as soon as run() returns.
        send_message(background, WMU_RUN_INSTALLER, 0, 0);
        destroy_window(background);
        // However the wizard ends, by Finish, Cancel or a refusal, the installer has to ask its
        // message loop to stop.
        EXPECT_TRUE(take_loop_quit());
    }
    // Keeps the first line of each box, in the order shown, so that tests can compare whole
    // sequences without the long texts. A text without a line break is kept whole, since substr()
    // with npos takes everything.
    std::vector<std::string> box_texts() const {
        std::vector<std::string> texts;
        for (const auto& box : shown_message_boxes()) texts.push_back(box.text.substr(0, box.text.find('\n')));
        return texts;
    }
    // Leaves the settings of an earlier installation for the next run to find, so it is called
    // before run(). The port is hexadecimal: 1fbb is 8123. CheckoutAtExit is left out on purpose
    // of the last check in the reinstallation test, which expects it to stay 0.
    void write_earlier_installation() {
        std::string text = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n"
                           "\"MajorVersion\"=dword:00000001\n\"MinorVersion\"=dword:00000004\n"
                           "\"InstallationFolder\"=\"" + home + "/old/\"\n\"DocRoot\"=\"" + home + "/site/\"\n"
                           "\"WSPort\"=dword:00001fbb\n\"DirectConnection\"=dword:00000000\n"
                           "\"CheckinAtConnect\"=dword:00000001\n\"CheckinAtStartup\"=dword:00000000\n";
        write_text(registry_path, text);
        registry_set_file_path(registry_path.c_str());
        // The website's folder has to exist, or the content page would ask whether to create it
        // and go_to_page would not get past that page unanswered.
        fs::create_directories(home + "/site");
    }
};

TEST_F(InstallWizard, AgreementOffersNextOnYesAndFinishOnNoWhichAborts) {
    run([](Window* wizard) {
        Window* page = page_at(wizard);
        EXPECT_EQ(list_count(page, 1177), 55);
        EXPECT_EQ(list_selection(page, 1177), -1);
        EXPECT_EQ(window_state(page).focused_control, 1175);  // the keys start on the choice
        // With neither answer chosen there is no way on, and the first page has nothing to go back
        // to.
        for (int button : {sheet_button_next, sheet_button_finish, sheet_button_back})
            EXPECT_FALSE(is_sheet_button_enabled(wizard, button));
        // Pressing the disabled button has to do nothing: the page number stays 0.
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 0);
        click(page, 1175);
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_next));
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_finish));
        // The two answers exclude each other, and the buttons follow the latest click: Next gives
        // way to Finish, which here ends the wizard without installing.
        click(page, 1176);
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_next));
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_finish));
        sheet_press(wizard, sheet_button_finish);
    });
    EXPECT_FALSE(install_choices.agreement_accepted);
    EXPECT_EQ(box_texts(), std::vector<std::string>{"Installation aborted!"});
    EXPECT_EQ(shown_message_boxes()[0].title, "Install Ambrelle");
    EXPECT_FALSE(fs::exists(registry_path));
}

// The licence's paragraphs are wrapped to the list's width: its words, in order, are the LICENSE
// file's, and its paragraphs stay apart.
TEST_F(InstallWizard, AgreementShowsTheProjectLicenceWordForWord) {
    // Reduces a text to its words with one space after each, so that the file and the list compare
    // equal wherever their lines break.
    auto words = [](const std::string& text) {
        std::string joined;
        std::istringstream in(text);
        for (std::string word; in >> word;) joined += word + " ";
        return joined;
    };
    std::string licence = read_text(std::string(AMBRELLE_SOURCE_DIR) + "/LICENSE");
    run([&](Window* wizard) {
        Window* page = page_at(wizard);
        std::string shown, paragraphs;
        // The list holds other rows besides the licence, so only the licence's own range of rows
        // is read.
        for (size_t i = licence_first_line; i < licence_first_line + licence_line_count; ++i) {
            std::string line = list_text(page, 1177, static_cast<int>(i));
            shown += line + "\n";
            // Counts the empty rows, one bar for each. words() drops line breaks, so this is what
            // notices paragraphs run together: four separating rows give "||||".
            paragraphs += line.empty() ? "|" : "";
        }
        EXPECT_EQ(words(shown), words(licence));
        EXPECT_EQ(paragraphs, "||||");
        sheet_press(wizard, sheet_button_cancel);
    });
}

TEST_F(InstallWizard, CancelOnEveryPageEndsCancelledAndWritesNothing) {
    for (int page = 0; page < 7; ++page) {
        // Without the reset, cancelled would still be true from the page before and the check
        // below would prove nothing.
        install_choices = InstallChoices{};
        use_headless_backend();
        run([page](Window* wizard) {
            go_to_page(wizard, page);
            sheet_press(wizard, sheet_button_cancel);
        });
        EXPECT_TRUE(install_choices.cancelled) << page;
        EXPECT_EQ(box_texts(), std::vector<std::string>{"Installation canceled!"}) << page;
        EXPECT_FALSE(fs::exists(registry_path)) << page;
        EXPECT_FALSE(fs::exists(home + "/.local/share/Ambrelle")) << page;
    }
}

TEST_F(InstallWizard, ProxyNoteYesGoesOnAndNoCancelsWithoutTheService) {
    // Answers the proxy note only. The box that Cancel brings up later has no answer queued, and
    // the wizard ends all the same.
    answer_message_boxes({IDYES});
    run([](Window* wizard) {
        go_to_page(wizard, 1);
        EXPECT_TRUE(is_control_checked(page_at(wizard), 1219));
        click(page_at(wizard), 1220);
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 2);
        sheet_press(wizard, sheet_button_cancel);
    });
    EXPECT_TRUE(install_choices.proxy);
    ASSERT_GE(shown_message_boxes().size(), 1u);
    EXPECT_EQ(shown_message_boxes()[0].title, "Note to Proxy Server Users");
    EXPECT_NE(shown_message_boxes()[0].text.find(".\n\nWhy not?"), std::string::npos);

    use_headless_backend();
    install_choices = InstallChoices{};
    answer_message_boxes({IDNO});
    // No Cancel is pressed in this player: the No to the note is itself what ends the wizard, and
    // the cancellation box follows the note.
    run([](Window* wizard) {
        go_to_page(wizard, 1);
        click(page_at(wizard), 1220);
        sheet_press(wizard, sheet_button_next);
    });
    EXPECT_TRUE(install_choices.cancelled);
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"You will not be able to \"link\" to the Ambrelle Network, which means",
                                                     "Installation canceled!"}));
}

// Without a directory service the connection page promises no check and no account, "I'm online"
// goes on without a word, and the proxy note names no address "http:///YOURNAME.".
TEST_F(InstallWizard, ConnectionPageTextsMakeSenseWithAndWithoutADirectoryService) {
    for (bool service : {false, true}) {
        use_headless_backend();
        install_choices = InstallChoices{};
        // The two passes differ in this file alone: with the ServiceHost line there is a directory
        // service, without it there is none.
        write_text(registry_path, std::string("REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Ambrelle\\WebServer]\n") +
                                      (service ? "\"ServiceHost\"=\"network.example\"\n" : ""));
        registry_set_file_path(registry_path.c_str());
        std::string why, note;
        answer_message_boxes({IDNO});
        run([&](Window* wizard) {
            go_to_page(wizard, 1);
            // The texts are copied while the page exists; after run() the wizard's windows are
            // gone.
            why = control_text(page_at(wizard), 1222);
            note = control_text(page_at(wizard), 1223);
            // Played only without a service, where the page promises no contact with a host.
            // Coming back afterwards leaves the wizard on the connection page for the proxy half,
            // with no box recorded yet, so the proxy note is box 0 in both passes.
            if (!service) {
                click(page_at(wizard), 1219);
                sheet_press(wizard, sheet_button_next);
                EXPECT_EQ(sheet_current_page(wizard), 2);
                EXPECT_TRUE(shown_message_boxes().empty());
                sheet_press(wizard, sheet_button_back);
            }
            click(page_at(wizard), 1220);
            sheet_press(wizard, sheet_button_next);
        });
        ASSERT_FALSE(shown_message_boxes().empty());
        std::string proxy = shown_message_boxes()[0].text;
        // Three slashes in a row would mean an address built around an empty host name.
        EXPECT_EQ(proxy.find("http:///"), std::string::npos) << proxy;
        if (service) {
            EXPECT_NE(why.find("will contact network.example to make sure"), std::string::npos) << why;
            EXPECT_NE(note.find("You can create your Ambrelle account after installing"), std::string::npos) << note;
            EXPECT_NE(proxy.find("browseable at http://network.example/YOURNAME.\n"), std::string::npos) << proxy;
        } else {
            // The first letter is left off so that the phrase matches both at the start of a
            // sentence and inside one.
            for (const std::string& text : {why, proxy})
                EXPECT_NE(text.find("o directory service is set up yet"), std::string::npos) << text;
            EXPECT_NE(note.find("Ambrelle is installed without an account"), std::string::npos) << note;
            EXPECT_EQ(why.find("will contact"), std::string::npos) << why;
        }
    }
}

TEST_F(InstallWizard, FolderPageProposesTheDefaultNeedsAFolderAndAddsTheFinalSlash) {
    run([this](Window* wizard) {
        go_to_page(wizard, 2);
        Window* page = page_at(wizard);
        EXPECT_EQ(control_text(page, 1107), home + "/.local/share/Ambrelle/");
        for (int box : {1128, 1129, 1130}) EXPECT_TRUE(is_control_checked(page, box)) << box;
        type_into(page, 1107, "");
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_next));
        // Back is refused as well as Next: leaving the page in either direction needs a folder.
        sheet_press(wizard, sheet_button_back);
        EXPECT_EQ(sheet_current_page(wizard), 2);  // an empty folder keeps the page
        // The chooser answers without a final slash, and the page adds it at once. For typed text
        // the slash is checked after the page has been left: "/apps/Ambrelle" ends up as
        // "/apps/Ambrelle/".
        answer_folder_choosers({home + "/chosen"});
        click(page, 1117);
        EXPECT_EQ(control_text(page, 1107), home + "/chosen/");
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_next));
        type_into(page, 1107, (home + "/apps/Ambrelle").c_str());
        click(page, 1128);
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 3);
        sheet_press(wizard, sheet_button_cancel);
    });
    // The page's values reach the globals when Next is accepted, and the later Cancel does not
    // take them back. Only the shortcut whose box was clicked is off.
    EXPECT_EQ(std::string(server_config.InstallationFolder), home + "/apps/Ambrelle/");
    EXPECT_FALSE(install_choices.desktop_shortcut);
    EXPECT_TRUE(install_choices.start_menu_shortcuts);
    EXPECT_TRUE(install_choices.startup_shortcut);
}

// The program goes only into a folder of its own: new, empty, or one an earlier installation made.
TEST_F(InstallWizard, FolderPageRefusesAFolderThatHoldsOtherFiles) {
    write_text(home + "/.local/bin/other-tool", "#!/bin/sh\n");
    write_text(home + "/a-file", "x");
    fs::create_directories(home + "/empty");
    // This folder holds files just as the refused ones do; what gets it accepted is its entry in
    // the manifest written below.
    write_text(home + "/earlier/ambrelle", "program");
    write_text(home + "/earlier/access.log", "");
    InstallationManifest earlier;
    record_installation_folder(&earlier, (home + "/earlier/").c_str());
    ASSERT_TRUE(write_installation_manifest(earlier));
    // Refused are a folder with a foreign file, the home folder itself and a plain file. Taken are
    // a path whose parent does not exist either, an empty folder and the recorded one, typed here
    // without the final slash it was recorded with.
    const struct {
        std::string folder;
        bool taken;
    } cases[] = {
        {home + "/.local/bin", false}, {home + "/", false},     {home + "/a-file", false},
        {home + "/new/Ambrelle", true}, {home + "/empty", true}, {home + "/earlier", true},
    };
    for (const auto& c : cases) {
        use_headless_backend();
        answer_message_boxes({IDOK});
        run([&](Window* wizard) {
            go_to_page(wizard, 2);
            type_into(page_at(wizard), 1107, c.folder.c_str());
            sheet_press(wizard, sheet_button_next);
            EXPECT_EQ(sheet_current_page(wizard), c.taken ? 3 : 2) << c.folder;
            sheet_press(wizard, sheet_button_cancel);
        });
        std::vector<std::string> expected = {"Installation canceled!"};
        // The refusal comes before the cancellation, hence the front. Its first line is just "The
        // folder", which is all that box_texts() keeps.
        if (!c.taken) expected.insert(expected.begin(), "The folder");
        EXPECT_EQ(box_texts(), expected) << c.folder;
        if (!c.taken) {
            EXPECT_NE(shown_message_boxes()[0].text.find("not an earlier installation"), std::string::npos);
        }
    }
    EXPECT_TRUE(fs::exists(home + "/.local/bin/other-tool"));
}

TEST_F(InstallWizard, ContentPageNeedsAFolderForAnExistingWebsite) {
    fs::create_directories(home + "/site");
    run([this](Window* wizard) {
        go_to_page(wizard, 3);
        Window* page = page_at(wizard);
        EXPECT_TRUE(is_control_checked(page, 1205));
        EXPECT_FALSE(is_control_enabled(page, 1207));
        EXPECT_FALSE(is_control_enabled(page, 1208));
        click(page, 1206);
        // The folder's controls wake up with this choice, and Next stays off until a folder is
        // typed, since the edit starts empty.
        EXPECT_TRUE(is_control_enabled(page, 1207));
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_next));
        type_into(page, 1207, (home + "/site").c_str());
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_next));
        sheet_press(wizard, sheet_button_next);
        sheet_press(wizard, sheet_button_cancel);
    });
    EXPECT_FALSE(install_choices.sample_website);
    EXPECT_EQ(std::string(server_config.DocRoot), home + "/site/");
}

// An existing website's folder that does not exist would answer 404 to everything: the page warns
// and offers to create it (at Finish, as everything else), or keeps the user there; a file is no
// website folder.
TEST_F(InstallWizard, ContentPageOffersToCreateAMissingWebsiteFolder) {
    write_text(home + "/a-file", "x");
    // The answer also tells the cases apart: IDOK belongs to the box about a plain file, IDYES and
    // IDNO to the question about a missing folder. Only IDYES moves on to page 4 and sets
    // create_website_folder.
    const struct {
        std::string folder;
        int answer;
        bool goes_on;
    } cases[] = {{home + "/new-site", IDNO, false}, {home + "/new-site", IDYES, true}, {home + "/a-file", IDOK, false}};
    for (const auto& c : cases) {
        use_headless_backend();
        install_choices = InstallChoices{};
        answer_message_boxes({c.answer});
        run([&](Window* wizard) {
            go_to_page(wizard, 3);
            click(page_at(wizard), 1206);
            type_into(page_at(wizard), 1207, c.folder.c_str());
            sheet_press(wizard, sheet_button_next);
            EXPECT_EQ(sheet_current_page(wizard), c.goes_on ? 4 : 3) << c.folder << c.answer;
            sheet_press(wizard, sheet_button_cancel);
        });
        // The content page's box and the cancellation's; the check also guards the index 0 used
        // below.
        ASSERT_GE(shown_message_boxes().size(), 2u);
        EXPECT_EQ(shown_message_boxes()[0].title, "Set Webserver Content");
        EXPECT_NE(shown_message_boxes()[0].text.find(c.answer == IDOK ? "is not a folder" : "404 Not Found"),
                  std::string::npos);
        EXPECT_EQ(install_choices.create_website_folder, c.goes_on);
        EXPECT_FALSE(fs::exists(home + "/new-site"));  // nothing is made before Finish
    }
    // Finish makes it, as the installation's own.
    install_choices.sample_website = false;
    // The last case left this false, so the state that a Yes would have produced is set by hand
    // and install_files() is called without a wizard.
    install_choices.create_website_folder = true;
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "%s/new-site/", home.c_str());
    std::snprintf(server_config.InstallationFolder, sizeof server_config.InstallationFolder, "%s/apps/", home.c_str());
    char program[400];
    ASSERT_EQ(install_files(nullptr, program, sizeof program), 1);
    EXPECT_TRUE(fs::is_directory(home + "/new-site"));
    InstallationManifest made;
    ASSERT_TRUE(read_installation_manifest(&made));
    // The manifest lists the folder without its final slash, although DocRoot ends in one.
    EXPECT_NE(std::find(made.folders.begin(), made.folders.end(), home + "/new-site"), made.folders.end());
}

TEST_F(InstallWizard, PortPageTakesZeroAsEightyAndRefusesPortsPastTheLast) {
    // Depends on the computer running the test: 80 where an ordinary user may open it, 8080 where
    // it is reserved for the system.
    const int proposed = port_needs_privilege(80) ? 8080 : 80;
    run([&](Window* wizard) {
        go_to_page(wizard, 4);
        Window* page = page_at(wizard);
        EXPECT_EQ(control_text(page, 1118), std::to_string(proposed));
        if (proposed == 8080) {
            EXPECT_NE(control_text(page, 1123).find("only the system may use ports below 1024"), std::string::npos);
        }
        type_into(page, 1118, "8a1");
        EXPECT_EQ(control_text(page, 1118), "81");  // digits only
        type_into(page, 1118, "");
        EXPECT_FALSE(is_sheet_button_enabled(wizard, sheet_button_next));
        // Zero passes and is stored as 80. No box about a busy port appears for 80 or 8123,
        // because the fixture sends the port check to its own port, which is bound but not
        // listening.
        type_into(page, 1118, "0");
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 5);
        EXPECT_EQ(server_config.WSPort, 80u);
        sheet_press(wizard, sheet_button_back);
        // Past 65535, so the box appears and the page stays. Typing replaces the whole text, so
        // the next entry gives 8123 and not a longer number.
        type_into(page_at(wizard), 1118, "99999");
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 4);
        type_into(page_at(wizard), 1118, "8123");
        // The home router's port: on by default; unchecked, nothing is ever sent to the router.
        EXPECT_TRUE(is_control_checked(page_at(wizard), 1173));
        click(page_at(wizard), 1173);
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 5);
        sheet_press(wizard, sheet_button_cancel);
    });
    EXPECT_EQ(server_config.WSPort, 8123u);
    EXPECT_EQ(server_config.MapRouterPort, 0u);
    // Just two boxes in the whole run: the empty edit and the zero brought up none.
    EXPECT_EQ(box_texts(), (std::vector<std::string>{"The webserver port must be a number from 1 to 65535.",
                                                     "Installation canceled!"}));
}

TEST_F(InstallWizard, FirstInstallationProposesDirectConnectionLinkingAtStartup) {
    run([](Window* wizard) {
        go_to_page(wizard, 5);
        Window* page = page_at(wizard);
        EXPECT_TRUE(is_control_checked(page, 1202));
        EXPECT_TRUE(is_control_checked(page, 1193));
        // Belongs to the other kind of connection; the reinstallation test finds 1193 and 1194 the
        // other way round.
        EXPECT_FALSE(is_control_enabled(page, 1194));
        sheet_press(wizard, sheet_button_next);
        EXPECT_EQ(sheet_current_page(wizard), 6);
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_finish));
        EXPECT_TRUE(is_sheet_button_enabled(wizard, sheet_button_back));
        sheet_press(wizard, sheet_button_cancel);
    });
    // The proposals are stored when Next leaves the page, although the installation is cancelled
    // afterwards.
    EXPECT_EQ(server_config.DirectConnection, 1u);
    EXPECT_EQ(server_config.CheckinAtStartup, 1u);
    EXPECT_EQ(server_config.CheckoutAtExit, 1u);
}

TEST_F(InstallWizard, ReinstallationProposesTheEarlierChoices) {
    write_earlier_installation();
    run([this](Window* wizard) {
        // Goes on by Next alone after the first two pages, so each later page is accepted with
        // exactly the values it proposes.
        go_to_page(wizard, 2);
        EXPECT_EQ(control_text(page_at(wizard), 1107), home + "/old/");
        go_to_page(wizard, 3);
        // The saved DocRoot makes the page start on the existing website, where a first
        // installation starts on 1205.
        EXPECT_TRUE(is_control_checked(page_at(wizard), 1206));
        EXPECT_EQ(control_text(page_at(wizard), 1207), home + "/site/");
        go_to_page(wizard, 4);
        EXPECT_EQ(control_text(page_at(wizard), 1118), "8123");
        go_to_page(wizard, 5);
        Window* page = page_at(wizard);
        EXPECT_TRUE(is_control_checked(page, 1203));
        EXPECT_TRUE(is_control_checked(page, 1194));
        EXPECT_FALSE(is_control_enabled(page, 1193));
        // Changing the kind of connection unchecks 1203 and enables 1193, which stays unchecked
        // because the earlier CheckinAtStartup was 0. The first installation, in contrast,
        // proposes it checked.
        click(page, 1202);
        EXPECT_FALSE(is_control_checked(page, 1203));
        EXPECT_TRUE(is_control_enabled(page, 1193));
        EXPECT_FALSE(is_control_checked(page, 1193));
        sheet_press(wizard, sheet_button_next);
        sheet_press(wizard, sheet_button_cancel);
    });
    // An unchecked box leaves CheckoutAtExit as it was.
    EXPECT_EQ(server_config.DirectConnection, 1u);
    EXPECT_EQ(server_config.CheckinAtStartup, 0u);
    EXPECT_EQ(server_config.CheckoutAtExit, 0u);
}

}  // namespace
