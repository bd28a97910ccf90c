// Managing the user list from the command line: --user-add NAME, --user-password NAME,
// --user-del NAME, --users. A running copy of the same settings makes the change in its own record
// (and saves it at once); without one the settings file is changed.
#pragma once

// Runs the command when argv holds one; returns its exit code, or -1 when argv holds none.
int run_user_command(int argc, char** argv);

#include <string>

// The running copy's side of a user request (instance_request_add_user and the others of
// setting_commands.h): the text is "NAME\nHASH" (the hash of the new password) or "NAME". 1 with what
// was done, 0 with why not; the change is published. UI thread.
int perform_user_request(int request, const std::string& text, std::string* answer);
