// Running CGI programs and scripts and relaying their answers.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/server_config.h"
#include "platform/socket_io.h"
#include "server/http_types.h"

struct CgiTarget {
    char script_path[260];
    char script_name[260];
    char path_info[260];
    char path_translated[260];
};

struct CgiResult {
    int status;
    bool header_block_relayed;
    const char* content_type;  // the script's Content-Type, or null when the relay did not end normally
    uint64_t body_bytes;
};

// True when AllowCGI is set and `uri` begins with CGIBinSubFolder (case counts).
bool is_cgi_request(const ServerConfig& config, const char* uri);
// Fills `target`; 200, or 500 when a path would exceed 259 characters.
int map_cgi_path(const ServerConfig& config, const char* uri, CgiTarget* target);
// Runs the script and relays its answer. The request's body (POST) is still unread in the socket.
CgiResult run_cgi_request(const ServerConfig& config, RequestArena* arena, Socket s, HttpMethod method,
                          HttpVersion version, const char* uri, const char* query, PairList headers,
                          const CgiTarget& target, const char* user);
