// Settings from the shell: --set NAME=VALUE, --get NAME and --settings. A running copy is asked
// through its instance socket, so that the change lives in its record and its own save at the end
// keeps it; without one the settings file is loaded, changed and saved as the program does.
#pragma once

#include <string>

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

// Runs the command when argv holds one; returns its exit code, or -1 when argv holds none.
int run_setting_command(int argc, char** argv);

// The running copy's side of the three requests (from the instance socket's thread; the work runs on
// the user-interface thread): 1 with the value or what was changed, 0 with the reason it was not.
int answer_setting_request(int request, const std::string& text, std::string* answer, void* context);

// Applies "NAME=VALUE" (a setting) or "LIST/KEY=VALUE" (an entry of a list; an empty value removes
// it) to server_config with the checks of the options sheet, and publishes it. UI thread only.
bool change_setting(const std::string& assignment, std::string* message);
// The value of a setting, or the entries of a list as "KEY=VALUE" lines (users by name only).
bool describe_setting(const std::string& name, std::string* text);
