#include "installer/installer_registration.h"

#include "installer/install_wizard.h"
#include "installer/uninstaller.h"
#include "shell/desktop_session.h"
#include "shell/installer_entry.h"
#include "ui/console_backend.h"
#include "ui/toolkit.h"

// "-u" runs before any window exists: its question needs a backend, the desktop's when there is a
// display, else the console's (which answers No, as console mode answers every question).
static int uninstall_from_switch(Window* owner) {
    if (!ui_backend()) {
        static char name[] = "ambrelle";
        static char* argv[] = {name, nullptr};
        UiBackend* backend = desktop_available() ? desktop_backend_starter()(1, argv) : nullptr;
        if (!backend) set_ui_backend(console_backend());
        become_ui_thread();
    }
    return uninstall_program(owner);
}

void register_installer() {
    set_installer_entry_points(InstallerEntryPoints{uninstall_from_switch, uninstall_second_stage, run_installer_window});
}
