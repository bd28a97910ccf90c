/*
 * Opens one connection to the directory service, sends a single request over it and readies the
 * reader for the response. open_service_connection must have returned connected before
 * send_service_request runs; the caller then reads through c->reader, and the destructor closes
 * the socket.
 */
#include "network/service_connection.h"

#include <atomic>
#include <cstring>

#include "network/service_protocol.h"

static std::atomic<unsigned> response_timeout_seconds{service_response_timeout_seconds};

void set_service_response_timeout(unsigned seconds) { response_timeout_seconds = seconds; }

ServiceConnection::~ServiceConnection() { socket_close(socket); }

ClientConnectResult open_service_connection(const char* host, int port, bool (*cancelled)(), ServiceConnection* c) {
    ClientConnectResult result = connect_to_host(host, port, service_connect_timeout_ms, cancelled, &c->socket);
    if (result != ClientConnectResult::connected) return result;
    uint32_t local = socket_local_address(c->socket);
    if (local) ipv4_text(c->address, local);
    else std::strcpy(c->address, "0");
    return result;
}

bool send_service_request(ServiceConnection* c, const char* request, bool (*cancelled)()) {
    size_t length = std::strlen(request);
    // A partial send counts as a failure too, since the result is compared with the full length.
    if (socket_send_all(c->socket, request, length) != static_cast<long>(length)) return false;
    reader_start(&c->reader, c->socket, response_timeout_seconds.load());
    c->reader.cancelled = cancelled;
    return true;
}
