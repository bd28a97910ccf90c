// What every program we start gets from us: no blocked signal and the default action for each.
// The program blocks its shutdown signals (a watcher thread takes them) and ignores a few, and a
// spawned program would otherwise inherit both: a browser or a CGI script that ignores SIGTERM.
#pragma once

#include <spawn.h>

// Sets the empty signal mask and the default actions on `attributes`, adding the two flags to
// `flags`, which the caller passes to posix_spawnattr_setflags with its own.
void reset_spawned_signals(posix_spawnattr_t* attributes, short* flags);
