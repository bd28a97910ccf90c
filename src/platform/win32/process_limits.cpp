#include "platform/process_limits.h"

#include <windows.h>

#include <cstdio>

void prepare_process_limits() {
    // No broken-pipe signal on Windows, and no descriptor limit to raise; the C runtime's limit on
    // open stdio files is raised so that logs and settings files never run short of it.
    _setmaxstdio(8192);
    // A failing program (a CGI script that crashes) ends without a dialog box that waits for a
    // person at a server.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}
