/*
 * Holds the dialogs of the options sheet as constant data. Each array lists one dialog's controls
 * with id, kind, text, left, top, width, height and flags, and the LAYOUT lines at the end join
 * each array to its dialog number, caption and size. Nothing runs here: options_sheet.cpp puts the
 * page layouts into its page table, recognises a page by the address of its layout, and looks up a
 * control's kind in these rows to decide whether a click or a text change enables Apply. An id or
 * kind changed here therefore changes how the page procedure reacts.
 */
#include "shell/options/options_layouts.h"

#include <iterator>

using K = ControlKind;

// Every page has the same size, so the sheet around them fits each one.
constexpr int page_width = 300;
// The fullest page sets this height: the last group box of the HTTPS page starts at 125 and is 62
// high, so it ends at 187 and leaves 3 units. A further row there needs a larger value here, which
// makes all the pages taller.
constexpr int page_height = 190;

// Group boxes run from 7 to 293 (7 + 286), so a page 300 wide keeps a margin of 7 on both sides.
// The folder field ends at 230 and the buttons stand from 236 to 286. Buttons beside a list go
// down in steps of 18 (73, 91, 109), 14 for the button and 4 for the gap. The other pages with
// lists keep to the same grid.
static const ControlLayout general_controls[] = {
    {control_none, K::group_box, "Folder containing your website", 7, 7, 286, 32},
    {control_website_folder, K::edit, "", 14, 20, 216, 13, true},
    {control_website_browse, K::push_button, "Browse...", 236, 19, 50, 14, true},
    {control_allow_listings, K::check_box, "Allow directory listings?  (when index pages are not found)", 14, 45, 278, 10, true},
    {control_none, K::group_box, "Virtual folders mapped into your website", 7, 60, 286, 94},
    {1221, K::list_box, "", 14, 73, 216, 74, true},
    {1222, K::push_button, "Add", 236, 73, 50, 14, true},
    {1223, K::push_button, "Delete", 236, 91, 50, 14},
    {1224, K::push_button, "Edit", 236, 109, 50, 14},
    {control_none, K::group_box, "Start your webserver", 7, 158, 286, 27},
    {control_start_at_startup, K::check_box, "When program starts", 14, 170, 120, 10, true},
};

// Two group boxes share one row: the left one ends at 205 (7 + 198), the right one runs from 210
// to 293. The up-down names the edit it belongs to in its last value and follows that edit at the
// same top. The list 1055 and its buttons 1035 to 1037 appear as plain numbers in enable_cgi as
// well, so renumbering them here means changing them there.
static const ControlLayout cgi_controls[] = {
    {control_allow_cgi, K::check_box, "Allow CGI requests", 7, 7, 120, 10, true},
    {control_none, K::group_box, "Folder that contains your CGI scripts", 7, 20, 286, 31},
    {control_cgi_folder, K::edit, "", 14, 32, 216, 13, true},
    {control_cgi_browse, K::push_button, "Browse...", 236, 31, 50, 14, true},
    {control_none, K::group_box, "Name of \"virtual\" CGI subfolder", 7, 54, 198, 31},
    {control_cgi_prefix, K::edit, "", 14, 66, 184, 13, true},
    {control_none, K::group_box, "CGI timeout", 210, 54, 83, 31},
    {control_cgi_timeout, K::edit, "", 217, 66, 32, 13, true, false, true},
    {control_cgi_timeout_spin, K::up_down, "", 251, 66, 34, 13, false, false, false, control_cgi_timeout},
    {control_none, K::group_box, "How to map CGI script extensions to applications", 7, 88, 286, 80},
    {1055, K::list_box, "", 14, 100, 216, 62, true},
    {1035, K::push_button, "Add", 236, 100, 50, 14, true},
    {1036, K::push_button, "Delete", 236, 118, 50, 14},
    {1037, K::push_button, "Edit", 236, 136, 50, 14},
    {control_none, K::label, "NOTE: .exe, .com and .bat extensions are automatically handled", 7, 174, 286, 8},
};

// 1036 is the list on this page but the Delete button on the CGI page. Controls are looked up
// within one dialog, so a number has to be unique in its own array and may return in another.
static const ControlLayout users_controls[] = {
    {control_none, K::group_box, "Authorized users", 7, 7, 286, 176},
    {1036, K::list_box, "", 14, 20, 216, 156, true},
    {1053, K::push_button, "Add", 236, 20, 50, 14, true},
    {1038, K::push_button, "Delete", 236, 38, 50, 14},
    {1039, K::push_button, "Edit", 236, 56, 50, 14},
};

