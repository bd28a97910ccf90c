// The installer's entry points. The installer builds on the shell, so the shell reaches it only
// through the functions that the program's main registers here.
#pragma once

struct Window;

struct InstallerEntryPoints {
    // Asks, shuts the running program down and starts the second stage; 1 when that started.
    int (*uninstall_program)(Window* owner);
    void (*uninstall_second_stage)();
    // An installation run: the background window and the wizard, until they end; the exit code.
    int (*run_installer)();
};

void set_installer_entry_points(const InstallerEntryPoints& entry_points);
// Whether an installer was registered (a program without one starts normally on a first run).
bool installer_available();
// The registered functions; without an installer they do nothing and report that (0).
int run_uninstall_program(Window* owner);
void run_uninstall_second_stage();
int run_installer();
