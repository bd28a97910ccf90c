#include "shell/feature_entry_points.h"
