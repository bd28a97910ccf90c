// The HTML listing of a folder without an index page.
#pragma once

#include <cstdint>

#include "core/server_config.h"
#include "platform/socket_io.h"

// Sends the listing page of `folder_path` (ends in "/", a writable 260-byte buffer) for the URL
// path `uri` (ends in "/") with the raw `query` (or null); returns the bytes sent. The status line
// and headers are already sent. `scratch` is the worker's 4096-byte buffer.
// The page goes out as it is built, gathered into buffers of a few kilobytes; names are
// HTML-escaped and link targets percent-encoded. When `send_calls` is not null it receives the
// number of sends the page took (for measurements).
uint64_t write_directory_listing(const ServerConfig& config, Socket s, char* folder_path,
                                 const char* uri, const char* query, char* scratch,
                                 uint32_t* send_calls = nullptr);
