#include "installer/installer_registration.h"
#include "shell/program_entry.h"
#include "ui/toolkit.h"

#ifdef AMBRELLE_HAVE_WX
#include "ui/wx/wx_backend.h"
#endif
#ifdef AMBRELLE_HAVE_WIN32_UI
#include "ui/win32/win32_backend.h"
#endif

int main(int argc, char** argv) {
#ifdef AMBRELLE_HAVE_WX
    set_desktop_backend_starter(start_wx_backend);
#endif
#ifdef AMBRELLE_HAVE_WIN32_UI
    set_desktop_backend_starter(start_win32_backend);
#endif
    register_installer();
    return program_main(argc, argv);
}
