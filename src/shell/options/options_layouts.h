// Layouts of the options sheet: its seven pages (108 to 114) and the item editors of its lists
// (115 to 118 and 152). Control numbers are the ones the page and editor procedures address.
#pragma once

#include "ui/toolkit.h"

// The numbers at the ends of these lines are the dialog numbers given in the layouts. The sheet
// compares the addresses of the page objects, so a copy of a layout would not be recognised as its
// page.
extern const DialogLayout general_page_layout;        // 108
extern const DialogLayout cgi_page_layout;            // 109
extern const DialogLayout users_page_layout;          // 110
extern const DialogLayout mime_page_layout;           // 111
extern const DialogLayout logging_page_layout;        // 112
extern const DialogLayout advanced_page_layout;       // 113
extern const DialogLayout authorization_page_layout;  // 114
extern const DialogLayout secure_page_layout;         // 153
extern const DialogLayout cgi_mapping_editor_layout;  // 115
extern const DialogLayout mime_mapping_editor_layout;  // 116
extern const DialogLayout restricted_entry_editor_layout;  // 117
extern const DialogLayout user_editor_layout;         // 118
extern const DialogLayout virtual_folder_editor_layout;  // 152

// HTTPS page.
constexpr int control_serve_secure = 1180;
constexpr int control_secure_port = 1181;
// Named by its edit's row neighbour in the layout: the up-down refers to control_secure_port
// there, and fill_secure sets both together.
constexpr int control_secure_port_spin = 1182;
constexpr int control_certificate_file = 1183;
constexpr int control_certificate_key_file = 1184;
constexpr int control_acme_directory = 1185;
constexpr int control_acme_identifier = 1186;
// General page.
constexpr int control_website_folder = 1030;
constexpr int control_website_browse = 1063;
constexpr int control_allow_listings = 1091;
// The same number as control_restrict_file. The two never meet, since one is on a page and the
// other in an editor.
constexpr int control_start_at_startup = 1058;
// CGI page.
constexpr int control_allow_cgi = 1033;
constexpr int control_cgi_folder = 1056;
constexpr int control_cgi_browse = 1064;
constexpr int control_cgi_prefix = 1148;
constexpr int control_cgi_timeout = 1057;
constexpr int control_cgi_timeout_spin = 1065;
// Authorization page.
constexpr int control_allow_remote = 1087;
constexpr int control_check_password = 1088;
constexpr int control_all_requests = 1089;
constexpr int control_listed_requests = 1090;
// This label has an id, unlike the other labels of the sheet, because enable_authorization greys
// it together with its field.
constexpr int control_realm_label = 1092;
constexpr int control_realm = 1029;
// Logging page.
constexpr int control_log_requests = 1043;
constexpr int control_log_file = 1044;
constexpr int control_log_browse = 1045;
constexpr int control_log_only_pages = 1046;
// 1037 to 1039 also stand as plain numbers in the layouts of the CGI and Users pages, so a number
// alone does not identify a control without its dialog.
constexpr int control_add_referer = 1037;
constexpr int control_add_user_agent = 1038;
constexpr int control_reverse_dns = 1039;
constexpr int control_log_built_in = 1040;
constexpr int control_beep = 1047;
constexpr int control_view_log = 1127;
constexpr int control_delete_log = 1128;
constexpr int control_reset_hits = 1129;
// Advanced page.
constexpr int control_port = 1031;
constexpr int control_port_spin = 1054;
constexpr int control_threads = 1041;
constexpr int control_threads_spin = 1032;
constexpr int control_queue = 1042;
// Shares 1040 with control_log_built_in on the Logging page.
constexpr int control_queue_spin = 1040;
// The list index is what gets stored, so a new choice belongs at the end; one put in the middle
// would change the meaning of numbers already saved.
constexpr int control_map_router_port = 1172;  // MapRouterPort: 0, 1, 2 in the list's order
// Item editors.
constexpr int control_virtual_folder = 1225;
constexpr int control_real_folder = 1226;
constexpr int control_real_folder_browse = 1227;
constexpr int control_cgi_extension = 1069;
constexpr int control_cgi_program = 1070;
constexpr int control_cgi_program_browse = 1071;
constexpr int control_mime_extension = 1072;
constexpr int control_mime_type = 1073;
constexpr int control_user_name = 1085;
constexpr int control_user_password = 1086;
constexpr int control_restrict_file = 1058;
constexpr int control_restrict_folder = 1059;
constexpr int control_restricted_file = 1080;
constexpr int control_restricted_file_browse = 1081;
constexpr int control_restricted_folder = 1082;
constexpr int control_restricted_folder_browse = 1083;
// Shares 1061 with the list of the Authorization page.
constexpr int control_denied_users = 1061;
constexpr int control_allowed_users = 1062;
constexpr int control_allow_user = 1084;
// Shares 1085 with control_user_name in the user editor.
constexpr int control_deny_user = 1085;
