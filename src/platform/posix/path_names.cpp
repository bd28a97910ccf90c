#include "platform/path_names.h"

// A POSIX file system opens a name only by its exact bytes.
bool disk_name_is_plain(const char*) { return true; }
