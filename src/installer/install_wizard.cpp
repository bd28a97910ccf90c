/*
 * Leads the user through the installation in a property sheet of seven pages over a maximised
 * background window. Each page pairs a control table with a procedure that fills the controls,
 * sets the sheet's buttons and, as the page is left, stores the answers in server_config and
 * install_choices. For a Next, Back or Finish notification a procedure returns 0 to let the sheet
 * go on and 1 to stay. The last page hands over to install_program, which works from those two
 * shared structures. Control numbers tie the tables to the procedures, so a number must change in
 * both.
 */
#include "installer/install_wizard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "core/server_config.h"
#include "installer/install_actions.h"
#include "installer/install_choices.h"
#include "installer/install_folders.h"
#include "installer/licence_agreement.h"
#include "platform/file_tree.h"
#include "platform/listener.h"
#include "network/service_settings.h"
#include "network/version_check.h"
#include "shell/online_help.h"
#include "shell/port_check.h"
#include "ui/messages.h"
#include "ui/window_state.h"

using K = ControlKind;

namespace {

constexpr unsigned edit_changed = 0x300;  // notification code of WM_COMMAND when an edit's text changes
constexpr int control_port_text = 1123;   // the port page's explanation, rewritten when 80 is out of reach
constexpr int control_offline_note = 1223;  // page 2's last text, rewritten when no directory service is set up

// Texts without a number of the spec's have numbers from 1230 on, so that they can be measured.
const ControlLayout agreement_controls[] = {
    {1177, K::list_box, "", 7, 7, 286, 112, true},
    {1230, K::label, "Do you agree to the End User License Agreement?", 7, 126, 200, 9},
    {1175, K::radio_button, "Yes", 7, 140, 40, 10, true},
    {1176, K::radio_button, "No", 57, 140, 40, 10},
};

// 1222 is empty here because connection_proc writes its text, which depends on whether a directory
// service is set up. The three radio buttons follow one another so that they form one group.
const ControlLayout connection_controls[] = {
    {1231, K::label, "Welcome to the Ambrelle Installation!", 7, 5, 286, 9},
    {1232, K::label,
     "In order to completely install Ambrelle, you will need to be connected to the Internet.", 7, 17, 286, 9},
    {1222, K::static_text, "", 7, 29, 286, 36},
    {control_offline_note, K::static_text,
     "If you aren't online or want to install Ambrelle without creating a Ambrelle account then select the "
     "\"I'm offline\" option below.  You can create your Ambrelle account after installing Ambrelle by "
     "selecting the \"Setup\" button in the Ambrelle Network group.",
     7, 67, 286, 36},
    {1219, K::radio_button, "I'm online, go ahead and check for a newer version", 7, 107, 286, 10, true},
    {1220, K::radio_button, "I'm online, but I use a proxy server to connect to the Internet", 7, 120, 286, 10},
    // The longest text of the page: it takes the page's width up to its right edge, so that it is
    // not cut.
    {1221, K::radio_button,
     "I'm offline, continue installation with this version and don't create an account for me", 7, 133, 293, 10},
};

const ControlLayout folder_controls[] = {
    {1234, K::label, "Install Ambrelle in the following folder:", 7, 10, 286, 9},
    {1107, K::edit, "", 7, 22, 226, 13, true},
    {1117, K::push_button, "Browse...", 240, 21, 53, 14},
    {1128, K::check_box, "Create a shortcut to the application on your Desktop", 7, 60, 286, 10, true},
    {1129, K::check_box, "Add the application to your Start Menu", 7, 76, 286, 10},
    {1130, K::check_box, "Start the application when your computer starts", 7, 92, 286, 10},
};

// The edit 1207 and its Browse button 1208 belong to the second option, and content_enable
// switches them on and off together with it.
const ControlLayout content_controls[] = {
    {1205, K::radio_button, "Create a simple one page website for me", 7, 12, 286, 10, true},
    {1206, K::radio_button, "Use my existing website contained in the following folder:", 7, 32, 286, 10},
    {1207, K::edit, "", 19, 46, 214, 13, true},
    {1208, K::push_button, "Browse...", 240, 45, 53, 14},
};

const ControlLayout port_controls[] = {
    {1235, K::label, "Webserver Port", 7, 14, 60, 9},
    {1118, K::edit, "", 70, 12, 40, 13, true, false, true},
    // The toolkit's up-down is two arrow buttons side by side, which need about 36 by 16 units.
    {1120, K::up_down, "", 112, 10, 36, 16},
    {control_port_text, K::static_text,
     "The default port is 80, change this to another port, such as 81, if you have another webserver running "
     "on your PC or if your ISP blocks incoming requests to your PC on port 80.",
     7, 36, 286, 48},
};

// The two radio buttons stand together in the table, so that they make one group.
const ControlLayout connection_type_controls[] = {
    {1202, K::radio_button, "I have a direct Internet connection (cable modem, DSL, ...)", 7, 12, 286, 10, true},
    {1203, K::radio_button, "I have a dial-up Internet connection", 7, 56, 286, 10},
    {1193, K::check_box, "Automatically link to the Ambrelle Network when Ambrelle starts", 14, 28, 282, 10, true},
    {1194, K::check_box, "Automatically link to the Ambrelle Network when a dial-up connection is detected", 14, 72,
     282, 10},
};

const ControlLayout ready_controls[] = {
    {1236, K::label, "Ambrelle is ready to be installed...", 7, 12, 286, 9},
    {1237, K::label,
     "Press Finish to copy Ambrelle into its folder, make the shortcuts you chose and start it.", 7, 30, 286, 20},
};

const DialogLayout agreement_layout = {144, "End User License Agreement", 300, 160, agreement_controls,
                                       std::size(agreement_controls)};
const DialogLayout connection_layout = {151, "Ambrelle Installation", 300, 160, connection_controls,
                                        std::size(connection_controls)};
const DialogLayout folder_layout = {120, "Set Installation Options", 300, 160, folder_controls, std::size(folder_controls)};
const DialogLayout content_layout = {148, "Set Webserver Content", 300, 160, content_controls,
                                     std::size(content_controls)};
const DialogLayout port_layout = {121, "Set Webserver Port", 300, 160, port_controls, std::size(port_controls)};
const DialogLayout connection_type_layout = {122, "Set Connection Type", 300, 160, connection_type_controls,
                                             std::size(connection_type_controls)};
const DialogLayout ready_layout = {145, "Ready to Install Ambrelle", 300, 160, ready_controls, std::size(ready_controls)};

// WM_COMMAND packs two numbers into wparam: 0x03000453 is control 1107 (0x453) in the low half and
// edit_changed (0x300) in the high half.
int command_of(uintptr_t wparam) { return static_cast<int>(wparam & 0xFFFF); }
unsigned notification_of(uintptr_t wparam) { return static_cast<unsigned>((wparam >> 16) & 0xFFFF); }

// Copies an edit's text into a folder field with a final "/"; false when it is empty or too long.
bool read_folder(Window* page, int edit, char* field, size_t capacity) {
    // The work is done on a copy, so a refused text leaves the field with its former value.
    std::string text = control_text(page, edit);
    if (text.empty()) return false;
    // The final "/" matters because other paths are made by appending to the folder:
    // "%saccess.log" with "/srv/a" would give "/srv/aaccess.log".
    if (text.back() != '/') text += '/';
    // Tested after the "/" was added and strictly below capacity, which leaves room for the
    // closing null: a field of 260 takes 259 characters, the "/" included.
    if (text.size() >= capacity) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

bool choose_folder_into(Window* page, int edit) {
    std::string folder = control_text(page, edit);
    // The edit's present text goes in with the call. When the dialog returns false, the edit keeps
    // what it had.
    if (!choose_folder_dialog(page, "Select Folder", &folder)) return false;
    // The test for an empty text comes first because back() needs at least one character; an empty
    // answer becomes "/".
    if (folder.empty() || folder.back() != '/') folder += '/';
    set_control_text(page, edit, folder.c_str());
    return true;
}

// Common to every page: Cancel marks the wizard cancelled, F1 offers the page's help.
bool common_message(Window* page, unsigned message, uintptr_t wparam) {
    // A true result tells the page procedure that the message is dealt with, and it returns 0 at
    // once.
    if (message == WM_NOTIFY && wparam == page_reset) {
        install_choices.cancelled = true;
        return true;
    }
    if (message == WM_HELP) {
        // The id comes from the page's own layout, so this one handler serves all the pages.
        offer_online_help(page, dialog_layout(page)->id);
        return true;
    }
    return false;
}

// ---- 1: the agreement ----

void agreement_buttons(Window* page) {
    // Yes opens the way to the next page. No offers Finish instead, which closes the wizard here
    // without installing, as install_program is called from the last page's procedure alone. With
    // neither selected there is no button to go on with.
    if (is_control_checked(page, 1175)) set_wizard_buttons(page, wizard_next);
    else if (is_control_checked(page, 1176)) set_wizard_buttons(page, wizard_finish);
    else set_wizard_buttons(page, 0);
}

intptr_t agreement_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    switch (message) {
    case WM_INITDIALOG:
        // Done on the first page, when the sheet exists; its owner is the background window passed
        // to property_sheet.
        centre_window(page_sheet(page), window_state(page_sheet(page)).owner);
        for (size_t i = 0; i < licence_agreement_line_count; ++i) list_add(page, 1177, licence_agreement_lines[i], 0);
        list_select(page, 1177, -1);  // a text to read, not a choice
        return 1;
    case WM_COMMAND:
        if (command_of(wparam) == 1175 || command_of(wparam) == 1176) agreement_buttons(page);
        return 0;
    case WM_NOTIFY:
        if (wparam == page_set_active) {
            // The buttons belong to the sheet and the page shown before may have set them
            // differently, so each page sets them again when it becomes active.
            agreement_buttons(page);
            // The text is to read, the choice is what the page asks for: the keys start there.
            set_control_focus(page, 1175);
        }
        if (wparam == page_wizard_next || wparam == page_wizard_finish) {
            // Stored for Finish as well as Next: after No the flag is false, and
            // install_background_proc uses it to choose its closing message.
            install_choices.agreement_accepted = is_control_checked(page, 1175);
            // Either answer lets the sheet go on; with no answer the page stays.
            return is_control_checked(page, 1175) || is_control_checked(page, 1176) ? 0 : 1;
        }
        return 0;
    default:
        return 0;
    }
}

// ---- 2: online, proxy or offline ----

intptr_t connection_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    if (message == WM_INITDIALOG) {
        // The texts are chosen once, when the page is created, while Next asks
        // has_directory_service again before it contacts anything.
        if (has_directory_service()) {
            char why[600];
            // The buffer limit cuts the sentence short if the domain name is very long.
            std::snprintf(why, sizeof why,
                          "Why?  Well, this installation program will contact %s to make sure that you are "
                          "installing the most recent version of Ambrelle, and again at the end of the installation "
                          "when it creates your Ambrelle member account.",
                          service_domain().c_str());
            set_control_text(page, 1222, why);
        } else {
            // Nothing can be contacted, and the main window (with its "Setup" button) comes only after
            // the installation: say so instead of promising a check and an account.
            set_control_text(page, 1222,
                             "Why?  Well, the installation would check with the directory service that this is the "
                             "most recent version of Ambrelle, and create your member account there. No directory "
                             "service is set up yet, so it contacts no one.");
            set_control_text(page, control_offline_note,
                             "Whichever option you select below, Ambrelle is installed without an account. Once it "
                             "runs, the \"Setup\" button in the Ambrelle Network group of its window sets up a "
                             "directory service and your Ambrelle account.");
        }
        // One option is selected from the start, so Next needs no check for a missing answer.
        check_control(page, 1219, true);
        return 1;
    }
    if (message != WM_NOTIFY) return 0;
    if (wparam == page_set_active) set_wizard_buttons(page, wizard_back | wizard_next);
    if (wparam != page_wizard_next) return 0;
    // Both flags are written afresh at each Next, so an answer changed after going back does not
    // linger. first_start_switch reads them later: either one makes the installed copy start with
    // "-b".
    install_choices.proxy = is_control_checked(page, 1220);
    install_choices.offline = is_control_checked(page, 1221);
    if (install_choices.proxy) {
        std::string note = "You will not be able to \"link\" to the Ambrelle Network, which means\nyour website will "
                           "not be browseable at ";
        // Without a service there is no public address to name, only the place to set one up later.
        note += has_directory_service() ? public_url_prefix() + "YOURNAME."
                                        : "a public address of its own (no directory service is set up yet;\nthe "
                                          "\"Setup\" button of Ambrelle's window sets one up after the installation).";
        note += "\n\nWhy not? Proxy servers hide your PC's internet address, which Ambrelle\nneeds to route "
                "requests to your website.\n\nYou can still install and browse Ambrelle locally, do you want to "
                "continue?";
        // Yes moves on without a version check. Any other answer presses the sheet's Cancel, and
        // the 1 returned after it keeps the sheet from advancing to the next page meanwhile.
        if (message_box(page, note.c_str(), "Note to Proxy Server Users", MB_YESNO | MB_ICONWARNING) == IDYES) return 0;
        sheet_press(page_sheet(page), sheet_button_cancel);
        return 1;
    }
    // With no service there is nothing to check, and nobody to tell where to set one up yet: the page
    // itself said so.
    if (install_choices.offline || !has_directory_service()) return 0;
    // Reached when the user is online without a proxy and a directory service is set up.
    switch (install_time_version_check(page)) {
    case InstallVersionCheck::next_page:
        return 0;
    case InstallVersionCheck::stay:
        return 1;
    case InstallVersionCheck::abandoned_for_newer:
        // Marks this cancel as the user's move to a newer version, so that install_background_proc
        // leaves out its "Installation canceled!" message.
        install_choices.abandoned_for_newer = true;
        sheet_press(page_sheet(page), sheet_button_cancel);
        return 1;
    }
    // A result outside the three cases keeps the page.
    return 1;
}

