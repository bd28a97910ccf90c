// Managing the user list from the command line: --user-add NAME, --user-del NAME, --users.
#pragma once

// Runs the command when argv holds one; returns its exit code, or -1 when argv holds none.
int run_user_command(int argc, char** argv);
