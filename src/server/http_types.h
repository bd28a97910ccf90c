// Request method and version codes, and the completion record of one request.
#pragma once

#include <cstdint>

#include "platform/socket_io.h"

enum HttpMethod { GET = 0, HEAD = 1, POST = 2, UNKNOWN = 3 };
enum HttpVersion { HTTP_0_9 = 0, HTTP_1_0 = 1, HTTP_1_1 = 2 };

extern const char* const http_method_texts[4];   // "GET", "HEAD", "POST", "UNKNOWN"
extern const char* const http_version_texts[3];  // "HTTP/0.9", "HTTP/1.0", "HTTP/1.1"

// A connection the pool accepted, on its way to the worker that serves it.
struct AcceptedConnection {
    Socket socket = invalid_socket;
    uint32_t peer_address = 0;  // IPv4, network byte order; 0 when unknown
    char peer_ipv6[46] = "";    // an IPv6 peer's address as text ("" for IPv4)
    long long deadline_ms = 0;  // the request head must be whole by then (monotonic; 0: no limit)
};

// Reported to the main window (report_request, which copies it). Its texts belong to the worker: a
// record sent with WMU_REQUEST_DONE itself is valid only while the main window handles the message.
struct RequestRecord {
    uint32_t peer_address;  // IPv4, network byte order; 0 for an IPv6 peer or a request that could not be read
    const char* remote_host;  // the peer's name or address as logged; "" when the request could not be read
    const char* request_line;
    const char* uri;
    int status;
    uint64_t bytes_sent;    // body bytes; 64-bit so that files over 4 GiB log right
    const char* content_type;
    const char* user;
    const char* user_agent;
    const char* referer;
};
