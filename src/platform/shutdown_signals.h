// The signals that end a console run: SIGINT (terminal), SIGTERM and SIGHUP (logout, service stop).
#pragma once

// Blocks the three signals in the calling thread (and so in every thread it starts afterwards; call
// it before any other thread exists) and starts a thread that calls `on_signal` for each arrival.
bool watch_shutdown_signals(void (*on_signal)(int signal_number));
// Only blocks the three signals in the calling thread (and every thread it starts afterwards), so
// that a watcher started later by watch_shutdown_signals is the only one to receive them.
bool block_shutdown_signals();
