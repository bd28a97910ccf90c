#include "shell/port_check.h"

#include <atomic>
#include <cstdio>

#include "platform/port_probe.h"
#include "ui/message_hub.h"
#include "ui/progress_window.h"

// Two seconds and half a millisecond: long enough for a local server to accept, short enough not to
// keep the user waiting for a port nothing listens on.
constexpr long port_probe_wait_us = 2000500;

// Written before a check runs, read by the check's task; one at a time.
static std::atomic<LocalPortProbe> port_probe{probe_local_port};

void set_local_port_probe(LocalPortProbe probe) { port_probe = probe ? probe : probe_local_port; }

int check_port_rights(Window* owner, int port, int first_allowed) {
    if (port >= first_allowed) return 1;
    char text[400];
    std::snprintf(text, sizeof text,
                  "Port %d needs administrator rights: programs of this user may only use ports from %d on, so the "
                  "webserver will not start on it.\n\nDo you want to go back and change the \"Webserver Port\" "
                  "option?",
                  port, first_allowed);
    return message_box(owner, text, "Set Webserver Options", MB_YESNO | MB_ICONWARNING) == IDYES ? 0 : 1;
}

int check_webserver_port(Window* owner, int port) {
    // A port the server could never listen on is worth saying before anything answers on it.
    if (!check_port_rights(owner, port, first_unprivileged_port())) return 0;
    char text[400];
    ProgressOptions progress{owner, "Checking webserver port...",
                             "Please wait a moment.  Doing a quick check to see if the webserver port is being used..."};
    // A socket that cannot be made counts as a free port, as does a connection not accepted in time.
    intptr_t answered = run_with_progress(progress, [port](ProgressTask& task) -> intptr_t {
        int probed = port_probe.load()(port, port_probe_wait_us);
        if (probed == 1) task.hide();
        return probed == 1;
    });
    if (!answered) return 1;
    std::snprintf(text, sizeof text,
                  "You may have another program running that is using port %d.\n\nDo you want to go back and change "
                  "the \"Webserver Port\" option?",
                  port);
    return message_box(owner, text, "Set Webserver Options", MB_YESNO | MB_ICONWARNING) == IDYES ? 0 : 1;
}
