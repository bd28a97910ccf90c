#include "directory/http_front.h"

#include <microhttpd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "directory/access_log.h"
#include "directory/directory_service.h"
#include "directory/form_fields.h"
#include "directory/head_screen.h"
#include "platform/descriptor_limit.h"
#include "platform/ipv4_listener.h"
#include "platform/socket_address.h"

using Clock = std::chrono::steady_clock;

// Connections whose request body has not arrived whole yet, with the moment they must have it by
// (the head screen holds the head to its own deadline). The library's own time-out is renewed by
// every byte, so a client sending one byte now and then would hold its connection for ever; this
// deadline is not. The library tells of a connection's end
// before it closes its descriptor, and both go through the mutex, so the sweeper never shuts a
// descriptor that has meanwhile been given to another connection.
struct PendingRequests {
    struct Entry {
        int fd;
        Clock::time_point deadline;
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::unordered_map<MHD_Connection*, Entry> entries;
    bool stopping = false;
    std::thread sweeper;
};

// Tasks that wait on the network off the request threads, at most `limit` at once.
struct DeferredTasks {
    std::mutex mutex;
    std::condition_variable finished;
    int running = 0;
    int limit = 0;
};

struct HttpFront {
    std::unique_ptr<AccessLog> log;  // null: no access log
    Socket listening = invalid_socket;
    HeadScreen* screen = nullptr;
    MHD_Daemon* daemon = nullptr;
    MHD_Daemon* tls_daemon = nullptr;  // the HTTPS port, when a certificate is configured
    std::string certificate, key;      // PEM texts, read by the library for as long as it runs
    DirectoryService* service = nullptr;
    Clock::duration request_time{};
    PendingRequests pending;
    DeferredTasks tasks;
};

// What one request collects until its body is complete, and the deferred answer once it is made.
struct RequestState {
    std::string body;
    bool too_large = false;
    bool deferred = false;  // suspended while its task runs; `answer` holds the result after
    PageResponse answer;
};

static uint32_t source_address(MHD_Connection* connection);

// What the request line of a request said, for the access log.
struct RequestLine {
    const char* method;
    const char* url;
    const char* version;
};

static std::string header_value(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, name);
    return value ? value : "";
}

static MHD_Result queue(HttpFront* front, MHD_Connection* connection, const RequestLine& line, const PageResponse& page) {
    MHD_Response* response =
        MHD_create_response_from_buffer(page.body.size(), const_cast<char*>(page.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, page.content_type.c_str());
    if (!page.location.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, page.location.c_str());
    // One request per connection, as the client makes them: a connection cannot idle after its
    // answer, where no deadline would hold it.
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(page.status), response);
    MHD_destroy_response(response);
    if (front->log) {
        AccessLine entry;
        entry.source = source_address(connection);
        entry.method = line.method;
        entry.target = line.url;
        entry.version = line.version;
        entry.status = page.status;
        entry.bytes = std::strcmp(line.method, MHD_HTTP_METHOD_HEAD) == 0 ? 0 : page.body.size();
        entry.referer = header_value(connection, MHD_HTTP_HEADER_REFERER);
        entry.user_agent = header_value(connection, MHD_HTTP_HEADER_USER_AGENT);
        front->log->write(entry);
    }
    return result;
}

static uint32_t source_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return 0;
    return ipv4_host_order(ipv4_of_address(info->client_addr));
}

static void forget_pending(HttpFront* front, MHD_Connection* connection) {
    std::lock_guard<std::mutex> lock(front->pending.mutex);
    front->pending.entries.erase(connection);
}

static void on_connection(void* context, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code) {
    auto* front = static_cast<HttpFront*>(context);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        forget_pending(front, connection);
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) return;
    std::lock_guard<std::mutex> lock(front->pending.mutex);
    front->pending.entries[connection] = {info->connect_fd, Clock::now() + front->request_time};
}

static void sweep_pending(HttpFront* front) {
    PendingRequests& p = front->pending;
    std::unique_lock<std::mutex> lock(p.mutex);
    while (!p.stopping) {
        p.changed.wait_for(lock, std::chrono::milliseconds(200));
        Clock::time_point now = Clock::now();
        for (auto entry = p.entries.begin(); entry != p.entries.end();) {
            if (entry->second.deadline > now) {
                ++entry;
                continue;
            }
            socket_shut_down(entry->second.fd);
            entry = p.entries.erase(entry);
        }
    }
}

