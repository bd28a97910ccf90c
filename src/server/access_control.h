// Who may see the website: local-only mode, Basic credentials and per-path restrictions.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/server_config.h"
#include "platform/socket_io.h"

// True when the connection's local address equals the peer's (a browser on this computer): the
// IPv4 `peer_address`, or for an IPv6 peer (0) the connection's own two addresses.
bool is_local_client(Socket s, uint32_t peer_address);
// Decodes the "authorization" header into *user and *authenticated; returns 200, 400 or 500.
int decode_basic_credentials(const ServerConfig& config, RequestArena* arena, PairList headers,
                             const char** user, bool* authenticated);
bool check_user_password(const ServerConfig& config, const char* user, const char* password);
bool user_allowed_for_path(const ServerConfig& config, const char* path, const char* user);
// 200, or 401 with a "WWW-Authenticate" header added to the response headers.
int authorise_request(const ServerConfig& config, const char* path, const char* user,
                      bool authenticated, PairList* response_headers, RequestArena* arena);
void base64_prepare_table();
void base64_decode(const char* text, unsigned char* block);
