#include "server/request_reader.h"

#include <cstring>

#include "platform/connection_io.h"
#include "platform/threads.h"
#include "server/connection_stream.h"

const char* const http_method_texts[4] = {"GET", "HEAD", "POST", "UNKNOWN"};
const char* const http_version_texts[3] = {"HTTP/0.9", "HTTP/1.0", "HTTP/1.1"};

void reader_start(SocketReader* reader, Socket s, unsigned timeout_seconds) {
    reader->socket = s;
    reader->deadline_ms = timeout_seconds ? monotonic_ms() + 1000LL * timeout_seconds : 0;
    reader->cancelled = nullptr;
    reader->head_bytes = 0;
    reader->head_lines = 0;
    reader->timed_out = false;
    reader->too_large = false;
    reader->peeked = 0;
    reader->taken = 0;
}

void reader_finish(SocketReader* reader) {
    // Everything taken was peeked, so it is all there: this receive returns at once.
    size_t left = reader->taken;
    while (left > 0) {
        long got = stream_recv(reader->socket, reader->chunk, left);
        if (got <= 0) break;
        left -= static_cast<size_t>(got);
    }
    reader->peeked = 0;
    reader->taken = 0;
}

// Makes new bytes available in the chunk; false when the peer closed, failed or took too long.
static bool refill(SocketReader* reader) {
    // Bytes already handed out are consumed first; otherwise the peek would show them again and a
    // wait for more would return at once.
    reader_finish(reader);
    // Most clients have sent their whole head by now: look before waiting.
    long got = stream_peek_nowait(reader->socket, reader->chunk, sizeof reader->chunk);
    if (got > 0) {
        reader->peeked = static_cast<size_t>(got);
        return true;
    }
    if (got != would_block) return false;
    if (reader->deadline_ms || reader->cancelled) {
        // Waits in slices of a second at most, so that a server stop is noticed while a client
        // dawdles.
        for (;;) {
            long long left = reader->deadline_ms ? reader->deadline_ms - monotonic_ms() : 1000;
            if (left <= 0) {
                reader->timed_out = true;
                return false;
            }
            int slice = reader->cancelled && left > 1000 ? 1000 : static_cast<int>(left);
            int ready = stream_wait_readable(reader->socket, slice);
            if (ready == 1) break;
            if (ready < 0 || (reader->cancelled && reader->cancelled())) {
                reader->timed_out = true;
                return false;
            }
        }
    }
    got = stream_peek(reader->socket, reader->chunk, sizeof reader->chunk);
    if (got <= 0) return false;
    reader->peeked = static_cast<size_t>(got);
    return true;
}

// Next byte of the connection, or -1.
static int next_byte(SocketReader* reader) {
    if (reader->taken == reader->peeked && !refill(reader)) return -1;
    return static_cast<unsigned char>(reader->chunk[reader->taken++]);
}

size_t read_line(SocketReader* reader, char* buffer, size_t capacity) {
    size_t count = 0;
    if (capacity == 0) return 0;
    for (;;) {
        int c = next_byte(reader);
        if (c < 0) break;
        if (++reader->head_bytes > max_request_head_bytes) {
            reader->too_large = true;
            break;
        }
        if (c == '\n') break;
        if (count == capacity - 1) break;  // the byte is dropped; the rest is the next line
        if (c == '\r') continue;
        buffer[count++] = static_cast<char>(c);
    }
    buffer[count] = '\0';
    if (++reader->head_lines > max_request_head_lines) reader->too_large = true;
    return reader->too_large || reader->timed_out ? 0 : count;
}

size_t read_line(Socket s, char* buffer, size_t capacity) {
    SocketReader reader;
    reader_start(&reader, s, 0);
    size_t count = read_line(&reader, buffer, capacity);
    reader_finish(&reader);
    return count;
}

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

