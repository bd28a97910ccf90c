/*
 * Keeps one record of installer functions and forwards calls to it, answering 0 where the needed
 * pointer is null.
 */
#include "shell/installer_entry.h"

static InstallerEntryPoints installer{};

void set_installer_entry_points(const InstallerEntryPoints& entry_points) { installer = entry_points; }

// Judged by run_installer alone; the uninstall pointers are tested separately when called.
bool installer_available() { return installer.run_installer != nullptr; }

int run_uninstall_program(Window* owner) { return installer.uninstall_program ? installer.uninstall_program(owner) : 0; }

void run_uninstall_second_stage() {
    if (installer.uninstall_second_stage) installer.uninstall_second_stage();
}

int run_installer() { return installer.run_installer ? installer.run_installer() : 0; }
