/*
 * Runs the HTTPS listen socket on a thread of its own. Starting prepares TLS, opens the port and
 * starts the thread, which gives each accepted connection a TLS session and hands it to the head
 * collector. Stopping raises a flag, wakes the thread and closes the socket only once the thread
 * has ended. Start and stop must not overlap, since they share the thread handle without a lock;
 * the failure text for the status line is guarded by status_mutex.
 */
#include "server/secure_listener.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "core/http_dates.h"
#include "core/server_config.h"
#include "platform/listener.h"
#include "platform/threads.h"
#include "server/acme_client.h"
#include "server/connection_stream.h"
#include "server/head_collector.h"
#include "server/tls_session.h"

namespace {

// Made with new and never deleted, so it still exists while other static objects are destroyed at
// exit.
std::mutex& status_mutex = *new std::mutex;
char last_failure[300] = "";
bool wanted = false;

// Anything but invalid_socket means the listener is up; stop_secure_listener goes by this.
std::atomic<Socket> listening{invalid_socket};
std::atomic<bool> stopping{false};
std::atomic<uint16_t> port_in_use{0};
ThreadHandle* acceptor = nullptr;

// Takes status_mutex itself, so it must not be called with the lock held. Text beyond 299
// characters is cut.
void keep_failure(const char* why) {
    std::lock_guard lock(status_mutex);
    std::snprintf(last_failure, sizeof last_failure, "%s", why);
}

// Takes everything the listen queue holds each time it wakes: handshakes are the collector's work,
// so this thread only ever waits on the one socket.
int acceptor_thread(void*) {
    Socket s = listening.load();
    while (!stopping.load()) {
        // The wait has a limit, so `stopping` is looked at again even when no client comes. The
        // short sleep keeps a failing wait from spinning.
        if (socket_wait_readable(s, 1000) < 0) sleep_ms(10);
        for (;;) {
            AcceptedConnection connection;
            connection.socket = accept_connection(s, &connection.peer_address, connection.peer_ipv6,
                                                  sizeof connection.peer_ipv6);
            if (connection.socket == invalid_socket) break;
            if (stopping.load()) {
                socket_close(connection.socket);
                break;
            }
            // The handshake and the head share the header time-out: a client that stops half way
            // through either is answered (or dropped) when it runs out.
            unsigned timeout_seconds = current_config()->HeaderTimeout;
            // A time-out of 0 means no deadline; 30 gives a point 30000 ms from now. The settings
            // are read per connection, so a change reaches the next one.
            connection.deadline_ms = timeout_seconds ? monotonic_ms() + 1000LL * timeout_seconds : 0;
            if (!tls_attach(connection.socket)) {
                socket_close(connection.socket);
                continue;
            }
            // No collector, no HTTPS: a worker must never wait on a handshake.
            if (!collect_head(connection)) stream_close(connection.socket);
        }
    }
    return 0;
}

}  // namespace

uint16_t secure_port_for(const ServerConfig& config) {
    uint16_t port = static_cast<uint16_t>(config.SecurePort);
    // Only 443 is replaced; another port that needs privilege is kept and makes the opening fail
    // with that reason.
    if (port == 443 && port_needs_privilege(443)) port = 8443;
    return port;
}

bool start_secure_listener(const ServerConfig& config, unsigned send_timeout_seconds) {
    {
        // The block ends the lock before keep_failure can run, which would otherwise wait on the
        // same mutex for ever.
        std::lock_guard lock(status_mutex);
        wanted = config.ServeSecure != 0;
        last_failure[0] = '\0';
    }
    if (!config.ServeSecure) return false;
    char why[300];
    if (!tls_prepare(config, why, sizeof why)) {
        keep_failure(why);
        return false;
    }
    uint16_t port = secure_port_for(config);
    Socket s = invalid_socket;
    ListenResult opened = open_listening_socket(port, static_cast<int>(config.WSQueueDepth), &s, config.ListenAddress);
    if (opened != ListenResult::ok) {
        std::snprintf(why, sizeof why, "HTTPS could not start: port %u %s.", static_cast<unsigned>(port),
                      opened == ListenResult::port_in_use       ? "is used by another program"
                      : opened == ListenResult::needs_privilege ? "needs administrator rights"
                                                                : "cannot be opened");
        keep_failure(why);
        tls_release();
        return false;
    }
    socket_set_send_timeout(s, send_timeout_seconds);
    start_acme_client(config);
    // An earlier stop left this true, and the new thread would end at once. Both values must be
    // set before the thread starts, as it reads them first.
    stopping = false;
    listening = s;
    acceptor = start_thread(acceptor_thread, nullptr);
    if (!acceptor) {
        listening = invalid_socket;
        socket_close(s);
        tls_release();
        keep_failure("HTTPS could not start: no thread for its listener.");
        return false;
    }
    port_in_use = port;
    return true;
}

void stop_secure_listener() {
    Socket s = listening.load();
    // Makes a stop without a successful start, or a second stop, do nothing.
    if (s == invalid_socket) return;
    // Raised before the shutdown, so that the thread finds it set when it wakes.
    stopping = true;
    stop_acme_client();
    shutdown_listening_socket(s);
    while (thread_is_active(acceptor)) sleep_ms(5);
    release_thread(acceptor);
    acceptor = nullptr;
    listening = invalid_socket;
    port_in_use = 0;
    // Closed last: while the thread still runs, the system could give the same socket number to
    // something else.
    socket_close(s);
}

uint16_t secure_port_in_use() { return port_in_use.load(); }

void secure_listener_status(char* text, size_t capacity) {
    if (!text || capacity == 0) return;
    std::lock_guard lock(status_mutex);
    text[0] = '\0';
    if (!wanted) return;
    if (last_failure[0]) {
        std::snprintf(text, capacity, "%s", last_failure);
        return;
    }
    uint16_t port = port_in_use.load();
    if (!port) return;
    int64_t expiry = tls_certificate_expiry();
    char date[40] = "";
    // "Sat, 02 Jan 2027 21:24:49 GMT": the day is enough.
    if (expiry) format_http_date(date, expiry);
    std::string refused = acme_problem();
    // Skipping 5 characters drops "Sat, " and the next 11 are "02 Jan 2027". An expiry of 0 leaves
    // `date` empty and shows "unknown".
    std::snprintf(text, capacity, "HTTPS on port %u, certificate valid until %.11s%s%s", static_cast<unsigned>(port),
                  date[0] ? date + 5 : "unknown", refused.empty() ? "" : ". ", refused.c_str());
}
