// The HTML listing of a folder without an index page.
#pragma once

#include <cstdint>

#include <cstddef>

#include "core/arena.h"
#include "core/server_config.h"
#include "platform/socket_io.h"
#include "server/http_types.h"

// Sends the listing page of `folder_path` (ends in "/", a writable 260-byte buffer) for the URL
// path `uri` (ends in "/") with the raw `query` (or null); returns the bytes sent. The status line
// and headers are already sent. `scratch` is the worker's 4096-byte buffer.
// The page goes out as it is built, gathered into buffers of a few kilobytes; names are
// HTML-escaped and link targets percent-encoded. When `send_calls` is not null it receives the
// number of sends the page took (for measurements).
uint64_t write_directory_listing(const ServerConfig& config, Socket s, char* folder_path,
                                 const char* uri, const char* query, char* scratch,
                                 uint32_t* send_calls = nullptr);
// The same page built whole in `arena`, with `headroom` free bytes in front of it; its length in
// *page_bytes. Null when memory runs out.
char* build_directory_listing(const ServerConfig& config, RequestArena* arena, const char* folder_path,
                              const char* uri, const char* query, size_t headroom, size_t* page_bytes);
// Answers a listing with 200: the status line, `headers` and a Content-Length of the page, then the
// page when `with_body` (a GET), all in one send (HTTP/0.9: the page alone). Returns the page's
// bytes sent. Without memory for the whole page, the head goes without Content-Length and the page
// as write_directory_listing sends it.
uint64_t send_directory_listing(const ServerConfig& config, RequestArena* arena, Socket s, HttpVersion version,
                                bool with_body, PairList* headers, char* folder_path, const char* uri,
                                const char* query, char* scratch);
