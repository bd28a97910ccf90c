// The signals of a run: SIGINT (terminal), SIGTERM and SIGHUP (logout, service stop) end it through
// the shutdown sequence; SIGUSR1 asks to reopen the access log (what logrotate sends); SIGUSR2 and
// SIGALRM are ignored, and SIGPIPE too (process_limits.h).
#pragma once

// Blocks the watched signals in the calling thread (and so in every thread it starts afterwards;
// call it before any other thread exists) and starts a thread that calls `on_signal` for each
// arrival, on that thread.
bool watch_shutdown_signals(void (*on_signal)(int signal_number));
// Only blocks the watched signals in the calling thread (and every thread it starts afterwards),
// so that a watcher started later by watch_shutdown_signals is the only one to receive them, and
// ignores SIGUSR2 and SIGALRM.
bool block_shutdown_signals();
// Whether a signal given to on_signal asks to reopen the access log rather than to end the run.
bool is_reopen_log_signal(int signal_number);