// Uses the positions of the Users page with its own ids. There is no control outside the list and
// its buttons, which is why the sheet's table gives this page an empty fill and an empty apply.
static const ControlLayout mime_controls[] = {
    {control_none, K::group_box, "Registered Mime Types", 7, 7, 286, 176},
    {1049, K::list_box, "", 14, 20, 216, 156, true},
    {1050, K::push_button, "Add", 236, 20, 50, 14, true},
    {1051, K::push_button, "Delete", 236, 38, 50, 14},
    {1052, K::push_button, "Edit", 236, 56, 50, 14},
};

// The check boxes stand in two columns, the left one ending at 126 (14 + 112) and the right one
// starting at 132, in rows 13 apart. The three buttons at the bottom act when clicked and do not
// wait for Apply. The sheet's changes_nothing names them by id; a new button of this sort has to
// be added there, or a click on it enables Apply.
static const ControlLayout logging_controls[] = {
    {control_log_requests, K::check_box, "Log accesses to your website", 7, 7, 160, 10, true},
    {control_none, K::group_box, "File to store access log information", 7, 20, 286, 31},
    {control_log_file, K::edit, "", 14, 32, 216, 13, true},
    {control_log_browse, K::push_button, "Browse...", 236, 31, 50, 14, true},
    {control_none, K::group_box, "Logging Options", 7, 54, 286, 54},
    {control_log_only_pages, K::check_box, "Log page requests only", 14, 66, 112, 10, true},
    {control_add_referer, K::check_box, "Add Referer to access log", 14, 79, 112, 10, true},
    {control_add_user_agent, K::check_box, "Add User-Agent to access log", 14, 92, 112, 10, true},
    {control_reverse_dns, K::check_box, "Do reverse DNS lookup", 132, 66, 108, 10, true},
    {control_log_built_in, K::check_box, "Log \"built-in\" pages", 132, 79, 108, 10, true},
    {control_none, K::group_box, "Notification", 7, 111, 286, 27},
    {control_beep, K::check_box, "Play system beep sound on page requests", 14, 123, 268, 10, true},
    {control_view_log, K::push_button, "View Log...", 7, 146, 60, 14, true},
    {control_delete_log, K::push_button, "Delete Log...", 72, 146, 60, 14, true},
    {control_reset_hits, K::push_button, "Reset Dynamic Hit Display", 137, 146, 108, 14, true},
};

// Adjacent literals are joined into one text, so each part of the note except the last has to end
// in a space. The number fields carry a further true at the end of their row, which the plain text
// fields do not have, and each is followed by the up-down that names it.
static const ControlLayout advanced_controls[] = {
    {control_none, K::group_box, "IMPORTANT NOTE!", 7, 7, 286, 62},
    {control_none, K::label,
     "Unlike changes to all of the other webserver setup options, you must stop and restart the webserver for "
     "these changes to take effect.  Be careful when you make any changes to these settings, as they can really "
     "affect the performance of your webserver.",
     14, 19, 272, 44},
    {control_none, K::group_box, "Port that serves your website (default is 80)", 7, 74, 286, 31},
    {control_port, K::edit, "", 14, 86, 50, 13, true, false, true},
    {control_port_spin, K::up_down, "", 66, 86, 34, 13, false, false, false, control_port},
    {control_none, K::label, "Open it on the home router:", 110, 88, 92, 8},
    {control_map_router_port, K::drop_down, "", 204, 86, 82, 12, true},
    {control_none, K::group_box, "Number of webserver response threads", 7, 110, 286, 31},
    {control_threads, K::edit, "", 14, 122, 50, 13, true, false, true},
    {control_threads_spin, K::up_down, "", 66, 122, 34, 13, false, false, false, control_threads},
    {control_none, K::group_box, "Size of server socket TCP queue", 7, 146, 286, 31},
    {control_queue, K::edit, "", 14, 158, 50, 13, true, false, true},
    {control_queue_spin, K::up_down, "", 66, 158, 34, 13, false, false, false, control_queue},
};