// ---- 3: installation folder and shortcuts ----

// The program goes into a folder of its own: one that holds other files is refused with the reason,
// and the page stays. True when refused.
bool refuse_foreign_folder(Window* page, const char* folder) {
    // Allowed are a missing folder, an empty one and one that the manifest lists as an earlier
    // installation's.
    if (folder_takes_installation(folder)) return false;
    std::string text = "The folder\n\n";
    text += folder;
    text += "\n\nalready holds files, and they are not an earlier installation of Ambrelle.\n\nPlease choose a new "
            "or empty folder, so that Ambrelle's files stay apart from yours\nand uninstalling removes only what the "
            "installation made.";
    message_box(page, text.c_str(), "Set Installation Options", MB_OK | MB_ICONWARNING);
    return true;
}

void folder_buttons(Window* page) {
    // An empty edit takes Next away but leaves Back visible; folder_proc still refuses to leave
    // the page while the edit is empty.
    set_wizard_buttons(page, control_text(page, 1107).empty() ? wizard_back : wizard_back | wizard_next);
}

intptr_t folder_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    switch (message) {
    case WM_INITDIALOG: {
        char folder[sizeof server_config.InstallationFolder];
        // A folder from the loaded settings comes before the default, so a repeated installation
        // proposes the place used last time.
        if (server_config.InstallationFolder[0])
            std::memcpy(folder, server_config.InstallationFolder, sizeof folder);
        else if (!default_installation_folder(folder, sizeof folder))
            folder[0] = '\0';
        // If there is neither a stored nor a default folder, the edit starts empty and Next stays
        // off until something is entered.
        set_control_text(page, 1107, folder);
        // read_folder may add a "/" to this text, so a path typed up to the limit without one can
        // still be too long for the field.
        limit_control_text(page, 1107, 259);
        for (int box : {1128, 1129, 1130}) check_control(page, box, true);
        return 1;
    }
    case WM_COMMAND:
        // Browse updates the buttons here itself, and does so only after a folder was chosen.
        if (command_of(wparam) == 1117 && choose_folder_into(page, 1107)) folder_buttons(page);
        if (command_of(wparam) == 1107 && notification_of(wparam) == edit_changed) folder_buttons(page);
        return 0;
    case WM_NOTIFY:
        switch (wparam) {
        case page_set_active:
            folder_buttons(page);
            return 0;
        case page_wizard_next:
            // The shortcut choices are taken over at Next alone; Back and the loss of the page
            // store just the folder.
            install_choices.desktop_shortcut = is_control_checked(page, 1128);
            install_choices.start_menu_shortcuts = is_control_checked(page, 1129);
            install_choices.startup_shortcut = is_control_checked(page, 1130);
            if (!read_folder(page, 1107, server_config.InstallationFolder, sizeof server_config.InstallationFolder))
                return 1;
            // The folder is checked in the form it was stored in, with its final "/". Going back
            // skips this check, so a refused folder does not hold the user on the page.
            return refuse_foreign_folder(page, server_config.InstallationFolder) ? 1 : 0;
        case page_wizard_back:
        case page_kill_active:
            // Whichever way it is left, the page keeps its folder; an empty one keeps the page.
            return read_folder(page, 1107, server_config.InstallationFolder, sizeof server_config.InstallationFolder)
                       ? 0
                       : 1;
        default:
            return 0;
        }
    default:
        return 0;
    }
}

