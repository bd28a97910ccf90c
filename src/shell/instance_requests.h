// The requests the single-instance socket carries from a second copy of the program to the running
// one (the desktop's and the console's alike).
#pragma once

constexpr int instance_request_show_window = 1;
constexpr int instance_request_shutdown = 2;
constexpr int instance_request_start_server = 3;
// The port the running copy serves on, or 0 when its server is stopped.
constexpr int instance_request_serving_port = 4;

// Requests of the instance socket (text requests: the text is the assignment or the name).
constexpr int instance_request_set_setting = 5;
constexpr int instance_request_get_setting = 6;
constexpr int instance_request_list_settings = 7;
// The user list (user_commands.h): "NAME\nHASH" to add a user or give it a new password, "NAME" to
// remove one.
constexpr int instance_request_add_user = 8;
constexpr int instance_request_delete_user = 9;
constexpr int instance_request_change_password = 10;
// Linking (network_commands.h): the text is empty.
constexpr int instance_request_link = 11;
constexpr int instance_request_unlink = 12;
// A new member account (network_commands.h).
constexpr int instance_request_create_account = 13;

struct Window;

// The answer of the running copy's main window to a request other than showing the window (which
// the desktop and the console answer each their own way): shut down, start the server, or the
// serving port. 0 for a request it does not know.
int answer_window_request(Window* window, int request);
