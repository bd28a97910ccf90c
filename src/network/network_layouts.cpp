/*
 * Describes three dialogs as constant tables: each control row gives an identifier, a kind, a text
 * and a rectangle, and each DialogLayout joins a row array with the dialog's number, title and
 * size. The dialog procedures reach controls by these identifiers, while control_none marks rows
 * that have none of their own. Positions are absolute, so adding a row means moving those below it
 * and raising the dialog's height.
 */
#include "network/network_layouts.h"

#include <iterator>

using K = ControlKind;

// The group boxes are stacked with gaps of 4: the first ends at 7 + 58 = 65 and the next starts at
// 69. Labels sit 2 lower than their edits so that their middles meet: 213 + 4 and 211 + 6 are both
// 217. Edits start empty and are filled by fill_setup.
static const ControlLayout network_setup_controls[] = {
    {control_none, K::group_box, "Your Ambrelle Member Information", 7, 7, 246, 58},
    {control_none, K::label, "Member Name", 14, 18, 80, 8},
    {control_setup_membername, K::edit, "", 14, 28, 100, 12, true},
    {control_none, K::label, "Password", 124, 18, 80, 8},
    {control_setup_password, K::password_edit, "", 124, 28, 100, 12},
    {control_setup_new_account, K::push_button, "Want to create a new account?", 14, 45, 120, 14},
    {control_none, K::group_box, "Member Directory Visibility", 7, 69, 246, 36},
    {control_setup_listed, K::radio_button, "List my account when I'm linked to the network", 14, 79, 230, 10, true},
    {control_setup_unlisted, K::radio_button, "Don't list my account when I'm linked to the network", 14, 91, 230, 10},
    {control_none, K::group_box, "Automatically Link to the Ambrelle Network", 7, 109, 246, 48},
    {control_checkin_at_startup, K::check_box, "When the program starts", 14, 119, 230, 10, true},
    {control_checkin_at_ws_start, K::check_box, "When the webserver is started", 14, 131, 230, 10},
    {control_checkin_at_connect, K::check_box, "When a dial-up connection is detected", 14, 143, 230, 10},
    {control_none, K::group_box, "Automatically Unlink from the Ambrelle Network", 7, 161, 246, 36},
    {control_checkout_at_exit, K::check_box, "When the program terminates", 14, 171, 230, 10, true},
    {control_checkout_at_ws_stop, K::check_box, "When the webserver is stopped", 14, 183, 230, 10},
    {control_none, K::group_box, "Directory Service", 7, 201, 246, 78},
    {control_none, K::label, "Host", 14, 213, 60, 8},
    {control_service_host, K::edit, "", 78, 211, 104, 12, true},
    {control_none, K::label, "Port", 188, 213, 18, 8},
    {control_service_port, K::edit, "", 208, 211, 38, 12, false, false, true},
    {control_none, K::label, "Name shown", 14, 229, 60, 8},
    {control_service_domain, K::edit, "", 78, 227, 168, 12},
    {control_none, K::label, "Public address", 14, 245, 60, 8},
    {control_public_url_prefix, K::edit, "", 78, 243, 168, 12},
    {control_none, K::label, "Link again every", 14, 261, 60, 8},
    {control_link_renew_minutes, K::edit, "", 78, 259, 30, 12, false, false, true},
    {control_none, K::label, "minutes (0: never)", 114, 261, 130, 8},
    {IDOK, K::default_button, "OK", 142, 286, 50, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 203, 286, 50, 14},
};

// The height follows from the rows: the buttons end at 286 + 14 = 300, and a margin of 7 makes
// 307. std::size keeps the row count right when a control is added. The number 104 is also what
// network_setup_proc passes to the online help, so both must change together.
const DialogLayout network_setup_layout = {
    104, "Ambrelle Network Setup", 260, 307, network_setup_controls, std::size(network_setup_controls), nullptr, 0, 141,
};

// The question list is empty here; new_account_proc fills it from challenge_questions when the
// dialog opens.
static const ControlLayout new_account_controls[] = {
    {control_none, K::label,
     "You will need to provide a member name, password and a challenge and response to create a new account.  "
     "The challenge and response can be used by you to obtain your password in the event that you lose it.",
     7, 7, 226, 34},
    {control_none, K::label, "Member Name", 7, 48, 60, 8},
    {control_account_membername, K::edit, "", 72, 46, 100, 12, true},
    {control_account_available, K::push_button, "Available?", 178, 45, 55, 14},
    {control_none, K::label, "Password", 7, 66, 60, 8},
    {control_account_password, K::password_edit, "", 72, 64, 100, 12},
    {control_none, K::label, "Challenge", 7, 84, 60, 8},
    {control_account_challenge, K::drop_down, "", 72, 82, 161, 12},
    {control_none, K::label, "Response", 7, 102, 60, 8},
    {control_account_response, K::edit, "", 72, 100, 161, 12},
    {IDOK, K::default_button, "Create new account...", 72, 124, 90, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 173, 124, 60, 14},
};

// Here too the height is the buttons' end plus the margin: 124 + 14 + 7 = 145. new_account_proc
// passes 149 to the online help.
const DialogLayout new_account_layout = {
    149, "Create a New Ambrelle Member Account", 240, 145, new_account_controls, std::size(new_account_controls),
    nullptr, 0, 141,
};

// The version line has an identifier, unlike the fixed labels around it, because its text starts
// empty and has to be set at run time.
static const ControlLayout new_version_controls[] = {
    {control_none, K::icon, "141", 7, 7, 21, 20},
    {control_none, K::label, "A new version of Ambrelle is now available!", 36, 8, 170, 8},
    {control_version_line, K::static_text, "", 36, 22, 170, 18},
    {control_none, K::label, "Do you want to download the new version now?", 36, 46, 170, 8},
    {control_version_dont_ask, K::check_box, "Don't ask again until next new version is available", 36, 60, 180, 10, true},
    {IDOK, K::default_button, "Download", 60, 80, 60, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 130, 80, 60, 14},
};

const DialogLayout new_version_layout = {
    124, "New Ambrelle version available!", 224, 101, new_version_controls, std::size(new_version_controls), nullptr,
    0, 141,
};