// A website folder that does not exist would answer "404 Not Found" to everything: the user says
// whether the installation makes it, or stays to correct it. True to go on.
bool check_website_folder(Window* page) {
    // content_proc has stored the edit's text in DocRoot before this call, so the check and the
    // messages use the path the installation will use.
    const char* folder = server_config.DocRoot;
    if (is_folder(folder)) return true;
    std::string text = "The folder\n\n";
    text += folder;
    // DocRoot ends with "/", and the name itself is what has to be looked up: "/home/x/site/" is
    // examined as "/home/x/site". A lone "/" is left alone.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Something that is not a folder already has this name, a plain file for example, so offering
    // to create the folder would be no help.
    if (path_kind_no_follow(path.c_str()) != PathKind::missing) {
        text += "\n\nis not a folder. Please choose the folder that holds your website.";
        message_box(page, text.c_str(), "Set Webserver Content", MB_OK | MB_ICONWARNING);
        return false;
    }
    text += "\n\ndoes not exist, so your website would answer \"404 Not Found\" to every request.\n\nDo you "
            "want the installation to create it?";
    // Any answer but Yes keeps the page with create_website_folder still false, as content_proc
    // cleared it just before.
    if (message_box(page, text.c_str(), "Set Webserver Content", MB_YESNO | MB_ICONWARNING) != IDYES) return false;
    // Nothing is made yet: install_files creates the folder after Finish, so cancelling later
    // leaves no empty folder behind.
    install_choices.create_website_folder = true;
    return true;
}

