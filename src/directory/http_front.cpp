#include "directory/http_front.h"

#include <microhttpd.h>

#include <cstring>
#include <thread>

#include "directory/directory_service.h"
#include "directory/form_fields.h"
#include "platform/socket_address.h"

struct HttpFront {
    MHD_Daemon* daemon = nullptr;
    DirectoryService* service = nullptr;
};

// What one request collects until its body is complete.
struct RequestState {
    std::string body;
    bool too_large = false;
};

static MHD_Result queue(MHD_Connection* connection, const PageResponse& page) {
    MHD_Response* response =
        MHD_create_response_from_buffer(page.body.size(), const_cast<char*>(page.body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, page.content_type.c_str());
    if (!page.location.empty()) MHD_add_response_header(response, MHD_HTTP_HEADER_LOCATION, page.location.c_str());
    MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(page.status), response);
    MHD_destroy_response(response);
    return result;
}

static uint32_t source_address(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr) return 0;
    return ipv4_host_order(ipv4_of_address(info->client_addr));
}

static MHD_Result on_request(void* context, MHD_Connection* connection, const char* url, const char* method,
                             const char* /*version*/, const char* upload_data, size_t* upload_size, void** state) {
    auto* front = static_cast<HttpFront*>(context);
    bool post = std::strcmp(method, MHD_HTTP_METHOD_POST) == 0;
    if (!post && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        PageResponse refused;
        refused.status = 405;
        refused.body = "Only GET, HEAD and POST are answered here.\n";
        return queue(connection, refused);
    }
    if (!*state) {
        *state = new RequestState;
        return MHD_YES;
    }
    auto* request_state = static_cast<RequestState*>(*state);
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
    if (request_state->too_large) {
        PageResponse refused;
        refused.status = 413;
        refused.body = "The request is too large.\n";
        return queue(connection, refused);
    }
    PageRequest request;
    request.method = method;
    request.path = url;
    request.body = std::move(request_state->body);
    request.source = source_address(connection);
    return queue(connection, handle_page(*front->service, request));
}

static void on_completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode) {
    delete static_cast<RequestState*>(*state);
    *state = nullptr;
}

HttpFront* start_http_front(DirectoryService& service, int* bound_port, std::string* error) {
    SocketAddress address;
    if (!make_ipv4_socket_address(service.config.listen_address.c_str(), static_cast<uint16_t>(service.config.port),
                                  &address)) {
        *error = "the listen address " + service.config.listen_address + " is not an IPv4 address";
        return nullptr;
    }
    unsigned threads = static_cast<unsigned>(service.config.threads);
    if (threads == 0) threads = std::max(4u, std::thread::hardware_concurrency());
    auto* front = new HttpFront;
    front->service = &service;
    front->daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &on_request, front,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<sockaddr*>(address.bytes), MHD_OPTION_THREAD_POOL_SIZE, threads,
        MHD_OPTION_CONNECTION_TIMEOUT, 20u, MHD_OPTION_CONNECTION_LIMIT, 4096u, MHD_OPTION_LISTEN_BACKLOG_SIZE, 1024u,
        MHD_OPTION_NOTIFY_COMPLETED, &on_completed, nullptr, MHD_OPTION_END);
    if (!front->daemon) {
        *error = "cannot listen on " + service.config.listen_address + ":" + std::to_string(service.config.port);
        delete front;
        return nullptr;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(front->daemon, MHD_DAEMON_INFO_BIND_PORT);
    *bound_port = info ? info->port : service.config.port;
    return front;
}

void stop_http_front(HttpFront* front) {
    if (!front) return;
    MHD_stop_daemon(front->daemon);
    delete front;
}
