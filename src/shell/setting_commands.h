// Settings from the shell: --set NAME=VALUE, --get NAME and --settings. A running copy is asked
// through its instance socket, so that the change lives in its record and its own save at the end
// keeps it; without one the settings file is loaded, changed and saved as the program does.
#pragma once

#include <string>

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