// ---- 4: website content ----

void content_buttons(Window* page) {
    // The sample website needs no folder from the user, so an empty edit blocks Next just for the
    // other option.
    bool can_go_on = is_control_checked(page, 1205) || !control_text(page, 1207).empty();
    set_wizard_buttons(page, can_go_on ? wizard_back | wizard_next : wizard_back);
}

void content_enable(Window* page, bool existing) {
    enable_control(page, 1207, existing);
    enable_control(page, 1208, existing);
}

intptr_t content_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    switch (message) {
    case WM_INITDIALOG: {
        // A website folder in the loaded settings selects the second option and fills its edit;
        // otherwise the sample website is proposed.
        bool existing = server_config.DocRoot[0] != '\0';
        check_control(page, existing ? 1206 : 1205, true);
        if (existing) set_control_text(page, 1207, server_config.DocRoot);
        // Called here because the edit and Browse have to match the option selected by code, not
        // by a click.
        content_enable(page, existing);
        limit_control_text(page, 1207, 259);
        return 1;
    }
    case WM_COMMAND:
        switch (command_of(wparam)) {
        case 1205:
            content_enable(page, false);
            // Next is allowed whatever the edit holds, since its text is not used for the sample
            // website.
            set_wizard_buttons(page, wizard_back | wizard_next);
            return 0;
        case 1206:
            content_enable(page, true);
            // Selecting the existing website while its edit is still empty takes Next away until a
            // folder is typed or chosen.
            content_buttons(page);
            return 0;
        case 1208:
            if (choose_folder_into(page, 1207)) content_buttons(page);
            return 0;
        case 1207:
            if (notification_of(wparam) == edit_changed) content_buttons(page);
            return 0;
        default:
            return 0;
        }
    case WM_NOTIFY:
        if (wparam == page_set_active) {
            content_buttons(page);
            // With the existing website selected, the edit's folder goes into DocRoot as soon as
            // the page appears; an empty or too long text leaves DocRoot unchanged.
            if (!is_control_checked(page, 1205))
                read_folder(page, 1207, server_config.DocRoot, sizeof server_config.DocRoot);
        }
        if (wparam == page_wizard_next || wparam == page_wizard_back) {
            install_choices.sample_website = is_control_checked(page, 1205);
            // Consent to create a folder holds for the folder it was given for. Cleared on each
            // way out, it cannot carry over to another folder entered later.
            install_choices.create_website_folder = false;
            if (!install_choices.sample_website)
                read_folder(page, 1207, server_config.DocRoot, sizeof server_config.DocRoot);
            // The folder is checked on the way forward only, so the user can go back from a folder
            // that does not exist.
            if (wparam == page_wizard_next && !install_choices.sample_website) return check_website_folder(page) ? 0 : 1;
        }
        return 0;
    default:
        return 0;
    }
}

