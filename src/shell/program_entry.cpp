#include "shell/program_entry.h"

#include <cstdlib>
#include <cstring>

#include "shell/console_mode.h"
#include "shell/user_commands.h"

int program_main(int argc, char** argv) {
    if (int rc = run_user_command(argc, argv); rc >= 0) return rc;
    ConsoleOptions options{};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--docroot") == 0 && i + 1 < argc) options.docroot = argv[++i];
        else if (std::strcmp(argv[i], "--port") == 0 && i + 1 < argc) options.port = std::strtol(argv[++i], nullptr, 10);
    }
    return run_console_mode(options);
}
