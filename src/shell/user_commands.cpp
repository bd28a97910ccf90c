// Placeholder until access control lands.
#include "shell/user_commands.h"

int run_user_command(int, char**) { return -1; }