// ---- 5: web server port ----

// The decimal value of the port edit (more digits than a port has count as too large).
long port_value(Window* page) {
    std::string text = control_text(page, 1118);
    // Six digits or more need no conversion: "123456" yields 100000, which is above 65535 and is
    // refused like any other port out of range. It also keeps a long row of digits away from
    // strtol.
    if (text.size() > 5) return 100000;
    // An empty text, or one that does not begin with a number, gives 0.
    return std::strtol(text.c_str(), nullptr, 10);
}

void port_buttons_for_text(Window* page) {
    // This looks only for an empty text. A "0" therefore keeps Next on while typing, and port_proc
    // turns it into 80 when the page is left.
    set_wizard_buttons(page, control_text(page, 1118).empty() ? wizard_back : wizard_back | wizard_next);
}

intptr_t port_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    switch (message) {
    case WM_INITDIALOG: {
        uint32_t port = server_config.WSPort;
        // Below the first unprivileged port only the system may listen: propose one this user can take.
        if (port == 80 && port_needs_privilege(80)) {
            // Just the default 80 is replaced; another low port from the settings, 443 for
            // instance, is proposed unchanged. The text below spells out 8080, so it must be kept
            // in step with unprivileged_fallback_port.
            port = unprivileged_fallback_port;
            set_control_text(page, control_port_text,
                             "The default port is 80, but on this computer only the system may use ports below "
                             "1024, so 8080 is proposed. Change this to another port, such as 8081, if you have "
                             "another webserver running on your PC or if your ISP blocks incoming requests to your "
                             "PC on this port.");
        }
        // Five digits are enough for 65535 but also admit 99999, hence the range check at Next.
        limit_control_text(page, 1118, 5);
        set_up_down_range(page, 1120, 1, 65535);
        // The arrows and the edit are set from the same number, so that the first press of an
        // arrow starts from the port shown.
        set_up_down_position(page, 1120, static_cast<int>(port));
        char text[16];
        std::snprintf(text, sizeof text, "%u", static_cast<unsigned>(port));
        set_control_text(page, 1118, text);
        return 1;
    }
    case WM_COMMAND:
        if (command_of(wparam) == 1118 && notification_of(wparam) == edit_changed) port_buttons_for_text(page);
        return 0;
    case WM_NOTIFY:
        switch (wparam) {
        case page_set_active: {
            long port = port_value(page);
            // A value out of range is not stored here, and WSPort keeps the last good port.
            if (port > 0 && port <= 65535) server_config.WSPort = static_cast<uint32_t>(port);
            set_wizard_buttons(page, port > 0 ? wizard_back | wizard_next : wizard_back);
            return 0;
        }
        case page_wizard_back:
        case page_wizard_next: {
            long port = port_value(page);
            // Both "0" and an empty edit arrive as 0 and become the default port; Back stores it
            // as well.
            if (port == 0) port = 80;
            if (port > 65535) {
                // Ports end at 65535; going back keeps the page's last good value.
                if (wparam == page_wizard_back) return 0;
                message_box(page, "The webserver port must be a number from 1 to 65535.", "Set Webserver Port",
                            MB_OK | MB_ICONWARNING);
                return 1;
            }
            // Stored before the port is checked, so when the check keeps the user here, WSPort
            // already holds the port just entered.
            server_config.WSPort = static_cast<uint32_t>(port);
            if (wparam == page_wizard_back) return 0;
            // The check belongs to going forward; Back has returned by now, so a port that fails
            // it does not bar the way back.
            return check_webserver_port(page, static_cast<int>(port)) ? 0 : 1;
        }
        default:
            return 0;
        }
    default:
        return 0;
    }
}

