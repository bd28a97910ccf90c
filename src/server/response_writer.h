// The only writers of HTTP responses: status line, header block, file bodies and error answers.
#pragma once

#include <cstdint>

#include "core/arena.h"
#include "core/server_config.h"
#include "platform/file_io.h"
#include "platform/socket_io.h"
#include "server/http_types.h"

// Reason phrase of the status table, or null for a code outside it.
const char* reason_phrase(int code);
// Standard HTTP reason phrase for any code (used where the table has none, e.g. from CGI).
const char* standard_reason_phrase(int code);
// "HTTP/1.0 <code> <reason>\r\n" in one send; result of the send.
long send_status_line(Socket s, int code);
// Every header of the list as "Name: value\r\n", then Server, Date and the empty line.
long send_header_block(Socket s, PairList headers);
// Status line and header block together, in as few sends as possible; bytes sent or -1. With
// body_follows the system may hold the head back briefly to send it with the start of the body.
long send_response_head(Socket s, int code, PairList headers, bool body_follows = false);
// The status line and header block as send_response_head sends them, written into `out`; their
// length, or 0 when they do not fit `capacity`.
size_t format_response_head(char* out, size_t capacity, int code, PairList headers);
// Sends the file's bytes (its first `length` when given, from byte `offset` on) with sendfile; bytes
// sent (0 when unopenable).
uint64_t send_file(Socket s, const char* path, uint64_t length = whole_file, uint64_t offset = 0);
// The answer to every status but 200 (generated page, custom 401/404 page, or nothing for 304);
// body bytes sent. `scratch` is the worker's 4096-byte buffer.
uint64_t send_error_response(const ServerConfig& config, Socket s, int code, HttpVersion version,
                             HttpMethod method, PairList* response_headers, RequestArena* arena,
                             char* scratch);
