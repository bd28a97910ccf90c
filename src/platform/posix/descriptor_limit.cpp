/*
 * Reads the soft limit on open descriptors, with 1048576 standing in for unlimited.
 */
#include "platform/descriptor_limit.h"

#include <sys/resource.h>

long open_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
    if (limit.rlim_cur == RLIM_INFINITY) return 1L << 20;
    return static_cast<long>(limit.rlim_cur);
}