// The left edges show what depends on what: the password check box is at 7, the two radio buttons
// at 17 and the list at 27. enable_authorization follows the same levels and repeats the numbers
// 1061 and 1076 to 1078.
static const ControlLayout authorization_controls[] = {
    {control_allow_remote, K::check_box, "Allow other computers to browse your website?", 7, 7, 278, 10, true},
    {control_check_password, K::check_box, "Check username and password?", 7, 21, 278, 10, true},
    {control_all_requests, K::radio_button, "On all requests", 17, 35, 200, 10, true},
    {control_listed_requests, K::radio_button, "On requests to the following files and folders:", 17, 48, 220, 10},
    {1061, K::list_box, "", 27, 61, 203, 76, true},
    {1076, K::push_button, "Add", 236, 61, 50, 14, true},
    {1077, K::push_button, "Delete", 236, 79, 50, 14},
    {1078, K::push_button, "Edit", 236, 97, 50, 14},
    {control_realm_label, K::label, "Name of website (displayed in the password dialog)", 17, 145, 220, 8},
    {control_realm, K::edit, "", 17, 156, 213, 13, true},
};

// The item editors: OK (1) and Cancel (2) at the bottom right.
static const ControlLayout virtual_folder_editor_controls[] = {
    {control_none, K::label, "Virtual Folder (example: /cdrom/)", 7, 7, 216, 8},
    {control_virtual_folder, K::edit, "", 7, 17, 216, 13, true},
    {control_none, K::label, "Real Folder To Map To (example: /media/cdrom/)", 7, 36, 216, 8},
    {control_real_folder, K::edit, "", 7, 46, 160, 13, true},
    {control_real_folder_browse, K::push_button, "Browse...", 173, 45, 50, 14, true},
    {IDOK, K::default_button, "OK", 119, 68, 50, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 173, 68, 50, 14},
};

// The controls end at 223 across (173 + 50) and at 82 down (68 + 14), which gives the size of 230
// by 89 with a margin of 7. The virtual folder and Mime editors have the same frame, so OK and
// Cancel keep their places in all three.
static const ControlLayout cgi_mapping_editor_controls[] = {
    {control_none, K::label, "File extension", 7, 7, 216, 8},
    {control_cgi_extension, K::edit, "", 7, 17, 80, 13, true},
    {control_none, K::label, "Application that runs the file", 7, 36, 216, 8},
    {control_cgi_program, K::edit, "", 7, 46, 160, 13, true},
    {control_cgi_program_browse, K::push_button, "Browse...", 173, 45, 50, 14, true},
    {IDOK, K::default_button, "OK", 119, 68, 50, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 173, 68, 50, 14},
};

// With no Browse button beside it, the type field takes the whole width of 216.
static const ControlLayout mime_mapping_editor_controls[] = {
    {control_none, K::label, "Extension", 7, 7, 216, 8},
    {control_mime_extension, K::edit, "", 7, 17, 80, 13, true},
    {control_none, K::label, "Mime type", 7, 36, 216, 8},
    {control_mime_type, K::edit, "", 7, 46, 216, 13, true},
    {IDOK, K::default_button, "OK", 119, 68, 50, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 173, 68, 50, 14},
};

// Narrower than the other editors: field and Cancel button both end at 167, so the dialog is 174
// wide.
static const ControlLayout user_editor_controls[] = {
    {control_none, K::label, "Username", 7, 7, 160, 8},
    {control_user_name, K::edit, "", 7, 17, 160, 13, true},
    {control_none, K::label, "Password", 7, 36, 160, 8},
    {control_user_password, K::password_edit, "", 7, 46, 160, 13, true},
    {IDOK, K::default_button, "OK", 63, 68, 50, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 117, 68, 50, 14},
};

// Each radio button is followed by the field and Browse button of its own choice. Below, the two
// lists cover 7 to 107 and 149 to 249, and the arrow buttons between them (113 to 143) keep 6
// units to either side. The arrows point along the move: "-->" leads from the denied list to the
// allowed one and so carries control_allow_user.
static const ControlLayout restricted_entry_editor_controls[] = {
    {control_restrict_file, K::radio_button, "Restrict access to the following file:", 7, 7, 240, 10, true},
    {control_restricted_file, K::edit, "", 17, 19, 176, 13, true},
    {control_restricted_file_browse, K::push_button, "Browse...", 199, 18, 50, 14, true},
    {control_restrict_folder, K::radio_button, "Restrict access to the following folder:", 7, 38, 240, 10},
    {control_restricted_folder, K::edit, "", 17, 50, 176, 13, true},
    {control_restricted_folder_browse, K::push_button, "Browse...", 199, 49, 50, 14, true},
    {control_none, K::label, "Deny these users:", 7, 70, 100, 8},
    {control_denied_users, K::list_box, "", 7, 80, 100, 74, true},
    {control_allow_user, K::push_button, "-->", 113, 96, 30, 14, true},
    {control_deny_user, K::push_button, "<--", 113, 116, 30, 14},
    {control_none, K::label, "Allow these users:", 149, 70, 100, 8},
    {control_allowed_users, K::list_box, "", 149, 80, 100, 74, true},
    {IDOK, K::default_button, "OK", 145, 162, 50, 14, true},
    {IDCANCEL, K::push_button, "Cancel", 199, 162, 50, 14},
};

