#include "shell/desktop_session.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/arena.h"
#include "core/server_config.h"
#include "platform/display_presence.h"
#include "platform/instance_socket.h"
#include "platform/shutdown_signals.h"
#include "platform/threads.h"
#include "server/server_lifecycle.h"
#include "network/link_exchange.h"
#include "shell/program_startup.h"
#include "shell/console_mode.h"
#include "shell/desktop_window.h"
#include "shell/dialog_layouts.h"
#include "shell/installer_entry.h"
#include "shell/main_window.h"
#include "shell/setting_commands.h"
#include "ui/messages.h"
#include "ui/toolkit.h"

static std::atomic<Window*> desktop_window{nullptr};
static MainWindowHooks run_hooks;
static WindowPlacement placement;
static Window* placed_window = nullptr;  // UI thread only

static void before_desktop_save() {
    if (run_hooks.before_save) run_hooks.before_save();
    note_window_placement(placed_window);
}
static std::atomic<bool> end_requested{false};

bool desktop_available() { return desktop_backend_starter() && desktop_display_present(); }

int answer_instance_request(int request, void*) {
    Window* window = desktop_window.load();
    if (!window) return 0;
    if (request != instance_request_show_window) return answer_window_request(window, request);
    // What a left click on the tray icon does: shown in its normal state and in front.
    post_message(window, WMU_TRAY, 0, WM_LBUTTONDOWN);
    return 1;
}

static void on_end_signal(int number) {
    if (is_reopen_log_signal(number)) {
        reopen_log_on_ui_thread();
        return;
    }
    end_requested = true;
    if (Window* window = desktop_window.load()) post_message(window, WM_ENDSESSION, 1, 0);
}

// The running copy answers the shutdown request once its shutdown sequence ran, and lets go of the
// socket only after its loop has ended. Until then it still answers, so the new copy waits for it.
constexpr long long handover_wait_ms = 15000;

static InstanceListener* claim_after_handover() {
    long long deadline = monotonic_ms() + handover_wait_ms;
    for (;;) {
        if (InstanceListener* instance = claim_instance(answer_instance_request, nullptr)) return instance;
        if (monotonic_ms() >= deadline) return nullptr;
        sleep_ms(50);
    }
}

// The allocation failures of a request's arena: a message box with no owner (from whatever thread
// met the failure, which waits for the answer), and a line on stderr for a terminal.
static void show_internal_error(const char* text, const char* title) {
    std::fprintf(stderr, "%s: %s\n", title, text);
    message_box(nullptr, text, title, MB_OK | MB_ICONWARNING);
}

int run_desktop_session(int argc, char** argv, const ConsoleOptions& options) {
    DesktopBackendStarter start_backend = desktop_backend_starter();
    if (!start_backend) return run_console_mode(options);
    // Before the toolkit starts its own threads, so that every thread leaves the signals to the one
    // watcher; that watcher is ours, or the console's when the display cannot be opened after all.
    block_shutdown_signals();
    if (!start_backend(argc, argv)) return run_console_mode(options);
    watch_shutdown_signals(on_end_signal);
    bool handing_over = false;
    switch (decide_startup(running_instance_exists(), settings_exist(), settings_older_than_current())) {
    case StartupAction::show_running:
        send_to_running_instance(instance_request_show_window, nullptr, 5000);
        return 0;
    case StartupAction::end:
        return 0;
    case StartupAction::shut_down_running_and_install:
        // Returns once the running copy has stopped its server and saved its settings.
        send_to_running_instance(instance_request_shutdown, nullptr, -1);
        handing_over = true;
        // The installer never claims the socket: the copy it installs and starts does.
        if (installer_available()) return run_installer();
        break;
    case StartupAction::install:
        if (installer_available()) return run_installer();
        break;
    case StartupAction::normal:
        break;
    }
    InstanceListener* instance = handing_over ? claim_after_handover() : claim_instance(answer_instance_request, nullptr);
    if (!instance && handing_over) {
        message_box(nullptr,
                    "The running copy of Ambrelle did not end within 15 seconds.\n\n"
                    "End it, then start this version again.",
                    "Install Ambrelle", MB_OK | MB_ICONWARNING);
        return 1;
    }
    if (!instance) {
        // Another copy got there first in the meantime.
        send_to_running_instance(instance_request_show_window, nullptr, 5000);
        return 0;
    }
    set_instance_text_handler(instance, answer_setting_request);
    set_internal_error_hook(show_internal_error);
    run_hooks = run_settings_hooks(options);
    set_window_placement_record(&placement);
    set_main_window_hooks(MainWindowHooks{&placement, run_hooks.settings_loaded, before_desktop_save});
    Window* window = create_dialog(&main_window_layout, nullptr, main_window_proc, nullptr);
    if (!window) {
        set_internal_error_hook(nullptr);
        release_instance(instance);
        return 0;
    }
    desktop_window = window;
    placed_window = window;
    start_counter_saves();
    // Started from a terminal, the address is one click away there too.
    if (server_running) print_served_addresses();
    if (end_requested) post_message(window, WM_ENDSESSION, 1, 0);
    int code = run_message_loop();
    desktop_window = nullptr;
    destroy_dialog(window);
    // A link thread whose notice box the end closed finishes now; the program's records must not go
    // from under it.
    wait_for_link_threads(3000);
    placed_window = nullptr;
    set_window_placement_record(nullptr);
    set_internal_error_hook(nullptr);
    release_instance(instance);
    return code;
}
