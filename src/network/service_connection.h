// One connection to the directory service: connected with the bounded wait, the local address of
// this computer's end (the "ip" field), one request sent, and the response read through a bounded
// reader. Closed when the object goes.
#pragma once

#include "platform/client_socket.h"
#include "server/request_reader.h"

struct ServiceConnection {
    Socket socket = invalid_socket;
    char address[16] = "0";  // dotted decimal, "0" when the local address cannot be read
    SocketReader reader{};

    ServiceConnection() = default;
    ServiceConnection(const ServiceConnection&) = delete;
    ServiceConnection& operator=(const ServiceConnection&) = delete;
    ~ServiceConnection();
};

// Connects to host:port within service_connect_timeout_ms (giving up early once `cancelled` says
// so) and notes the local address.
ClientConnectResult open_service_connection(const char* host, int port, bool (*cancelled)(), ServiceConnection* c);
// Sends the whole request text; false when the send failed. Then starts the response's reader, which
// waits at most the response time-out in all, and less once `cancelled` says so.
bool send_service_request(ServiceConnection* c, const char* request, bool (*cancelled)());

// The bound on waiting for a whole response, service_response_timeout_seconds unless changed (the
// tests of a stalled service shorten it).
void set_service_response_timeout(unsigned seconds);
