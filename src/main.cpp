#include "installer/installer_registration.h"
#include "shell/program_entry.h"
#include "ui/desktop_backend.h"
#include "ui/toolkit.h"

int main(int argc, char** argv) {
#ifdef AMBRELLE_HAVE_DESKTOP_BACKEND
    set_desktop_backend_starter(start_desktop_backend);
#endif
    register_installer();
    return program_main(argc, argv);
}
