// Reading the request line and the header lines of a request from its socket.
//
// The reader never takes more from the socket than the lines it returns: it peeks at what has
// arrived, takes whole lines out of that, and consumes exactly those bytes, so a POST body stays in
// the socket for the CGI gateway. Lines end at LF; CRs are dropped wherever they occur.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/arena.h"
#include "platform/socket_io.h"
#include "server/http_types.h"

// What a request's head may take at most before it is refused with 400.
constexpr size_t max_request_head_bytes = 64 * 1024;
constexpr unsigned max_request_head_lines = 1000;

// Reading state of one connection: the peeked bytes and the limits of the whole head.
struct SocketReader {
    Socket socket;
    long long deadline_ms;  // monotonic time after which waiting ends; 0: no limit
    bool (*cancelled)();    // when set and true, a wait for more bytes ends as a time-out
    size_t head_bytes;      // bytes taken so far (request line and headers)
    unsigned head_lines;
    bool timed_out;         // the client took longer than the deadline
    bool too_large;         // the head went beyond the limits above
    size_t peeked;          // bytes at the front of `chunk` that are still in the socket
    size_t taken;           // of those, bytes already handed out (consumed lazily)
    char chunk[4096];
};

// Starts reading a connection; `timeout_seconds` bounds the whole head (0: no limit).
void reader_start(SocketReader* reader, Socket s, unsigned timeout_seconds);
// Consumes from the socket the bytes handed out so far. Called before anyone else reads the socket.
void reader_finish(SocketReader* reader);

// One line into `buffer` (always terminated); the number of characters stored. 0 for an empty line,
// a closed connection, an error or a time-out. A line longer than capacity - 1 is cut: its next byte
// is dropped and the rest is read as the next line.
size_t read_line(SocketReader* reader, char* buffer, size_t capacity);
// The same on a bare socket (for clients of other services), consuming only the line.
size_t read_line(Socket s, char* buffer, size_t capacity);

// Reads and splits the request line into `line` (1000 bytes). 1 when it was read and its decoded
// URI begins with "/", else 0. URI and query are new texts in the arena; query is null without "?".
// A method other than GET, HEAD and POST gives UNKNOWN: 1 when the line is otherwise well formed
// (method token, target "*" or "/...", version), so that it can be answered 501; else 0.
int read_request_line(RequestArena* arena, SocketReader* reader, char* line, HttpMethod* method,
                      char** uri, char** query, HttpVersion* version);
// Reads header lines up to the empty line into `headers`. 1 on a proper end (a closed connection
// counts as one), 0 on a line without ":" or with an empty value, a time-out or too large a head.
int read_headers(RequestArena* arena, SocketReader* reader, PairList* headers);
// The request target of a request line as it was received (not decoded, with its query), in the
// arena; null when the line is no request.
char* request_target_text(RequestArena* arena, const char* line);

// True when `bytes`, the first bytes of a connection, hold a whole request head by the rules of
// read_request_line and read_headers: a request line and the empty line after the headers, a simple
// (HTTP/0.9) request line, or a first line that is no request at all (refused without more).
bool request_head_arrived(const char* bytes, size_t n);

// Decodes %XX escapes and "+" in place; returns `text`.
char* url_decode(char* text);
// 0 to 15 for a hexadecimal digit (either case), 0 for anything else.
int hex_digit_value(char c);