// Runs the page's deferred task on a thread of its own while the connection is suspended; false
// when `limit` tasks are running already.
static bool start_deferred(HttpFront* front, MHD_Connection* connection, RequestState* state,
                           std::function<PageResponse()> task) {
    {
        std::lock_guard<std::mutex> lock(front->tasks.mutex);
        if (front->tasks.running >= front->tasks.limit) return false;
        ++front->tasks.running;
    }
    state->deferred = true;
    MHD_suspend_connection(connection);
    try {
        std::thread([front, connection, state, task = std::move(task)] {
            state->answer = task();
            MHD_resume_connection(connection);
            std::lock_guard<std::mutex> lock(front->tasks.mutex);
            --front->tasks.running;
            front->tasks.finished.notify_all();
        }).detach();
    } catch (...) {
        // No thread to be had: the connection gets the busy answer at once.
        state->answer.status = 503;
        state->answer.body = "The service is busy.\n";
        MHD_resume_connection(connection);
        std::lock_guard<std::mutex> lock(front->tasks.mutex);
        --front->tasks.running;
    }
    return true;
}

static MHD_Result on_request(void* context, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* upload_data, size_t* upload_size, void** state) {
    auto* front = static_cast<HttpFront*>(context);
    RequestLine line{method, url, version};
    bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    if (!post && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        forget_pending(front, connection);
        PageResponse refused;
        refused.status = 405;
        refused.body = "Only GET, HEAD and POST are answered here.\n";
        return queue(front, connection, line, refused);
    }
    if (!*state) {
        *state = new RequestState;
        return MHD_YES;
    }
    auto* request_state = static_cast<RequestState*>(*state);
    if (request_state->deferred) return queue(front, connection, line, request_state->answer);
    if (*upload_size != 0) {
        // The body is gathered here rather than by the library's form reader: the program's clients
        // send no Content-Type, and the body is bounded whatever its length says.
        if (request_state->body.size() + *upload_size > form_max_bytes)
            request_state->too_large = true;
        else
            request_state->body.append(upload_data, *upload_size);
        *upload_size = 0;
        return MHD_YES;
    }
    forget_pending(front, connection);
    if (request_state->too_large) {
        PageResponse refused;
        refused.status = 413;
        refused.body = "The request is too large.\n";
        return queue(front, connection, line, refused);
    }
    PageRequest request;
    request.method = method;
    request.path = url;
    request.body = std::move(request_state->body);
    request.source = source_address(connection);
    // Of a pool's connection the library names the worker's daemon, not the one started: the TLS
    // session tells instead.
    const MHD_ConnectionInfo* tls = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
    request.secure = tls && tls->tls_session;
    request.host = header_value(connection, MHD_HTTP_HEADER_HOST);
    PageResponse page = handle_page(*front->service, request);
    if (page.deferred && start_deferred(front, connection, request_state, std::move(page.deferred))) return MHD_YES;
    if (page.deferred && page.busy_counter != Counter::count) front->service->metrics.add(page.busy_counter);
    return queue(front, connection, line, page);
}

static void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<RequestState*>(*state);
    *state = nullptr;
}

// A connection whose head the screen found whole goes to the library, which reads it afresh.
static void hand_to_library(void* context, Socket connection, uint32_t peer) {
    auto* front = static_cast<HttpFront*>(context);
    SocketAddress address;
    make_ipv4_socket_address_of(peer, 0, &address);
    // The library closes the connection itself when it cannot take it.
    MHD_add_connection(front->daemon, connection, reinterpret_cast<const sockaddr*>(address.bytes), address.length);
}

static bool read_text_file(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    return in.good() || in.eof();
}

// The HTTPS port: the library's own listening socket and TLS, the same pages. Without the head
// screen (it cannot read a head before the TLS handshake), its connections are held to the request
// deadline by the sweeper from their first moment.
static bool start_tls_daemon(HttpFront* front, unsigned threads, unsigned connections, std::string* error) {
    const DirectoryConfig& config = front->service->config;
    if (config.tls_certificate.empty() && config.tls_key.empty()) return true;
    if (config.tls_certificate.empty() || config.tls_key.empty()) {
        *error = "tls_certificate and tls_key are given together";
        return false;
    }
    if (!read_text_file(config.tls_certificate, &front->certificate) || front->certificate.empty() ||
        !read_text_file(config.tls_key, &front->key) || front->key.empty()) {
        *error = "cannot read the certificate " + config.tls_certificate + " or its key " + config.tls_key;
        return false;
    }
    SocketAddress address;
    make_ipv4_socket_address(config.listen_address.c_str(), static_cast<uint16_t>(config.tls_port), &address);
    front->tls_daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_TLS | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0, nullptr, nullptr,
        &on_request, front, MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(address.bytes),
        MHD_OPTION_HTTPS_MEM_CERT, front->certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY, front->key.c_str(),
        MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(config.request_seconds), MHD_OPTION_CONNECTION_LIMIT, connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(config.address_connection_limit),
        MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u, MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, front, MHD_OPTION_END);
    if (!front->tls_daemon) {
        *error = "cannot serve HTTPS on " + config.listen_address + ":" + std::to_string(config.tls_port) +
                 " (is the certificate and its key in PEM form?)";
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(front->tls_daemon, MHD_DAEMON_INFO_BIND_PORT);
    front->service->tls_port = info ? info->port : config.tls_port;
    return true;
}

