/*
 * Builds HTTP/1.0 answers and sends them through the connection stream. The head functions gather
 * status line and headers in a HeadBuffer on their own stack, which is sent when it fills up and
 * once more at the end, so a usual head needs one send. send_error_response picks between a custom
 * page, sent as a file after the head, and a generated one, which is appended to the head's
 * buffer. The status tables are constant and nothing else is kept between calls.
 */
#include "server/response_writer.h"

#include <cstdio>
#include <cstring>

#include "core/http_dates.h"
#include "platform/connection_io.h"
#include "platform/file_io.h"
#include "server/connection_stream.h"
#include "server/url_paths.h"

struct StatusRow {
    int code;
    const char* reason;
    const char* sentence;  // null: no page (304)
};

// These reasons win over standard_phrases: 302 goes out as "Moved Temporarily" and 404 as "File
// Not Found". A row with a null sentence makes send_error_response send no generated page.
static constexpr StatusRow status_rows[] = {
    {200, "OK", nullptr},
    {302, "Moved Temporarily", "The requested file has been moved temporarily to a new location"},
    {304, "Not Modified", nullptr},
    {400, "Bad Request", "Could not understand request from your client"},
    {401, "Unauthorized", "You are not authorized to view the requested file"},
    {403, "Forbidden",
     "You are forbidden to access this page because you requested an invalid url or a security setting is in place"},
    {404, "File Not Found", "The requested file was not found on the server"},
    {500, "Server Error", "The server generated an error when serving this page"},
    {501, "Not Implemented", "Request type not implemented. This server only understands GET, HEAD and POST"},
};

// Phrases of the HTTP standard, for codes a CGI program may choose that the table above lacks.
struct StandardPhrase {
    int code;
    const char* reason;
};

