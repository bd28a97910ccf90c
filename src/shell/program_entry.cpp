/*
 * Turns argv into one kind of run. The information, user and setting commands are tried first, in
 * that order, and a result of 0 or more from one of them is the exit code. Otherwise the "--"
 * options are collected into ConsoleOptions, the remaining text is matched against the single-dash
 * switches, and the terminal or the desktop session takes over with the same options.
 */
#include "shell/program_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/server_config.h"
#include "platform/file_io.h"
#include "platform/process_limits.h"
#include "shell/console_mode.h"
#include "shell/desktop_session.h"
#include "shell/installer_entry.h"
#include "shell/program_startup.h"
#include "shell/program_usage.h"
#include "shell/setting_commands.h"
#include "shell/user_commands.h"

// Returns 2, which program_main passes on as the exit code; value may be null when there is
// nothing to quote.
static int usage_error(const char* text, const char* value) {
    std::fprintf(stderr, "ambrelle: %s%s\nTry \"ambrelle --help\" for every option.\n", text, value ? value : "");
    return 2;
}

int program_main(int argc, char** argv) {
    // Before anything else, so that asking for help never starts a server or touches the settings.
    if (int rc = run_information_option(argc, argv); rc >= 0) return rc;
    prepare_process_limits();
    if (int rc = run_user_command(argc, argv); rc >= 0) return rc;
    if (int rc = run_setting_command(argc, argv); rc >= 0) return rc;
    // options.docroot will point into the docroot buffer, so both are static and stay valid for
    // the whole run.
    static ConsoleOptions options{};
    static char docroot[260];
    bool console = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--console") == 0) {
            console = true;
            continue;
        }
        if (std::strcmp(argv[i], "--docroot") == 0) {
            if (i + 1 >= argc) return usage_error("--docroot needs a folder", nullptr);
            FileStatus status{};
            const char* folder = argv[++i];
            if (!file_status(folder, &status) || !status.is_folder) return usage_error("not a folder: ", folder);
            // One character stays free for the trailing "/".
            if (!absolute_path(folder, docroot, sizeof docroot - 1))
                return usage_error("folder path too long (at most 258 characters): ", folder);
            options.docroot = docroot;
        } else if (std::strcmp(argv[i], "--port") == 0) {
            if (i + 1 >= argc) return usage_error("--port needs a number", nullptr);
            char* end = nullptr;
            // strtol reports overflow only through errno, so it must be cleared first. "80x" fails
            // on *end, and an empty text gives 0, which the lower bound refuses.
            errno = 0;
            long port = std::strtol(argv[++i], &end, 10);
            if (errno || !end || *end || port < 1 || port > 65535)
                return usage_error("--port takes a number from 1 to 65535, not ", argv[i]);
            options.port = port;
        } else if (std::strcmp(argv[i], "--serve-anyway") == 0) {
            options.serve_anyway = true;
        } else if (std::strncmp(argv[i], "--", 2) == 0) {
            return usage_error("unknown option ", argv[i]);
        }
    }
    // The options read above are left out of this text, so "--port 8081 -b" still counts as "-b"
    // alone.
    switch (parse_command_switch(command_line_text(argc, argv).c_str())) {
    case CommandSwitch::uninstall:
        load_settings(nullptr);
        run_uninstall_program(nullptr);
        return 0;
    case CommandSwitch::uninstall_second_stage:
        run_uninstall_second_stage();
        return 0;
    case CommandSwitch::first_start_browse:
        // The flag is set before any session begins, because threads started later read it.
        first_run_browse = true;
        break;
    case CommandSwitch::first_start_account:
        first_run_account = true;
        break;
    case CommandSwitch::none:
        break;
    }
    // Without a display (or asked to) the program runs in the terminal.
    if (console || !desktop_available()) return run_console_mode(options);
    return run_desktop_session(argc, argv, options);
}
