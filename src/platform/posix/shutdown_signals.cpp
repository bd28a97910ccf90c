#include "platform/shutdown_signals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

// The signals the watcher takes: the three that end a run, and SIGUSR1, the log tools' "reopen".
static sigset_t watched_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&set, number);
    return set;
}

bool is_reopen_log_signal(int signal_number) { return signal_number == SIGUSR1; }

bool watch_shutdown_signals(void (*on_signal)(int)) {
    if (!block_shutdown_signals()) return false;
    sigset_t set = watched_signals();
    try {
        std::thread([set, on_signal] {
            for (;;) {
                int number = 0;
                if (sigwait(&set, &number) == 0) on_signal(number);
            }
        }).detach();
    } catch (...) {
        return false;
    }
    return true;
}

bool block_shutdown_signals() {
    // Their default action ends the program without the shutdown sequence, and nothing of ours
    // sends them: a stray kill -USR2 or an alarm must not cost the run's counters. Programs we
    // start get the default actions back (spawn_signals.h).
    ::signal(SIGUSR2, SIG_IGN);
    ::signal(SIGALRM, SIG_IGN);
    sigset_t set = watched_signals();
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}
