// Entry points of features whose windows and exchanges are not part of the program yet: the options
// sheet, the network setup and member account dialogs, and linking with the directory network. Each does nothing for now and reports that nothing happened; the feature replaces
// its entry point here when it arrives.
#pragma once

struct Window;

// Network setup dialog; returns its result (0: cancelled).
int open_network_setup(Window* owner);
// New member account dialog; non-zero when an account was created.
int open_new_account_dialog(Window* owner);
// One link or unlink exchange on a thread of its own; with notify set, its end is posted to the
// owner as WMU_FIRST_LINK_DONE or WMU_FIRST_LINK_FAILED.
void toggle_link(Window* owner, int notify);
void link_network(Window* owner, int notify);
void unlink_network(Window* owner, int notify);
