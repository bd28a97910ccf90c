// The HTTP side of the directory: libmicrohttpd with a pool of threads, each running its own epoll
// loop, handing every complete request to handle_page.
#pragma once

#include <string>

struct DirectoryService;
struct HttpFront;

// Listens on the configured address and port; null with a reason. *bound_port receives the port
// actually bound (the configured one, or the free one picked for port 0).
HttpFront* start_http_front(DirectoryService& service, int* bound_port, std::string* error);
// Stops accepting, finishes the requests under way and frees everything.
void stop_http_front(HttpFront* front);
