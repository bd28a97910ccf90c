/*
 * Two uninstall functions that do nothing; the first returns 0.
 */
#include "shell/feature_entry_points.h"

int uninstall_program(Window*) { return 0; }
void uninstall_second_stage() {}