// The screen's own answers and closes: counted, and its answers logged as the library's are.
static void on_screen_event(void* context, ScreenEvent event, uint32_t peer, int status, std::string_view head) {
    auto* front = static_cast<HttpFront*>(context);
    ServiceMetrics& metrics = front->service->metrics;
    switch (event) {
    case ScreenEvent::deadline: metrics.add(Counter::closed_at_deadline); return;
    case ScreenEvent::address_limit: metrics.add(Counter::closed_at_address_limit); return;
    case ScreenEvent::refused_head: metrics.add(Counter::refused_malformed); break;
    }
    if (!front->log) return;
    std::string_view request_line = head.substr(0, std::min(head.find_first_of("\r\n"), size_t{200}));
    AccessLine entry;
    entry.source = ipv4_host_order(peer);
    size_t space = request_line.find(' ');
    entry.method = std::string(request_line.substr(0, space));
    if (space != std::string_view::npos) {
        std::string_view rest = request_line.substr(space + 1);
        size_t second = rest.rfind(' ');
        entry.target = std::string(rest.substr(0, second));
        if (second != std::string_view::npos) entry.version = std::string(rest.substr(second + 1));
    }
    entry.status = status;
    front->log->write(entry);
}

HttpFront* start_http_front(DirectoryService& service, int* bound_port, std::string* error) {
    const DirectoryConfig& config = service.config;
    auto* front = new HttpFront;
    uint16_t port = 0;
    if (!open_ipv4_listener(config.listen_address.c_str(), static_cast<uint16_t>(config.port), 1024, &front->listening,
                            &port)) {
        *error = "cannot listen on " + config.listen_address + ":" + std::to_string(config.port);
        delete front;
        return nullptr;
    }
    unsigned threads = static_cast<unsigned>(config.threads);
    if (threads == 0) threads = std::max(4u, std::thread::hardware_concurrency());
    // Every descriptor the process may open, but a reserve for the database, the firewall tests and
    // the files: past that the library refuses new connections instead of failing to accept.
    long descriptors = open_descriptor_limit();
    unsigned connections = static_cast<unsigned>(std::clamp(descriptors - 64 - config.test_concurrency, 16L, 1L << 20));
    front->service = &service;
    if (!config.access_log.empty())
        front->log = std::make_unique<AccessLog>(config.access_log, config.access_log_format == "combined");
    front->request_time = std::chrono::seconds(config.request_seconds);
    front->tasks.limit = config.test_concurrency;
    front->pending.sweeper = std::thread(sweep_pending, front);
    front->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_NO_LISTEN_SOCKET | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG, 0,
        nullptr, nullptr, &on_request, front, MHD_OPTION_THREAD_POOL_SIZE, threads, MHD_OPTION_CONNECTION_TIMEOUT,
        static_cast<unsigned>(config.request_seconds), MHD_OPTION_CONNECTION_LIMIT, connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<unsigned>(config.address_connection_limit),
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_NOTIFY_CONNECTION, &on_connection, front,
        MHD_OPTION_END);
    if (!front->daemon) {
        *error = "cannot start serving on " + config.listen_address + ":" + std::to_string(config.port);
        stop_http_front(front);
        return nullptr;
    }
    if (!start_tls_daemon(front, threads, connections, error)) {
        stop_http_front(front);
        return nullptr;
    }
    HeadScreenRules rules{config.request_seconds, config.address_connection_limit, form_max_bytes};
    front->screen = start_head_screen(front->listening, rules, &hand_to_library, &on_screen_event, front);
    if (!front->screen) {
        *error = "cannot start serving on " + config.listen_address + ":" + std::to_string(config.port);
        stop_http_front(front);
        return nullptr;
    }
    *bound_port = port;
    return front;
}

void stop_http_front(HttpFront* front) {
    if (!front) return;
    stop_head_screen(front->screen);
    socket_close(front->listening);
    if (front->daemon || front->tls_daemon) {
        // A suspended connection must be resumed before the library stops: the tasks end within
        // their own deadline.
        std::unique_lock<std::mutex> lock(front->tasks.mutex);
        front->tasks.finished.wait(lock, [front] { return front->tasks.running == 0; });
        front->tasks.limit = 0;
    }
    if (front->tls_daemon) MHD_stop_daemon(front->tls_daemon);
    if (front->daemon) MHD_stop_daemon(front->daemon);
    {
        std::lock_guard<std::mutex> lock(front->pending.mutex);
        front->pending.stopping = true;
        front->pending.changed.notify_all();
    }
    front->pending.sweeper.join();
    delete front;
}
