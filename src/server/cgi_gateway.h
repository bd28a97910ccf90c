// Running CGI programs and scripts and relaying their answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "core/server_config.h"
#include "platform/child_process.h"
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
// `request_target` is the target of the request line as received (REQUEST_URI), or null.
CgiResult run_cgi_request(const ServerConfig& config, RequestArena* arena, Socket s, HttpMethod method,
                          HttpVersion version, const char* request_target, const char* query, PairList headers,
                          const CgiTarget& target, const char* user);

// The CGI/1.1 variables of a request, added at the head of *environment so that the list reads
// HTTP_ variables first (in arrival order), then the fixed ones from CONTENT_LENGTH back to
// SERVER_SOFTWARE, then SCRIPT_FILENAME (the script's absolute disk path), REQUEST_URI
// (`request_target`, or when null the script name, path info and query), DOCUMENT_ROOT and
// REDIRECT_STATUS=200. `query` is null when the request line had no "?"; `user` is the verified user or
// "". Returns 1, or 0 when memory runs out. Texts live in the arena.
int build_cgi_environment(const ServerConfig& config, RequestArena* arena, Socket s, HttpMethod method,
                          HttpVersion version, const char* query, PairList headers,
                          const CgiTarget& target, const char* user, PairList* environment,
                          const char* request_target = nullptr);
// One HTTP_ variable per request header (name in capitals, "-" as "_"); `headers` is the request's
// list, newest first, as the request reader builds it. A Proxy header is left out: scripts would take
// HTTP_PROXY for their own outgoing proxy setting. Returns 1, or 0 when memory runs out.
int add_http_variables(RequestArena* arena, PairList headers, PairList* environment);
// The list as "name=value" texts, each ending in NUL, one more NUL at the end; null on no memory.
// *size, when given, receives the block's length including the final NUL.
const char* make_environment_block(RequestArena* arena, PairList environment, size_t* size);
// The interpreter command of a "#!" first line (leading blanks skipped, at most 299 characters),
// possibly empty; null when the file cannot be read or does not begin with "#!".
const char* find_script_interpreter(RequestArena* arena, const char* script_path);
// Splits an interpreter's command text into words the way a shell would, without running one:
// blanks separate words, '...' is literal, "..." keeps blanks and takes \" \\ \$ \` as escapes,
// and a backslash outside quotes escapes the next character. Returns the number of words put in
// args (copies in the arena), or -1 for an unterminated quote, more than `capacity` words or no
// memory.
int split_command_text(RequestArena* arena, const char* text, const char** args, int capacity);
// Relays the running script's answer to the client while feeding it the rest of a POST body
// (body_length bytes still unread in the socket; its input is closed once they are passed on).
// Ends the process group when the relay stops early or the script stays silent for
// CGITimeoutValue seconds. What the script writes to its standard error goes, line by line and after
// `script_name`, to the program's own standard error. The child is left for the caller to close.
CgiResult relay_cgi_output(const ServerConfig& config, RequestArena* arena, ChildProcess* child, Socket s,
                           HttpMethod method, uint64_t body_length, const char* script_name = nullptr);
// Status for the script's header list (newest first): 500 without Content-Type, 302 with Location,
// the Status header's code, else 200. For 200 and 302 it sends the status line and the list (the
// Status value cut at its first space) with the server's own lines; with body_follows (body bytes
// are about to be sent) the system may hold the head back to send it in one packet with them.
int evaluate_cgi_headers(Socket s, PairList script_headers, bool body_follows = false);
