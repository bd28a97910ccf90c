// Placeholder until the server core lands.
#include "shell/console_mode.h"

#include <cstdio>

int run_console_mode(const ConsoleOptions&) {
    std::printf("Ambrelle 1.05\n");
    return 0;
}
