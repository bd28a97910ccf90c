// What a run of the program becomes: the command-line switches and the start-up questions.
#pragma once

#include <atomic>
#include <string>

enum class CommandSwitch { none, uninstall, uninstall_second_stage, first_start_browse, first_start_account };

// The switch of a command line (the whole text after the program name): exactly one of "-u", "-su",
// "-b" and "-c" in any letter case, and nothing else; anything else is none.
CommandSwitch parse_command_switch(const char* command_line);
// The command line text of argv, without the program name and without the options of this port
// (those beginning with "--", and the value after --docroot, --port, --bind and --user).
std::string command_line_text(int argc, char** argv);

// Set from "-b" and "-c"; read by the main window's start-up, the server start and the dial-up
// watcher (threads of their own). first_run_browse is cleared by the first successful link of that
// start.
extern std::atomic<bool> first_run_browse;
extern std::atomic<bool> first_run_account;

enum class StartupAction {
    normal,                // start the status window and the server
    install,               // no settings, or an older installation the user wants replaced
    shut_down_running_and_install,  // a newer copy replaces the running one
    show_running,          // bring the running copy's window to the front and end
    end,                   // end without doing anything
};

// Decides, asking the version questions where they apply: `running` tells whether another copy
// answers, `settings_present` and `settings_older` describe the stored settings.
StartupAction decide_startup(bool running, bool settings_present, bool settings_older);
