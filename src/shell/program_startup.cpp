#include "shell/program_startup.h"

#include <cstring>

#include "platform/ascii_case.h"
#include "ui/message_hub.h"

std::atomic<bool> first_run_browse{false};
std::atomic<bool> first_run_account{false};

CommandSwitch parse_command_switch(const char* command_line) {
    if (!command_line) return CommandSwitch::none;
    if (ascii_equals_ignoring_case(command_line, "-u")) return CommandSwitch::uninstall;
    if (ascii_equals_ignoring_case(command_line, "-su")) return CommandSwitch::uninstall_second_stage;
    if (ascii_equals_ignoring_case(command_line, "-b")) return CommandSwitch::first_start_browse;
    if (ascii_equals_ignoring_case(command_line, "-c")) return CommandSwitch::first_start_account;
    return CommandSwitch::none;
}

std::string command_line_text(int argc, char** argv) {
    std::string text;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            for (const char* takes_value : {"--docroot", "--port", "--bind", "--user"})
                if (std::strcmp(argv[i], takes_value) == 0 && i + 1 < argc) ++i;
            continue;
        }
        if (!text.empty()) text += ' ';
        text += argv[i];
    }
    return text;
}

StartupAction decide_startup(bool running, bool settings_present, bool settings_older) {
    // With a copy running, settings_present plays no part in the decision.
    if (running) {
        if (!settings_older) return StartupAction::show_running;
        if (message_box(nullptr,
                        "This is a newer version of Ambrelle than the\nversion you currently have running.\n\n"
                        "Do you want to install this newer version?",
                        "Install Ambrelle", MB_YESNO | MB_ICONQUESTION) == IDYES)
            return StartupAction::shut_down_running_and_install;
        // Declining the installation leads to a second question: Yes shows the running copy, No
        // ends this start.
        if (message_box(nullptr, "Do you want to use the older version?", "Ambrelle Startup",
                        MB_YESNO | MB_ICONQUESTION) == IDYES)
            return StartupAction::show_running;
        return StartupAction::end;
    }
    if (!settings_present) return StartupAction::install;
    if (!settings_older) return StartupAction::normal;
    if (message_box(nullptr,
                    "This is a newer version of Ambrelle than the\nversion you currently have installed.\n\n"
                    "Do you want to install this newer version?",
                    "Install Ambrelle", MB_YESNO | MB_ICONQUESTION) == IDYES)
        return StartupAction::install;
    return StartupAction::end;
}
