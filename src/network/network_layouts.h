// Layouts of the directory network's windows: the network setup 104, the new member account 149,
// and the new version announcement 124, with their control numbers. The progress window 143 is the
// toolkit's (ui/progress_window.h).
#pragma once

#include "ui/toolkit.h"

extern const DialogLayout network_setup_layout;     // 104
extern const DialogLayout new_account_layout;       // 149
extern const DialogLayout new_version_layout;       // 124

// Network setup (104).
constexpr int control_setup_membername = 1002;
constexpr int control_setup_password = 1003;
constexpr int control_setup_new_account = 8;
constexpr int control_setup_listed = 1216;
constexpr int control_setup_unlisted = 1217;
constexpr int control_checkin_at_startup = 1155;
constexpr int control_checkin_at_ws_start = 1156;
constexpr int control_checkin_at_connect = 1157;
constexpr int control_checkout_at_exit = 1158;
constexpr int control_checkout_at_ws_stop = 1159;
// The directory service's own settings.
constexpr int control_service_host = 1230;
constexpr int control_service_port = 1231;
constexpr int control_service_domain = 1232;
constexpr int control_public_url_prefix = 1233;
constexpr int control_link_renew_minutes = 1234;

// New member account (149).
constexpr int control_account_membername = 1216;
constexpr int control_account_available = 3;
constexpr int control_account_password = 1215;
constexpr int control_account_challenge = 1213;
constexpr int control_account_response = 1214;

// New version (124).
constexpr int control_version_line = 1143;
constexpr int control_version_dont_ask = 1144;
