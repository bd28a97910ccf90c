#include "shell/program_entry.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/server_config.h"
#include "platform/ascii_case.h"
#include "platform/file_io.h"
#include "platform/listener.h"
#include "platform/process_limits.h"
#include "shell/console_mode.h"
#include "shell/desktop_session.h"
#include "shell/installer_entry.h"
#include "shell/network_commands.h"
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

static bool is_command_switch(const char* word) {
    for (const char* known : {"-u", "-su", "-b", "-c"})
        if (ascii_equals_ignoring_case(word, known)) return true;
    return false;
}

// An existing folder as an absolute path with room for the trailing "/"; else a usage error's code.
static int take_folder(const char* folder, char* buffer, size_t capacity) {
    FileStatus status{};
    if (!file_status(folder, &status) || !status.is_folder) return usage_error("not a folder: ", folder);
    if (!absolute_path(folder, buffer, capacity - 1))
        return usage_error("folder path too long (at most 258 characters): ", folder);
    return -1;
}

// The options of a run (everything but the commands and the four switches) into `options`; -1 when
// they are all understood, else the exit code of the error, which names what was not.
static int parse_run_options(int argc, char** argv, ConsoleOptions* options, bool* console) {
    static char docroot[260];
    int switches = 0;
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (std::strcmp(word, "--console") == 0) {
            *console = true;
        } else if (std::strcmp(word, "--docroot") == 0) {
            const char* folder = value();
            if (!folder) return usage_error("--docroot needs a folder", nullptr);
            if (options->share) return usage_error("a folder to share and --docroot together: give one of them", nullptr);
            if (int rc = take_folder(folder, docroot, sizeof docroot); rc >= 0) return rc;
            options->docroot = docroot;
        } else if (std::strcmp(word, "--port") == 0) {
            const char* number = value();
            if (!number) return usage_error("--port needs a number", nullptr);
            char* end = nullptr;
            errno = 0;
            long port = std::strtol(number, &end, 10);
            if (errno || !end || *end || port < 1 || port > 65535)
                return usage_error("--port takes a number from 1 to 65535, not ", number);
            options->port = port;
        } else if (std::strcmp(word, "--serve-anyway") == 0) {
            options->serve_anyway = true;
        } else if (std::strcmp(word, "--wait") == 0) {
            options->wait = true;
        } else if (std::strcmp(word, "--log-requests") == 0) {
            options->log_requests = true;
        } else if (std::strcmp(word, "--no-listings") == 0) {
            options->no_listings = true;
        } else if (std::strcmp(word, "--bind") == 0) {
            options->bind_address = value();
            if (!options->bind_address || !*options->bind_address)
                return usage_error("--bind needs an address, such as 127.0.0.1 or ::1", nullptr);
            if (!is_numeric_address(options->bind_address))
                return usage_error("--bind takes an IPv4 or IPv6 address of this computer, not ", options->bind_address);
        } else if (std::strcmp(word, "--user") == 0) {
            options->share_user = value();
            const char* colon = options->share_user ? std::strchr(options->share_user, ':') : nullptr;
            if (!colon || colon == options->share_user || !colon[1])
                return usage_error("--user takes NAME:PASSWORD, both not empty", nullptr);
        } else if (std::strncmp(word, "-", 1) == 0 && is_command_switch(word)) {
            ++switches;
        } else if (word[0] == '-') {
            return usage_error("unknown option ", word);
        } else if (!options->share && switches == 0) {
            // A folder as the first word: serve it now, as a one-off share.
            FileStatus status{};
            if (!file_status(word, &status) || !status.is_folder)
                return usage_error("neither an option nor a folder to serve: ", word);
            if (options->docroot) return usage_error("a folder to share and --docroot together: give one of them", nullptr);
            if (int rc = take_folder(word, docroot, sizeof docroot); rc >= 0) return rc;
            options->docroot = docroot;
            options->share = true;
        } else {
            return usage_error("unexpected word ", word);
        }
    }
    if (switches > 1 || (switches == 1 && options->share))
        return usage_error("a switch (-u, -su, -b or -c) stands alone on the command line", nullptr);
    // What only a one-off share takes: its folder is not the saved site, whose users and listings
    // are the settings' own.
    if (!options->share && (options->share_user || options->no_listings))
        return usage_error(options->share_user ? "--user" : "--no-listings",
                           " is for a one-off share: ambrelle DIR [--port N] [--user NAME:PASSWORD] [--no-listings]");
    return -1;
}

int program_main(int argc, char** argv) {
    // Before anything else, so that asking for help never starts a server or touches the settings.
    if (int rc = run_information_option(argc, argv); rc >= 0) return rc;
    prepare_process_limits();
    if (int rc = run_user_command(argc, argv); rc >= 0) return rc;
    if (int rc = run_setting_command(argc, argv); rc >= 0) return rc;
    if (int rc = run_network_command(argc, argv); rc >= 0) return rc;
    static ConsoleOptions options{};
    bool console = false;
    if (int rc = parse_run_options(argc, argv, &options, &console); rc >= 0) return rc;
    switch (parse_command_switch(command_line_text(argc, argv).c_str())) {
    case CommandSwitch::uninstall:
        load_settings(nullptr);
        run_uninstall_program(nullptr);
        return 0;
    case CommandSwitch::uninstall_second_stage:
        run_uninstall_second_stage();
        return 0;
    case CommandSwitch::first_start_browse:
        first_run_browse = true;
        break;
    case CommandSwitch::first_start_account:
        first_run_account = true;
        break;
    case CommandSwitch::none:
        break;
    }
    // Without a display (or asked to) the program runs in the terminal.
    if (console || options.share || !desktop_available()) return run_console_mode(options);
    return run_desktop_session(argc, argv, options);
}
