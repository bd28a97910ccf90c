// Serving one accepted connection: reading, access control, mapping onto the disk, answering,
// closing and reporting the request to the main window.
#pragma once

#include <cstddef>

#include "core/server_config.h"
#include "platform/socket_io.h"
#include "server/http_types.h"

struct SocketReader;
struct Window;

// Serves the request on a connection the pool accepted (blocking mode) and closes it; reports the
// close (report_worker_activity) and then the RequestRecord (report_request) unless the page is
// built-in and not logged. `reader` is started on the socket (reader_start) and may already hold
// the head's first bytes (head_is_ready). The head must be whole by the connection's deadline; a
// deadline gone already is no error: a head that is still not whole is answered as one that took
// too long.
void serve_connection(const AcceptedConnection& connection, Window* main_window, SocketReader* reader);

// True for "/_blank.html", "/_version.html", "/_credits.html" and "/_membername.html" (case counts).
bool is_built_in_page(const char* uri);
