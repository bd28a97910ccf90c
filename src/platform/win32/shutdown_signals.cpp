#include "platform/shutdown_signals.h"

#include <windows.h>

#include <atomic>

// The console's control events stand for the signals: Ctrl+C and Ctrl+Break for SIGINT, closing
// the console window for SIGHUP, log-off and shut-down for SIGTERM.
static std::atomic<void (*)(int)> handler{nullptr};

static BOOL WINAPI on_control(DWORD event) {
    void (*on_signal)(int) = handler.load();
    if (!on_signal) return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        on_signal(2);
        return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        on_signal(event == CTRL_CLOSE_EVENT ? 1 : 15);
        // The system ends the process as soon as this returns: the shutdown sequence gets the
        // few seconds the system allows, and the process ends from its own exit before then.
        Sleep(20000);
        return TRUE;
    default:
        return FALSE;
    }
}

bool watch_shutdown_signals(void (*on_signal)(int signal_number)) {
    handler = on_signal;
    return SetConsoleCtrlHandler(on_control, TRUE) != 0;
}

// Control events arrive on a thread of their own: nothing needs blocking.
bool block_shutdown_signals() { return true; }

// The access log is reopened from the program's own menu on Windows; no control event asks for it.
bool is_reopen_log_signal(int) { return false; }
