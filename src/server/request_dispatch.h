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
// Removes "/segment/.." steps in place; 0 (refuse) for any other "..", a step above the root or a
// URI too long for the 260-character work area.
int collapse_dot_segments(char* uri);
// The MIME type of the text after the last "." of `path`, from MimeTypes (case ignored), or
// "application/octet-stream".
const char* mime_type_for(const ServerConfig& config, const char* path);

enum class SlashDirection { to_disk, to_url };
// The disk separator is "/" on this platform, so to_disk leaves the text as it is; to_url turns
// every "\" into "/".
void convert_slashes(char* text, SlashDirection direction);
// Appends "/" when the path is not empty and does not end in one; never past `capacity`.
void ensure_trailing_backslash(char* path, size_t capacity = 260);

// Result of mapping a URI onto the disk (CGI mapping is the gateway's).
// Document root or virtual folder: 200 and the path in `path` (260 bytes), or 500 when the path
// would be 260 characters or more.
int map_uri_to_path(const ServerConfig& config, const char* uri, char* path);
