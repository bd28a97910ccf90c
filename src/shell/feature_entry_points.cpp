#include "shell/feature_entry_points.h"

void open_options_sheet(Window*) {}
int uninstall_program(Window*) { return 0; }
void uninstall_second_stage() {}