// ---- 6: connection type ----

void connection_type_enable(Window* page, bool direct) {
    // Each check box qualifies one of the two connection types, so exactly one of them is enabled
    // at a time.
    enable_control(page, 1193, direct);
    enable_control(page, 1194, !direct);
}

intptr_t connection_type_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    switch (message) {
    case WM_INITDIALOG: {
        // Without saved settings the page proposes a direct connection with automatic linking,
        // whatever server_config holds at that point.
        bool first_installation = !settings_exist();
        bool direct = server_config.DirectConnection == 1 || first_installation;
        check_control(page, direct ? 1202 : 1203, true);
        // Only the box of the selected type is set from the settings; the other one is not
        // touched.
        if (direct) check_control(page, 1193, server_config.CheckinAtStartup == 1 || first_installation);
        else check_control(page, 1194, server_config.CheckinAtConnect == 1);
        connection_type_enable(page, direct);
        return 1;
    }
    case WM_COMMAND:
        if (command_of(wparam) == 1202) connection_type_enable(page, true);
        if (command_of(wparam) == 1203) connection_type_enable(page, false);
        return 0;
    case WM_NOTIFY:
        if (wparam == page_set_active) set_wizard_buttons(page, wizard_back | wizard_next);
        if (wparam == page_wizard_next || wparam == page_wizard_back) {
            // Back stores the answers just as Next does, so they are kept when the user looks at
            // an earlier page.
            bool direct = is_control_checked(page, 1202);
            server_config.DirectConnection = direct ? 1 : 0;
            if (direct) {
                server_config.CheckinAtStartup = is_control_checked(page, 1193) ? 1 : 0;
                // Linking at the start also turns on CheckoutAtExit. Clearing the box later does
                // not turn it off again.
                if (server_config.CheckinAtStartup) server_config.CheckoutAtExit = 1;
            } else {
                // Each branch writes its own setting and leaves the other type's as it was:
                // choosing dial-up does not change CheckinAtStartup.
                server_config.CheckinAtConnect = is_control_checked(page, 1194) ? 1 : 0;
            }
        }
        return 0;
    default:
        return 0;
    }
}

