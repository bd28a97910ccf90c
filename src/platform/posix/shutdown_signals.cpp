#include "platform/shutdown_signals.h"

#include <csignal>
#include <pthread.h>
#include <thread>

bool watch_shutdown_signals(void (*on_signal)(int)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return false;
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
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}
