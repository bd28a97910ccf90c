#include "shell/feature_entry_points.h"

void mark_not_linked() {}