// ---- 7: ready ----

intptr_t ready_proc(Window* page, unsigned message, uintptr_t wparam, intptr_t) {
    if (common_message(page, message, wparam)) return 0;
    if (message != WM_NOTIFY) return 0;
    // Finish takes the place of Next on this page; Back still leads to the earlier pages, whose
    // answers can be changed until Finish is pressed.
    if (wparam == page_set_active) set_wizard_buttons(page, wizard_back | wizard_finish);
    // The wizard closes whether the installation went through or not; its messages were shown.
    if (wparam == page_wizard_finish) install_program(page);
    return 0;
}

}  // namespace

// The sequence matters at both ends: the agreement comes first, because No ends the wizard there,
// and the ready page comes last, because its Finish installs with the answers the pages before it
// have stored.
const SheetPage install_wizard_pages[] = {
    {&agreement_layout, agreement_proc, nullptr, "End User License Agreement"},
    {&connection_layout, connection_proc, nullptr, "Ambrelle Installation"},
    {&folder_layout, folder_proc, nullptr, "Set Installation Options"},
    {&content_layout, content_proc, nullptr, "Set Webserver Content"},
    {&port_layout, port_proc, nullptr, "Set Webserver Port"},
    {&connection_type_layout, connection_type_proc, nullptr, "Set Connection Type"},
    {&ready_layout, ready_proc, nullptr, "Ready to Install Ambrelle"},
};
const size_t install_wizard_page_count = std::size(install_wizard_pages);

