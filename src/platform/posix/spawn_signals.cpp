#include "platform/posix/spawn_signals.h"

#include <csignal>

void reset_spawned_signals(posix_spawnattr_t* attributes, short* flags) {
    sigset_t no_signals;
    sigset_t all_signals;
    sigemptyset(&no_signals);
    // Every signal a program can handle. Not sigfillset: it holds the C library's own signals between
    // the standard ones and SIGRTMIN too, which the library's spawn then leaves ignored in the child.
    sigemptyset(&all_signals);
    for (int number = 1; number < 32; ++number)
        if (number != SIGKILL && number != SIGSTOP) sigaddset(&all_signals, number);
    for (int number = SIGRTMIN; number <= SIGRTMAX; ++number) sigaddset(&all_signals, number);
    posix_spawnattr_setsigmask(attributes, &no_signals);
    posix_spawnattr_setsigdefault(attributes, &all_signals);
    *flags = static_cast<short>(*flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}
