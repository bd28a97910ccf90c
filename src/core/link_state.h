// Whether the computer is linked with the directory network right now: written by the link exchange
// (and the dial-up watcher's lost connection), read by the server's start and stop, the main window,
// the settings store (CheckedInAtExit) and the port mapping. Any thread; false at program start.
#pragma once

bool is_linked();
void set_linked(bool linked);