char* url_decode(char* text) {
    char* out = text;
    for (const char* in = text; *in;) {
        if (in[0] == '%' && in[1] && in[2]) {
            *out++ = static_cast<char>(16 * hex_digit_value(in[1]) + hex_digit_value(in[2]));
            in += 3;
        } else if (*in == '+') {
            *out++ = ' ';
            ++in;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
    return text;
}

static bool starts_with_nocase(const char* text, const char* word) {
    for (; *word; ++text, ++word) {
        char c = *text;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return true;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

static bool is_token_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           (c && std::strchr("!#$%&'*+-.^_`|~", c));
}

// A request line of a method this server does not implement (PUT, DELETE, OPTIONS, ...), written as
// HTTP asks: the method's token, one space, a target that is "*" or begins with "/", one space and
// the version. Its target is put in place as a known method's URI is.
static bool split_unknown_method(char* start, char** uri_start, char** uri_end, HttpVersion* version) {
    char* line_end = start + std::strlen(start);
    while (line_end > start && is_blank(line_end[-1])) *--line_end = '\0';
    char* target = start;
    while (is_token_byte(*target)) ++target;
    if (target == start || *target != ' ') return false;
    ++target;
    char* end = target;
    while (*end && *end != ' ') ++end;
    if (end == target || (*target != '/' && !(*target == '*' && end == target + 1))) return false;
    if (!starts_with_nocase(end, " http/") || line_end - end != 9) return false;
    *uri_start = target;
    *uri_end = end;
    *version = HTTP_1_0;
    return true;
}

// Splits a request line in place: its method, where its URI begins and ends, and its version.
// False when the line cannot be a request (an unknown word, nothing after the method); *method is
// UNKNOWN for a method other than GET, HEAD and POST, and true only when the line is otherwise
// well formed.
static bool split_request_line(char* line, HttpMethod* method, char** uri_start, char** uri_end,
                               HttpVersion* version) {
    char* start = line;
    while (is_blank(*start)) ++start;
    size_t skip;
    if (starts_with_nocase(start, "get")) {
        *method = GET;
        skip = 4;
    } else if (starts_with_nocase(start, "post")) {
        *method = POST;
        skip = 5;
    } else if (starts_with_nocase(start, "head")) {
        *method = HEAD;
        skip = 5;
    } else {
        *method = UNKNOWN;
        return split_unknown_method(start, uri_start, uri_end, version);
    }
    size_t rest_length = std::strlen(start);
    if (rest_length < skip) return false;
    char* remainder = start + skip;

    char* end = remainder + std::strlen(remainder);
    while (end > remainder && is_blank(end[-1])) *--end = '\0';
    size_t remainder_length = static_cast<size_t>(end - remainder);
    if (remainder_length < 8) return false;

    *uri_start = remainder;
    *uri_end = end;
    if (starts_with_nocase(end - 8, "http/")) {
        *version = HTTP_1_0;
        *uri_end = end - 8;
        while (*uri_end > remainder && is_blank((*uri_end)[-1])) --*uri_end;
    } else {
        *version = HTTP_0_9;
    }
    return *uri_end != remainder;
}

int read_request_line(RequestArena* arena, SocketReader* reader, char* line, HttpMethod* method,
                      char** uri, char** query, HttpVersion* version) {
    *uri = nullptr;
    *query = nullptr;
    size_t length = read_line(reader, line, 1000);
    if (length == 0) return 0;

    char* remainder;
    char* uri_end;
    if (!split_request_line(line, method, &remainder, &uri_end, version)) return 0;

    size_t uri_length = static_cast<size_t>(uri_end - remainder);
    const char* question = static_cast<const char*>(std::memchr(remainder, '?', uri_length));
    if (question) {
        *query = arena_strndup(arena, question + 1, static_cast<size_t>(uri_end - question - 1));
        uri_length = static_cast<size_t>(question - remainder);
    }
    *uri = arena_strndup(arena, remainder, uri_length);
    if (!*uri) return 0;
    url_decode(*uri);
    // The target of a method that is answered 501 need not be a path ("OPTIONS *").
    return (*uri)[0] == '/' || *method == UNKNOWN ? 1 : 0;
}

char* request_target_text(RequestArena* arena, const char* line) {
    char* copy = arena_strdup(arena, line);
    HttpMethod method;
    HttpVersion version;
    char* start;
    char* end;
    if (!copy || !split_request_line(copy, &method, &start, &end, &version)) return nullptr;
    *end = '\0';
    return start;
}

int read_headers(RequestArena* arena, SocketReader* reader, PairList* headers) {
    char line[1000];
    for (;;) {
        size_t length = read_line(reader, line, sizeof line);
        if (reader->timed_out || reader->too_large) return 0;
        if (length == 0) return 1;
        char* colon = std::strchr(line, ':');
        if (!colon) return 0;
        *colon = '\0';
        const char* value = colon + 1;
        while (*value == ' ') ++value;
        if (*value == '\0') return 0;
        pair_list_add(arena, headers, line, value);
    }
}

bool request_head_arrived(const char* bytes, size_t n) {
    // The request line as read_line would store it: CRs dropped, cut after 999 characters.
    char line[1000];
    size_t count = 0, at = 0;
    for (;; ++at) {
        if (at == n) return false;
        if (bytes[at] == '\n' || count == sizeof line - 1) break;
        if (bytes[at] != '\r') line[count++] = bytes[at];
    }
    line[count] = '\0';
    HttpMethod method;
    char* uri_start;
    char* uri_end;
    HttpVersion version = HTTP_1_0;
    // A line that is no request is refused at once, and a simple request has no headers.
    if (!split_request_line(line, &method, &uri_start, &uri_end, &version) || version == HTTP_0_9) return true;
    // Otherwise the head ends at an empty line: a LF, CRs at most, and a LF.
    for (size_t i = at; i < n; ++i) {
        if (bytes[i] != '\n') continue;
        size_t next = i + 1;
        while (next < n && bytes[next] == '\r') ++next;
        if (next < n && bytes[next] == '\n') return true;
    }
    return false;
}
