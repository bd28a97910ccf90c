// Small routines every window of the program shares: opening a web address in the user's browser,
// the on-line help question that F1 brings, the access-log viewer, the About box and the Exit
// question. Each runs on its caller's thread and keeps no state of its own but the settings it writes.
#pragma once

#include "ui/message_hub.h"

// Opens the address with the desktop's opener; failing that with BrowserExecutable, asking for a
// browser program when none is set or it cannot start; failing all, shows the address so that the
// user can open it by hand. A chosen program is kept in BrowserExecutable.
void open_in_browser(Window* owner, const char* address);

// The help topic of a dialog number; "" for a dialog without one.
const char* help_topic(int dialog);
// Asks whether to open the dialog's help page and opens it on Yes: the directory service's page
// when a service is set up, else the copy installed with the program.
void offer_online_help(Window* owner, int dialog);

// Opens LogFilename in the user's editor ($VISUAL, else the desktop's opener).
void view_log(Window* owner);

// The About box (dialog 123), modal; returns 0.
int show_about_box(Window* owner);
// The Exit question (dialog 125), modal: 1 to exit, 0 to stay. Sets AskBeforeClosing from its check box.
int ask_exit_question(Window* owner);

// Writes the address of the running website into buffer: the public address when linked, else the
// local one ("http://localhost/" on port 80, "http://localhost:%d/" on any other port).
void website_address(char* buffer, size_t capacity, bool linked);