// The window has no controls and no size of its own; install_background_proc maximises it before
// the wizard opens.
const DialogLayout install_background_layout = {147, "Install Ambrelle 1.05", 0, 0, nullptr, 0, nullptr, 0, 141};

void run_install_wizard(Window* background) {
    // The call returns once the wizard has closed, which lets install_background_proc read the
    // final choices right after it.
    property_sheet(background, install_wizard_id, "Ambrelle Installation", install_wizard_pages,
                   install_wizard_page_count, true);
}

intptr_t install_background_proc(Window* window, unsigned message, uintptr_t, intptr_t) {
    if (message != WMU_RUN_INSTALLER) return 0;
    show_window(window, ShowCommand::maximize);
    // Loaded before the wizard opens, because the pages take their proposals from server_config
    // when they are created.
    load_settings(nullptr);
    run_install_wizard(window);
    // Cancel is tested first, so cancelling on the agreement page reports a cancellation and not a
    // missing agreement. Leaving for a newer version fails this test and, with the agreement
    // accepted, the next one too, so no message appears. A wizard completed through Finish on the
    // ready page also ends without one, while No followed by Finish reaches the second message.
    if (install_choices.cancelled && !install_choices.abandoned_for_newer)
        message_box(window,
                    "Installation canceled!\n\nYou can restart the installation at any time by clicking on the "
                    "Ambrelle icon.",
                    "Install Ambrelle", MB_OK | MB_ICONWARNING);
    else if (!install_choices.agreement_accepted)
        message_box(window,
                    "Installation aborted!\n\nYou must agree to the End User License Agreement to install "
                    "Ambrelle.\n\nYou can restart the installation at any time by clicking on the Ambrelle icon.",
                    "Install Ambrelle", MB_OK | MB_ICONWARNING);
    // Ends the loop in run_installer_window with code 0 however the wizard went, so the exit code
    // does not tell whether anything was installed.
    quit_message_loop(0);
    return 1;
}

int run_installer_window() {
    Window* background = create_dialog(&install_background_layout, nullptr, install_background_proc, nullptr);
    if (!background) {
        message_box(nullptr, "Could not create background window!\nError: 0", "Install Error!", MB_OK | MB_ICONWARNING);
        // The same value as after a normal run; the message box is the only sign of this failure.
        return 0;
    }
    // Posted, not called directly, so that the wizard starts from inside the message loop below
    // and quit_message_loop has a running loop to end.
    post_message(background, WMU_RUN_INSTALLER, 0, 0);
    int code = run_message_loop();
    // The window owns the wizard and the closing messages, so it is destroyed after the loop has
    // ended.
    destroy_dialog(background);
    return code;
}
