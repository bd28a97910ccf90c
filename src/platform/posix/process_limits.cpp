#include "platform/process_limits.h"

#include <sys/resource.h>

#include <csignal>

void prepare_process_limits() {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
    // The default soft limit of 1024 descriptors is reached by a few hundred idle or slow clients,
    // each of which also holds a file while its body is sent.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}