static constexpr StandardPhrase standard_phrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
    {203, "Non-Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"},
    {206, "Partial Content"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"},
    {303, "See Other"}, {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"},
    {308, "Permanent Redirect"}, {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"},
    {403, "Forbidden"}, {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
    {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Content Too Large"},
    {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"}, {421, "Misdirected Request"}, {422, "Unprocessable Content"},
    {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
    {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
};

// The result points into the constant table, so it stays valid and must not be freed.
static const StatusRow* find_status(int code) {
    for (const StatusRow& row : status_rows)
        if (row.code == code) return &row;
    return nullptr;
}

const char* reason_phrase(int code) {
    const StatusRow* row = find_status(code);
    return row ? row->reason : nullptr;
}

// Falls back in three steps: own table, standard table, then the class of the code. The result is
// never null, so it can go straight into a format string.
const char* standard_reason_phrase(int code) {
    if (const char* own = reason_phrase(code)) return own;
    for (const StandardPhrase& row : standard_phrases)
        if (row.code == code) return row.reason;
    // A code in neither table is named by its hundred: 299 gives "Success" and 450 "Client Error".
    // Whatever lies outside 100 to 499, such as 599, ends at "Server Error".
    if (code >= 100 && code < 200) return "Informational";
    if (code >= 200 && code < 300) return "Success";
    if (code >= 300 && code < 400) return "Redirection";
    if (code >= 400 && code < 500) return "Client Error";
    return "Server Error";
}

// A response head assembled in one buffer and sent in as few calls as it fits in.
struct HeadBuffer {
    Socket socket;
    char bytes[4096];
    // Bytes waiting in the buffer, at most 4096. Together with `total`, the bytes already flushed,
    // it gives the length of the answer so far.
    size_t used = 0;
    long total = 0;
    // Stays set once a send falls short; from then on appends and flushes do nothing, so callers
    // need to check it only at the end.
    bool failed = false;
    bool body_follows = false;  // a file body is sent right after the head
};

static void head_flush(HeadBuffer* head) {
    if (head->used == 0 || head->failed) return;
    long sent = head->body_follows ? stream_send_all_more(head->socket, head->bytes, head->used)
                                   : stream_send_all(head->socket, head->bytes, head->used);
    // The cast keeps the comparison signed; against an unsigned size a negative result would look
    // huge and pass as success.
    if (sent < static_cast<long>(head->used)) head->failed = true;
    head->total += sent;
    head->used = 0;
}

// Copies in parts and flushes only when the buffer is full and more is to come. With 4000 bytes
// used and 200 to add, 96 go in, the 4096 are sent and the other 104 start at the front. A length
// of 0 leaves `text` unread.
static void head_append(HeadBuffer* head, const char* text, size_t length) {
    while (length > 0 && !head->failed) {
        if (head->used == sizeof head->bytes) head_flush(head);
        size_t room = sizeof head->bytes - head->used;
        size_t part = length < room ? length : room;
        std::memcpy(head->bytes + head->used, text, part);
        head->used += part;
        text += part;
        length -= part;
    }
}

static void head_append_status(HeadBuffer* head, int code) {
    char line[100];
    int n = std::snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", code, standard_reason_phrase(code));
    // snprintf returns the length the whole text would have had, so a cut line counts as the 99
    // characters really written, without the closing null.
    head_append(head, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

// The list holds the newest header first, which is also the order they go out in.
static void head_append_headers(HeadBuffer* head, PairList headers) {
    char line[1000];
    for (const PairNode* node = headers; node; node = node->next) {
        // A header longer than the line buffer (only a CGI program can make one) is cut short,
        // keeping its line end.
        int n = std::snprintf(line, sizeof line - 2, "%s: %s", node->key, node->value);
        // The format may fill 998 bytes, its closing null included, which leaves 997 characters
        // and room for the line end. A header of 1200 characters is sent as its first 997 plus the
        // two bytes added below.
        size_t length = n < 0 ? 0 : (static_cast<size_t>(n) < sizeof line - 2 ? static_cast<size_t>(n) : sizeof line - 3);
        line[length++] = '\r';
        line[length++] = '\n';
        head_append(head, line, length);
    }
    static constexpr char server_line[] = "Server: Ambrelle/1.05\r\n";
    head_append(head, server_line, sizeof server_line - 1);
    char date[30];
    char date_line[64];
    // The second line end here is the empty line that closes the head, so Date has to stay last; a
    // header appended after it would be read as body.
    int n = std::snprintf(date_line, sizeof date_line, "Date: %s\r\n\r\n", format_http_date(date, 0));
    head_append(head, date_line, static_cast<size_t>(n));
}

// Goes out on its own, without a HeadBuffer. It does not end the head: send_header_block supplies
// the rest.
long send_status_line(Socket s, int code) {
    char line[100];
    int n = std::snprintf(line, sizeof line, "HTTP/1.0 %d %s\r\n", code, standard_reason_phrase(code));
    return stream_send_all(s, line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

long send_header_block(Socket s, PairList headers) {
    HeadBuffer head{s};
    head_append_headers(&head, headers);
    head_flush(&head);
    // A head sent only in part is reported as -1 too, not as the bytes that went out.
    return head.failed ? -1 : head.total;
}

long send_response_head(Socket s, int code, PairList headers, bool body_follows) {
    HeadBuffer head{s};
    // Set before the first append, because a long header list can already flush while it is being
    // appended.
    head.body_follows = body_follows;
    head_append_status(&head, code);
    head_append_headers(&head, headers);
    head_flush(&head);
    return head.failed ? -1 : head.total;
}

size_t format_response_head(char* out, size_t capacity, int code, PairList headers) {
    // A buffer with no socket: a head too long for it would be flushed, which fails and counts as
    // not fitting.
    HeadBuffer head{invalid_socket};
    head_append_status(&head, code);
    head_append_headers(&head, headers);
    // Both limits count: a head over 4096 bytes gives 0 even when `capacity` is larger. `out` is
    // left untouched then. On success no null follows the head, so the caller must go by the
    // returned length.
    if (head.failed || head.total != 0 || head.used > capacity) return 0;
    std::memcpy(out, head.bytes, head.used);
    return head.used;
}

uint64_t send_file(Socket s, const char* path, uint64_t length, uint64_t offset) {
    return stream_send_file(s, path, length, offset);
}

uint64_t send_error_response(const ServerConfig& config, Socket s, int code, HttpVersion version,
                             HttpMethod method, PairList* response_headers, RequestArena* arena,
                             char* scratch) {
    const StatusRow* row = find_status(code);
    const char* title = row ? row->reason : standard_reason_phrase(code);
    // A code outside the table uses its phrase twice: 503 gets "Service Unavailable" as title and
    // as sentence. For 304 the sentence is null, and no page is made.
    const char* sentence = row ? row->sentence : title;
    const char* custom_page = nullptr;
    if (code == 401 || code == 404) {
        const char* setting = code == 401 ? config.UnauthorizedFile : config.FileNotFoundFile;
        // An empty setting or an unreadable file falls back to the generated page. With a custom
        // page the sentence is cleared, which is what keeps the generated one from being built
        // below.
        if (setting[0] && file_is_readable(setting)) {
            custom_page = setting;
            sentence = nullptr;
        }
    }
    const char* content_type = custom_page ? type_with_charset(config, arena, mime_type_for(config, custom_page)) : "text/html";
    // HEAD gets the same status and Content-Type as another method would, but neither kind of
    // page.
    bool with_body = method != HEAD;

    size_t page_length = 0;
    if (with_body && sentence) {
        int n = std::snprintf(scratch, 4096,
                              "<html>\n<head>\n<title>%d - %s</title>\n</head>\n<body>\n<h1>%d - %s</h1>\n"
                              "<p>%s.</p>\n<h5><i>Generated by Ambrelle %d.%02d</i></h5>\n</p>\n</body>\n</html>",
                              code, title, code, title, sentence, major_version, minor_version);
        // At most 4095 characters are in `scratch`, whatever length snprintf reports; the closing
        // null takes the last byte.
        page_length = n < 0 ? 0 : (static_cast<size_t>(n) < 4096 ? static_cast<size_t>(n) : 4095);
    }

    HeadBuffer head{s};
    // An HTTP/0.9 answer is the bare body, without status line or headers. For later versions
    // Content-Type is added to the caller's own list, which therefore comes back changed.
    if (version != HTTP_0_9) {
        pair_list_add(arena, response_headers, "Content-Type", content_type);
        head_append_status(&head, code);
        head_append_headers(&head, *response_headers);
    }
    // A generated page rides in the same send as the head whenever it fits.
    size_t head_length = head.used + static_cast<size_t>(head.total);
    head_append(&head, scratch, page_length);
    // The head must leave the buffer before send_file, which writes to the socket directly and
    // would otherwise overtake it.
    head_flush(&head);
    uint64_t body = 0;
    if (page_length) {
        uint64_t sent = static_cast<uint64_t>(head.total);
        body = sent > head_length ? sent - head_length : 0;
        // A failed send of the page counts as nothing sent.
        if (body < page_length) body = 0;
    } else if (with_body && custom_page && !head.failed) {
        body = send_file(s, custom_page);
    }
    return body;
}
