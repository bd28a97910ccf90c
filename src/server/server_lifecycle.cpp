#include "server/server_lifecycle.h"

#include <cstdio>

#include "core/link_state.h"
#include "core/server_config.h"
#include "platform/auto_reset_event.h"
#include "platform/listener.h"
#include "platform/threads.h"
#include "server/access_control.h"
#include "server/body_sender.h"
#include "server/connection_stream.h"
#include "server/head_collector.h"
#include "server/request_dispatch.h"
#include "server/request_reader.h"
#include "server/request_reports.h"
#include "server/secure_listener.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

// Valid while the server listens; its becoming invalid tells the workers to end.
static std::atomic<Socket> listen_socket{invalid_socket};
std::atomic<bool> server_running{false};
std::atomic<bool> control_thread_quit{false};

// Why the last start failed; written by the control thread before it signals "notStartedWS".
static std::atomic<ListenResult> last_start_failure{ListenResult::failed};
// Wakes the whole pool at a stop; made once and kept for the whole run, so a worker that outlives its
// pool never meets a closed one.
static PoolAlarm* pool_alarm() {
    static PoolAlarm* const alarm = create_pool_alarm();
    return alarm;
}

static ServerLinkHooks link_hooks{};

void set_server_link_hooks(const ServerLinkHooks& hooks) { link_hooks = hooks; }

// Signals an event the user interface may be waiting for in wait_delivering_sent_messages.
static void signal_event(const char* name) {
    event_set(find_event(name));
    notify_waiters();
}

// A connection whose head has come in from the collector or, when none has, one from the listen
// queue (*collected tells which); false when neither has one.
static bool take_or_accept(Socket listening, AcceptedConnection* connection, bool* collected) {
    *collected = take_ready_connection(connection);
    if (*collected) return true;
    connection->socket = accept_connection(listening, &connection->peer_address, connection->peer_ipv6,
                                           sizeof connection->peer_ipv6);
    return connection->socket != invalid_socket;
}

// The next connection for a worker to serve, with `reader` started on it; false when it has none
// for now (it then looks at listen_socket again). Under load the listen queue is seldom empty, so
// the queue is tried before the wait: a wait that would return at once is a system call per
// connection for nothing.
static bool next_connection(Socket listening, AcceptWaiter* waiter, AcceptedConnection* connection,
                            SocketReader* reader) {
    bool collected = false;
    if (!take_or_accept(listening, connection, &collected)) {
        int ready = waiter ? wait_for_connection(waiter, 1000) : socket_wait_readable(listening, 1000);
        if (ready != 1) return false;
        // Another worker took it, or the socket is going away: back to the wait, which blocks
        // unless something came meanwhile.
        if (!take_or_accept(listening, connection, &collected)) return false;
    }
    reader_start(reader, connection->socket, 0);
    // A stop of the server cuts off a client that is still sending its request.
    reader->cancelled = [] { return listen_socket.load() == invalid_socket; };
    if (collected) {
        // A secure connection comes back for each step of its handshake, until its time is up.
        bool time_left = !connection->deadline_ms || connection->deadline_ms > monotonic_ms();
        if (!time_left || !stream_handshake_pending(connection->socket)) return true;
    } else {
        unsigned timeout_seconds = current_config()->HeaderTimeout;
        connection->deadline_ms = timeout_seconds ? monotonic_ms() + 1000LL * timeout_seconds : 0;
    }
    // A head still on its way waits in the collector, and the worker goes on to the next connection.
    // The look at the head stays in the reader, so reading it needs no second look.
    return head_is_ready(reader) || !collect_head(*connection);
}

int worker_thread(void* main_window) {
    auto* window = static_cast<Window*>(main_window);
    Socket watched = invalid_socket;
    AcceptWaiter* waiter = nullptr;
    SocketReader reader;
    for (;;) {
        Socket listening = listen_socket.load();
        if (listening == invalid_socket) break;
        // A worker that outlived its pool joins the next one, on that pool's socket.
        if (listening != watched) {
            close_accept_waiter(waiter);
            waiter = open_accept_waiter(listening, pool_alarm(), head_ready_signal());
            watched = listening;
        }
        AcceptedConnection connection;
        if (!next_connection(listening, waiter, &connection, &reader)) continue;
        report_worker_activity(window, true);
        // The connection is already in blocking mode (see accept_connection).
        serve_connection(connection, window, &reader);
    }
    close_accept_waiter(waiter);
    return 0;
}

