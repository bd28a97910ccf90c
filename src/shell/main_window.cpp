#include "shell/main_window.h"

#include <cstdio>

#include "core/link_state.h"
#include "platform/auto_reset_event.h"
#include "platform/registry_store.h"
#include "platform/threads.h"
#include "server/access_log.h"
#include "server/http_types.h"
#include "server/request_reports.h"
#include "server/server_lifecycle.h"
#include "shell/online_help.h"
#include "shell/desktop_window.h"
#include "shell/dialup_watcher.h"
#include "shell/feature_entry_points.h"
#include "shell/program_startup.h"
#include "ui/message_hub.h"
#include "ui/messages.h"
#include "ui/toolkit.h"


static MainWindowHooks window_hooks{};
constexpr int exit_link_wait_ms = 5000;
static constexpr const char* event_names[6] = {"startWS", "startedWS", "notStartedWS",
                                               "stopWS",  "stoppedWS", "hitWS"};
static AutoResetEvent* events[6];

void set_main_window_hooks(const MainWindowHooks& hooks) { window_hooks = hooks; }

// A server start links only outside the first start after an installation, which links its own way.
static void link_at_server_start(Window* window) {
    if (!first_run_browse && !first_run_account) link_network(window, 0);
}

static void unlink_at_server_stop(Window* window) { unlink_network(window, 0); }

void main_window_initialise(Window* window) {
    main_window_handle = window;
    shutting_down = false;
    load_settings(window_hooks.placement);
    if (window_hooks.settings_loaded) window_hooks.settings_loaded();
    refresh_server_status(window, false);
    for (int i = 0; i < 6; ++i) events[i] = create_event(event_names[i]);
    set_server_link_hooks(ServerLinkHooks{link_at_server_start, unlink_at_server_stop});
    start_detached_thread(server_control_thread, window);
    start_dialup_watcher(window);
    enable_control(window, control_browse, false);
    // Defaults in place of a damaged file would open what its users and restrictions protected:
    // the server then waits for the user to start it.
    char damage[1200];
    bool damaged = registry_load_damaged(damage, sizeof damage);
    if (damaged) {
        set_control_text(window, control_server_status, "Settings damaged: not started");
        char text[1600];
        std::snprintf(text, sizeof text,
                      "%s\n\nThe webserver was not started, because the passwords and restrictions "
                      "of your website may be missing.\n\nStart from default settings now? The damaged "
                      "file is kept aside.",
                      damage);
        // Only this answer (or --reset-settings) ends the damage; otherwise every start finds it again.
        if (message_box(window, text, "Ambrelle", MB_YESNO | MB_ICONWARNING) == IDYES)
            registry_reset_damaged(nullptr, 0);
    }
    // The first start after an installation starts the server its own way.
    if (!first_run_browse && !first_run_account && server_config.StartServerAtStartup &&
        (!damaged || window_hooks.serve_after_damage))
        start_server(window);
}

void run_shutdown_sequence(Window* window, uintptr_t wparam) {
    if (!shutting_down.exchange(true)) {
        // Before the server stops, so that a connection coming up now cannot start it again.
        stop_dialup_watcher();
        // The unlink runs on its own thread while the server stops.
        unlink_at_exit(window);
        stop_server(window, 1);
        // An exchange under way gets a few seconds more to end, so that the settings record whether
        // it left the computer linked; one that takes longer no longer touches the windows.
        wait_for_link_exchange(exit_link_wait_ms, true);
        for (AutoResetEvent*& event : events) {
            close_event(event);
            event = nullptr;
        }
        // Whatever the workers reported is counted and logged before the counters are saved.
        drain_request_reports(window);
        if (window_hooks.before_save) window_hooks.before_save();
        save_settings(window_hooks.placement);
        end_desktop_window(window);
    }
    if (wparam == 1) quit_message_loop(0);
}

bool main_window_command(Window* window, int command) {
    switch (command) {
    case control_start_stop:
        if (server_running) stop_server(window, 0);
        else start_server(window);
        return true;
    default:
        return false;
    }
}

static void show_active_connections(Window* window) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", static_cast<int>(active_connections.load()));
    set_control_text(window, control_active_threads, text);
}

intptr_t main_window_proc(Window* window, unsigned message, uintptr_t wparam, intptr_t lparam) {
    switch (message) {
    case WM_INITDIALOG:
        // The desktop's window: its own start-up around the common one.
        desktop_window_prepare(window);
        main_window_initialise(window);
        desktop_window_start(window);
        return 1;
    case WM_COMMAND: {
        int command = static_cast<int>(wparam & 0xFFFF);
        if (!main_window_command(window, command)) desktop_command(window, command);
        return 1;
    }
    case WM_PAINT:
        paint_status_pictures(window);
        return 0;
    case WM_HELP:
        offer_online_help(window, 101);
        return 1;
    case WM_DESTROY:
        // The window goes: the shutdown sequence runs unless it ran already.
        if (!shutting_down) run_shutdown_sequence(window, 0);
        return 0;
    case WM_ENDSESSION:
        // Logout, SIGTERM or SIGHUP: nobody stops this program then, it ends by itself.
        if (!shutting_down) run_shutdown_sequence(window, 0);
        quit_message_loop(0);
        return 0;
    case WMU_TRAY_MENU_CLOSED:
        return 1;
    case WMU_SHUTDOWN:
        run_shutdown_sequence(window, wparam);
        return 1;
    case WMU_START_SERVER:
        start_server(window);
        return server_running ? 1 : 0;
    case WMU_REQUEST_DONE:
        // The queued reports first, then the record a worker sent on its own (see report_request).
        drain_request_reports(window);
        record_request(window, reinterpret_cast<const RequestRecord*>(wparam));
        return 1;
    case WMU_FIRST_LINK_DONE:
        handle_first_link_done(window);
        return 1;
    case WMU_FIRST_LINK_FAILED:
        handle_first_link_failed(window);
        return 1;
    case WMU_WORKER_BUSY:
    case WMU_WORKER_IDLE: {
        // wParam 1: the changes the workers gathered (report_worker_activity); else one connection.
        int32_t change = wparam == 1 ? take_worker_activity() : (message == WMU_WORKER_BUSY ? 1 : -1);
        uint32_t count = active_connections;
        uint32_t limit = server_config.NumWSThreads;
        if (change > 0 && count < limit) count = limit - count < uint32_t(change) ? limit : count + uint32_t(change);
        if (change < 0) count = count < uint32_t(-int64_t(change)) ? 0 : count - uint32_t(-int64_t(change));
        active_connections = count;
        show_active_connections(window);
        return 1;
    }
    case WMU_TRAY:
        handle_tray_message(window, lparam);
        return 1;
    case WM_TRAY_HOST_CHANGED:
        handle_tray_host_changed(window, wparam == 1);
        return 1;
    default:
        return 0;
    }
}