// The text fields are 272 wide and end at 286, 7 units inside the edge of their group box. Each
// label starts 10 units above its field, so the two move together.
static const ControlLayout secure_controls[] = {
    {control_serve_secure, K::check_box, "Serve your website over HTTPS too", 7, 7, 286, 10, true},
    {control_none, K::group_box, "Port that serves your website over HTTPS (default is 443)", 7, 22, 286, 31},
    {control_secure_port, K::edit, "", 14, 34, 50, 13, true, false, true},
    {control_secure_port_spin, K::up_down, "", 66, 34, 34, 13, false, false, false, control_secure_port},
    {control_none, K::group_box, "Certificate (leave empty for one this computer makes itself)", 7, 58, 286, 62},
    {control_none, K::label, "Certificate file (PEM, with its chain):", 14, 70, 200, 8},
    {control_certificate_file, K::edit, "", 14, 80, 272, 13, true},
    {control_none, K::label, "Key file (empty: in the certificate file):", 14, 96, 200, 8},
    {control_certificate_key_file, K::edit, "", 14, 106, 272, 13, true},
    {control_none, K::group_box, "Or a certificate from a certificate service (ACME), renewed by itself", 7, 125, 286, 62},
    {control_none, K::label, "Directory address of the service (https://...):", 14, 137, 200, 8},
    {control_acme_directory, K::edit, "", 14, 147, 272, 13, true},
    {control_none, K::label, "Name or public address of this computer:", 14, 163, 200, 8},
    {control_acme_identifier, K::edit, "", 14, 173, 272, 13, true},
};

// std::size takes the number of rows from the array itself, so a row can be added without touching
// a count; it needs the real array, not a pointer. A const object at namespace scope is private to
// its source file by default. The extern declarations in the header included above give these
// names external linkage, so a new layout needs its line there too.
#define LAYOUT(name, id, caption, width, height, controls) \
    const DialogLayout name = {id, caption, width, height, controls, std::size(controls)}

// The dialog number is more than a label: the page procedure uses it to find the page's list and
// its online help. The order of these lines has no effect on the sheet, whose pages follow the
// table options_pages.
LAYOUT(general_page_layout, 108, "General", page_width, page_height, general_controls);
LAYOUT(cgi_page_layout, 109, "CGI", page_width, page_height, cgi_controls);
LAYOUT(users_page_layout, 110, "Users", page_width, page_height, users_controls);
LAYOUT(mime_page_layout, 111, "Mime", page_width, page_height, mime_controls);
LAYOUT(logging_page_layout, 112, "Logging", page_width, page_height, logging_controls);
LAYOUT(advanced_page_layout, 113, "Advanced", page_width, page_height, advanced_controls);
LAYOUT(authorization_page_layout, 114, "Authorization", page_width, page_height, authorization_controls);
// The number is outside the run 108 to 114 of the other pages, so pages cannot be recognised by a
// range of numbers.
LAYOUT(secure_page_layout, 153, "HTTPS", page_width, page_height, secure_controls);
LAYOUT(cgi_mapping_editor_layout, 115, "Map CGI Script Extensions", 230, 89, cgi_mapping_editor_controls);
LAYOUT(mime_mapping_editor_layout, 116, "Extension to Mime Type Mapping", 230, 89, mime_mapping_editor_controls);
// The size follows from the controls plus the margin: 249 + 7 is 256 and 176 + 7 is 183.
LAYOUT(restricted_entry_editor_layout, 117, "Restricted file or folder", 256, 183, restricted_entry_editor_controls);
LAYOUT(user_editor_layout, 118, "Authorized User", 174, 89, user_editor_controls);
LAYOUT(virtual_folder_editor_layout, 152, "Virtual Folder Mapping", 230, 89, virtual_folder_editor_controls);