int server_control_thread(void* main_window) {
    base64_prepare_table();
    AutoResetEvent* start_event = find_event("startWS");
    AutoResetEvent* stop_event = find_event("stopWS");
    // A window closed at once may have closed the events before this thread looked them up; a wait
    // on no event returns at once, and the pool would then start while the program ends.
    if (!start_event || !stop_event) return 0;
    ThreadHandle* worker_handles[100];
    for (;;) {
        event_wait(start_event, -1);
        active_connections = 0;
        std::shared_ptr<const ServerConfig> config = current_config();
        Socket listening = invalid_socket;
        ListenResult opened = open_listening_socket(static_cast<uint16_t>(config->WSPort),
                                                    static_cast<int>(config->WSQueueDepth), &listening,
                                                    config->ListenAddress);
        set_started_port(static_cast<uint16_t>(config->WSPort));
        if (opened != ListenResult::ok) {
            last_start_failure = opened;
            signal_event("notStartedWS");
        } else {
            // Every blocking send of a connection ends when its client takes nothing for that long:
            // a client that does not read holds no worker for good. Accepted connections inherit it.
            socket_set_send_timeout(listening, config->SendTimeout);
            listen_socket = listening;
            // Without the collector, workers wait for slow heads themselves, as they always could.
            start_head_collector();
            // Without the sender, workers send whole bodies themselves, bounded by SendTimeout.
            start_body_sender();
            // HTTPS beside it, when wanted; the plain server runs whether or not it can.
            start_secure_listener(*config, config->SendTimeout);
            uint32_t count = config->NumWSThreads < 1 ? 1 : (config->NumWSThreads > 100 ? 100 : config->NumWSThreads);
            uint32_t started = 0;
            for (uint32_t i = 0; i < count; ++i)
                if (ThreadHandle* handle = start_thread(worker_thread, main_window)) worker_handles[started++] = handle;
            signal_event("startedWS");

            event_wait(stop_event, -1);
            listen_socket = invalid_socket;
            // Wakes every worker that waits on the socket, so an idle pool ends at once.
            ring_pool_alarm(pool_alarm());
            shutdown_listening_socket(listening);
            stop_secure_listener();
            stop_head_collector();
            // The pool gets about 10 seconds in all; it is looked at often so that a quick end is
            // noticed quickly.
            for (int check = 0; check < 200; ++check) {
                bool any_active = false;
                for (uint32_t i = 0; i < started && !any_active; ++i) any_active = thread_is_active(worker_handles[i]);
                if (!any_active) break;
                sleep_ms(50);
            }
            // The pool has ended or given up: bodies still on their way are ended and reported.
            stop_body_sender();
            socket_close(listening);
            clear_pool_alarm(pool_alarm());
            for (uint32_t i = 0; i < started; ++i) release_thread(worker_handles[i]);
            active_connections = 0;
            signal_event("stoppedWS");
        }
        if (control_thread_quit) return 0;
    }
}

struct StartWait {
    AutoResetEvent* started;
    AutoResetEvent* not_started;
    bool was_started;
};

static bool start_answered(void* context) {
    auto* wait = static_cast<StartWait*>(context);
    if (event_try_wait(wait->started)) {
        wait->was_started = true;
        return true;
    }
    return event_try_wait(wait->not_started);
}

static bool stop_answered(void* context) { return event_try_wait(static_cast<AutoResetEvent*>(context)); }

// Starts and stops under way on the user-interface thread. Their waits and message boxes deliver
// sent messages, so a start asked for meanwhile (the dial-up watcher's, a second copy's) would run
// inside them and signal "startWS" once more than the control thread answers, leaving one of the
// two waiting for ever. Such a start is dropped: the start or stop under way decides whether the
// server runs. User-interface thread only, like the procedures themselves.
static int server_changes_under_way = 0;

namespace {
struct ServerChange {
    ServerChange() { ++server_changes_under_way; }
    ~ServerChange() { --server_changes_under_way; }
    ServerChange(const ServerChange&) = delete;
    ServerChange& operator=(const ServerChange&) = delete;
};
}  // namespace

void start_server(Window* main_window) {
    if (!is_ui_thread()) {
        send_message(main_window, WMU_START_SERVER, 0, 0);
        return;
    }
    if (server_running || server_changes_under_way > 0) return;
    ServerChange change;
    enable_control(main_window, control_start_stop, false);
    if (server_config.DocRoot[0] == '\0') {
        message_box(main_window,
                    "You need to specify the folder containing your website\n"
                    "in the settings dialog before starting the server.",
                    "Ambrelle", MB_OK | MB_ICONWARNING);
        enable_control(main_window, control_start_stop, true);
        return;
    }
    StartWait wait{find_event("startedWS"), find_event("notStartedWS"), false};
    event_set(find_event("startWS"));
    if (!wait_delivering_sent_messages(start_answered, &wait, -1)) {
        enable_control(main_window, control_start_stop, true);
        return;
    }
    if (wait.was_started) {
        set_control_text(main_window, control_start_stop, "Stop");
        server_running = true;
        if (server_config.CheckinAtWSStart && !is_linked() && link_hooks.link_at_start) link_hooks.link_at_start(main_window);
        refresh_server_status(main_window, true);
    } else if (last_start_failure == ListenResult::needs_privilege) {
        char text[200];
        std::snprintf(text, sizeof text,
                      "The webserver could not start because port %u needs administrator rights.\n\n"
                      "Pick a port above 1023 in the webserver options.",
                      static_cast<unsigned>(started_port()));
        set_control_text(main_window, control_server_status, "Port needs administrator rights!");
        message_box(main_window, text, "Ambrelle Startup Error", MB_OK | MB_ICONWARNING);
    } else {
        set_control_text(main_window, control_server_status, "Another webserver is running on our port!");
        message_box(main_window,
                    "ERROR: The webserver could not start because\nanother webserver is using our port.\n\n"
                    "You either need to terminate the other webserver\nor pick another port in the webserver options.",
                    "Ambrelle Startup Error", MB_OK | MB_ICONWARNING);
    }
    enable_control(main_window, control_start_stop, true);
}

void stop_server(Window* main_window, int quit) {
    if (!server_running) return;
    ServerChange change;
    enable_control(main_window, control_start_stop, false);
    control_thread_quit = quit != 0;
    AutoResetEvent* stopped = find_event("stoppedWS");
    event_set(find_event("stopWS"));
    if (wait_delivering_sent_messages(stop_answered, stopped, 15000)) {
        set_control_text(main_window, control_start_stop, "Start");
        server_running = false;
    }
    // The pool's last reports are counted and logged before the window shows the stop.
    drain_request_reports(main_window);
    // Also after a wait that ran out.
    if (server_config.CheckoutAtWSStop && is_linked() && link_hooks.unlink_at_stop) link_hooks.unlink_at_stop(main_window);
    refresh_server_status(main_window, false);
    enable_control(main_window, control_start_stop, true);
}
