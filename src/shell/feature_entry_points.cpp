#include "shell/feature_entry_points.h"

int open_network_setup(Window*) { return 0; }
int open_new_account_dialog(Window*) { return 0; }
void toggle_link(Window*, int) {}
void link_network(Window*, int) {}
void unlink_network(Window*, int) {}
