// The operator's command-line administration of the directory's members.
#pragma once

#include <string>

#include "directory/directory_config.h"

// Runs one command (list, remove, disable, enable, purge, backup FILE, restore FILE) against the configured database and
// prints its result; the exit status of the program (0 done, 1 failed, 2 bad use).
int run_admin_command(const DirectoryConfig& config, const DirectoryCommand& command);
