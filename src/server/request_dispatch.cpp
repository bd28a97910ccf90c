#include "server/request_dispatch.h"

#include <cstdio>
#include <cstring>

#include "core/http_dates.h"
#include "platform/connection_io.h"
#include "platform/file_io.h"
#include "platform/listener.h"
#include "platform/path_names.h"
#include "platform/threads.h"
#include "server/access_control.h"
#include "server/acme_client.h"
#include "server/body_sender.h"
#include "server/byte_ranges.h"
#include "server/cgi_gateway.h"
#include "server/connection_stream.h"
#include "server/directory_listing.h"
#include "server/http_types.h"
#include "server/request_reader.h"
#include "server/request_reports.h"
#include "server/response_writer.h"
#include "server/secure_listener.h"
#include "server/url_paths.h"
#include "ui/message_hub.h"
#include "ui/messages.h"

static constexpr const char* default_content_type = "application/octet-stream";
// The pages the server writes itself carry file names as the system stores them, in UTF-8.
static constexpr const char* server_page_type = "text/html; charset=utf-8";
static constexpr const char* membername_page = "/_membername.html";

struct BuiltInPage {
    const char* uri;
    const char* body;
};

static constexpr BuiltInPage built_in_pages[] = {
    {"/_blank.html", "<html><body></body></html>"},
    {"/_version.html", "<html><body>Ambrelle 1.05</body></html>"},
    {"/_credits.html",
     "<html><body><h1>Ambrelle 1.05</h1><ul><li>Concept, design and programming by the Ambrelle developers"
     "<li>Image design and creation by the Ambrelle artists</ul></body></html>"},
    {membername_page, nullptr},  // the Membername setting
};

static constexpr const char* index_names[] = {"index.html", "index.htm", "default.htm"};

bool is_built_in_page(const char* uri) {
    if (!uri) return false;
    for (const BuiltInPage& page : built_in_pages)
        if (std::strcmp(uri, page.uri) == 0) return true;
    return false;
}

static bool ends_with_slash(const char* text) {
    size_t length = std::strlen(text);
    return length > 0 && text[length - 1] == '/';
}

// The URI followed by "/", for a Location header. Leading slashes collapse to one, since "//host/"
// would send the browser to another site; every byte a URI cannot carry as it is (controls, which
// could end the header, spaces, UTF-8 names, "%", "?", "#") is percent-encoded, as the listing's
// links are.
static const char* folder_location(RequestArena* arena, const char* uri) {
    while (uri[0] == '/' && uri[1] == '/') ++uri;
    size_t length = std::strlen(uri);
    char* location = static_cast<char*>(arena_alloc(arena, 3 * length + 2));
    if (!location) return nullptr;
    char* out = location;
    for (const char* in = uri; *in; ++in) {
        auto byte = static_cast<unsigned char>(*in);
        if (!is_uri_path_byte(byte)) {
            static constexpr char hex[] = "0123456789ABCDEF";
            *out++ = '%';
            *out++ = hex[byte >> 4];
            *out++ = hex[byte & 15];
        } else {
            *out++ = *in;
        }
    }
    *out++ = '/';
    *out = '\0';
    return location;
}

// The URI plus "/", for the virtual folder test.
static bool under_virtual_folder(const ServerConfig& config, RequestArena* arena, const char* uri) {
    size_t length = std::strlen(uri);
    char* with_slash = static_cast<char*>(arena_alloc(arena, length + 2));
    if (!with_slash) return false;
    std::memcpy(with_slash, uri, length);
    with_slash[length] = '/';
    return pair_list_find_prefix(config.VirtualFolders, with_slash, nullptr) != nullptr;
}

// Tries the index names in the folder `path` (which ends in "/"); true when one exists, with `path`
// then naming it. A candidate too long for the path buffer counts as missing.
static bool find_index_file(char* path) {
    size_t folder_length = std::strlen(path);
    for (const char* name : index_names) {
        size_t name_length = std::strlen(name);
        if (folder_length + name_length > 259) continue;
        std::memcpy(path + folder_length, name, name_length + 1);
        if (file_status(path, nullptr)) return true;
        path[folder_length] = '\0';
    }
    return false;
}

static uint64_t send_built_in_body(const ServerConfig& config, Socket s, const char* uri) {
    const char* body = nullptr;
    if (std::strcmp(uri, membername_page) == 0) {
        body = config.Membername;
    } else {
        for (const BuiltInPage& page : built_in_pages)
            if (std::strcmp(uri, page.uri) == 0) body = page.body;
    }
    if (!body || !body[0]) return 0;
    size_t length = std::strlen(body);
    long sent = stream_send_all(s, body, length);
    return sent == static_cast<long>(length) ? length : 0;
}

// The part of the file a GET asks for with Range (and If-Range), with the Content-Range that
// announces it; `range` is the whole file otherwise.
static RangeRequest choose_byte_range(RequestArena* arena, PairList headers, const FileStatus& file,
                                      ByteRange* range, PairList* response_headers) {
    RangeRequest request = parse_byte_range(pair_list_find(headers, "range"), file.size, range);
    if (request == RangeRequest::whole && !pair_list_find(headers, "range")) return request;
    // If-Range names the version the client holds a part of; any other version is sent whole.
    // Files carry no entity tags here, so only the Last-Modified date can match.
    if (const char* holds = pair_list_find(headers, "if-range")) {
        char modified[40];
        if (std::strcmp(holds, format_http_date(modified, file.modified)) != 0) {
            *range = ByteRange{0, file.size};
            request = RangeRequest::whole;
        }
    }
    char text[80];
    if (request == RangeRequest::part)
        std::snprintf(text, sizeof text, "bytes %llu-%llu/%llu", static_cast<unsigned long long>(range->first),
                      static_cast<unsigned long long>(range->first + range->length - 1),
                      static_cast<unsigned long long>(file.size));
    else if (request == RangeRequest::unsatisfiable)
        std::snprintf(text, sizeof text, "bytes */%llu", static_cast<unsigned long long>(file.size));
    if (request != RangeRequest::whole) pair_list_add(arena, response_headers, "Content-Range", text);
    return request;
}

// Everything one request holds from its accept to its end: the worker's buffers, what was read,
// where it leads and what has been sent.
struct Request {
    Socket socket = invalid_socket;
    RequestArena arena = nullptr;
    char line[1000] = "";
    char scratch[4096];
    char path[260] = "";
    char peer_text[16] = "";
    HttpMethod method = UNKNOWN;
    // A request line that cannot be read is answered as HTTP/1.0, so the client sees a status.
    HttpVersion version = HTTP_1_0;
    char* uri = nullptr;
    char* query = nullptr;
    PairList headers = nullptr;
    PairList response_headers = nullptr;
    bool unused = false, built_in = false, listing = false, cgi = false;
    const char* user = "";
    bool authenticated = false;
    const char* content_type = default_content_type;
    uint64_t bytes_sent = 0;
    uint32_t peer_address = 0;
    const char* remote_host = "";
    FileStatus file{};
    CgiTarget cgi_target;
    RangeRequest range_request = RangeRequest::whole;
    ByteRange range{};
    bool answered = false;     // the answer (or the script's) is on its way: no error page follows
    bool handed_over = false;  // the sender took the connection, the arena and the report
};

// What the report of a request needs once its connection is over.
struct RequestEnd {
    Window* window;
    RequestArena arena;  // set only for a body handed to the sender: released after the report
    bool reported;
    bool look_up_host;
    RequestRecord record;
};

static RequestEnd request_end(Window* window, const ServerConfig& config, bool reported, const Request& request,
                              int status) {
    RequestEnd end{};
    end.window = window;
    end.reported = reported;
    end.look_up_host = config.LogRequests && config.DoRDNS && request.peer_address;
    const char* user_agent = pair_list_find(request.headers, "user-agent");
    const char* referer = pair_list_find(request.headers, "referer");
    RequestRecord& record = end.record;
    record.peer_address = request.peer_address;
    record.remote_host = request.remote_host;
    record.request_line = request.line;
    record.uri = request.uri ? request.uri : "";
    record.status = status;
    record.content_type = request.content_type;
    record.user = request.user ? request.user : "";
    record.user_agent = user_agent ? user_agent : "";
    record.referer = referer ? referer : "";
    return end;
}

static void report_request_end(const RequestEnd& end, uint64_t body_bytes) {
    if (!end.reported) return;
    RequestRecord record = end.record;
    record.bytes_sent = body_bytes;
    char host_name[256];
    if (end.look_up_host && reverse_lookup(record.peer_address, host_name, sizeof host_name))
        record.remote_host = host_name;
    report_request(end.window, record);
}

// The sender's end of a body it took over: the texts the report needs live in the request's arena.
static void finish_handed_over_request(void* context, uint64_t body_bytes) {
    auto* end = static_cast<RequestEnd*>(context);
    RequestArena arena = end->arena;
    report_request_end(*end, body_bytes);
    arena_destroy(arena);
}

// A copy of `end` in the arena, with copies of the texts that live on the worker's stack or in the
// settings snapshot; null when memory runs out.
static RequestEnd* keep_request_end(RequestArena* arena, const RequestEnd& end) {
    auto* kept = static_cast<RequestEnd*>(arena_alloc(arena, sizeof(RequestEnd)));
    if (!kept) return nullptr;
    *kept = end;
    kept->record.remote_host = arena_strdup(arena, end.record.remote_host);
    kept->record.request_line = arena_strdup(arena, end.record.request_line);
    kept->record.content_type = arena_strdup(arena, end.record.content_type);
    if (!kept->record.remote_host || !kept->record.request_line || !kept->record.content_type) return nullptr;
    return kept;
}

// The request line and the headers, by the connection's deadline.
static int read_request(Request* r, SocketReader* reader, long long deadline_ms) {
    reader->deadline_ms = deadline_ms;
    int status = 200;
    if (!read_request_line(&r->arena, reader, r->line, &r->method, &r->uri, &r->query, &r->version)) status = 400;
    else if (r->version != HTTP_0_9 && !read_headers(&r->arena, reader, &r->headers)) status = 400;
    // A connection closed before its first byte is no request (browsers open spare ones and close
    // them unused): it gets no answer, no count and no log line.
    r->unused = status == 400 && reader->head_bytes == 0 && reader->peeked == 0 && !reader->timed_out;
    reader_finish(reader);
    return status;
}

// Who asks, for the record, and whether the server answers them: built-in pages answer anyone.
static int identify_client(const ServerConfig& config, const AcceptedConnection& connection, Request* r) {
    r->peer_address = connection.peer_address;
    if (r->peer_address) {
        ipv4_text(r->peer_text, r->peer_address);
        r->remote_host = r->peer_text;
    } else if (connection.peer_ipv6[0]) {
        r->remote_host = connection.peer_ipv6;
    }
    r->built_in = is_built_in_page(r->uri);
    if (!r->built_in && !config.AllowRemoteUsers && !is_local_client(r->socket, r->peer_address)) return 403;
    return 200;
}

static int normalise_uri(char* uri) {
    drop_empty_and_dot_segments(uri);
    return collapse_dot_segments(uri) ? 200 : 403;
}

// The disk path of the URI: a script of the CGI folder, or a file or folder of the site.
static int map_request(const ServerConfig& config, Request* r) {
    if (is_cgi_request(config, r->uri)) {
        r->cgi = true;
        int status = map_cgi_path(config, r->uri, &r->cgi_target);
        if (status == 200) join_path(r->path, r->cgi_target.script_path, "");
        return status;
    }
    int status = map_uri_to_path(config, r->uri, r->path);
    if (status != 200) return status;
    convert_slashes(r->path, SlashDirection::to_disk);
    // Scripts are run, never shown: their source may hold passwords. The CGI folder is usually
    // inside the website folder, and reached through it by a path without the prefix.
    if (config.CGIBin[0] && path_is_inside_folder(r->path, config.CGIBin)) return 403;
    // Another spelling of a name (a trailing dot, a data stream, a short name) would slip past
    // the script folder and the restrictions, which compare the name as stored.
    if (!disk_name_is_plain(r->path)) return 404;
    return 200;
}

// Hidden names are not found, unless the site serves them; a script's path information is no name
// on the disk.
static int refuse_hidden_names(const Request& r) {
    return has_hidden_segment(r.cgi ? r.cgi_target.script_name : r.uri) ? 404 : 200;
}

// A folder's URI: its index file, else its listing where listings are allowed.
static int resolve_folder_uri(const ServerConfig& config, Request* r) {
    if (find_index_file(r->path)) return 200;
    if (!config.AllowDirListings) return 404;
    r->listing = true;
    size_t length = std::strlen(r->path);
    if (length > 3) r->path[length - 1] = '\0';
    return 200;
}

// What the path names: nothing (404, or 302 into a virtual folder below the URI), a folder (its
// listing, or 302 to the URI with "/"), or a file. A file asked for as a folder (a "/" after its
// name) is not found: it has no listing, and the folder the client's links would resolve against
// does not exist.
static int check_path(const ServerConfig& config, Request* r) {
    bool exists = file_status(r->path, &r->file);
    if (exists && !r->file.is_folder) return r->listing ? 404 : 200;
    if (exists && r->listing) {
        ensure_trailing_backslash(r->path);
        return 200;
    }
    if (!exists && (ends_with_slash(r->uri) || !under_virtual_folder(config, &r->arena, r->uri))) return 404;
    pair_list_add(&r->arena, &r->response_headers, "Location", folder_location(&r->arena, r->uri));
    return 302;
}

// The host the client asked for, without its port, when it is a plain host name or address.
static bool requested_host(PairList headers, char* host, size_t capacity) {
    const char* asked = pair_list_find(headers, "host");
    if (!asked) return false;
    size_t length = asked[0] == '[' ? std::strcspn(asked, "]") + 1 : std::strcspn(asked, ":");
    if (length == 0 || length >= capacity) return false;
    for (size_t i = 0; i < length; ++i) {
        char c = asked[i];
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                     c == '-' || c == '[' || c == ']' || (c == ':' && asked[0] == '[');
        if (!plain) return false;
    }
    std::memcpy(host, asked, length);
    host[length] = '\0';
    return true;
}

// While HTTPS is served, passwords never cross the network in the clear: a plain request that
// carries them, or that would be asked for them, is sent to the same address over HTTPS instead.
static int redirect_for_password(Request* r, int status) {
    bool carries = pair_list_find(r->headers, "authorization") != nullptr;
    uint16_t port = secure_port_in_use();
    if ((status != 401 && !carries) || !port || stream_is_secure(r->socket)) return status;
    char host[300];
    if (!requested_host(r->headers, host, sizeof host)) {
        char address[64];
        if (!socket_address_text(r->socket, false, address, sizeof address)) return status;
        std::snprintf(host, sizeof host, std::strchr(address, ':') ? "[%s]" : "%s", address);
    }
    const char* target = request_target_text(&r->arena, r->line);
    if (!target) return status;
    size_t capacity = std::strlen(host) + std::strlen(target) + 20;
    char* location = static_cast<char*>(arena_alloc(&r->arena, capacity));
    if (!location) return status;
    if (port == 443) std::snprintf(location, capacity, "https://%s%s", host, target);
    else std::snprintf(location, capacity, "https://%s:%u%s", host, static_cast<unsigned>(port), target);
    pair_list_remove(&r->response_headers, "WWW-Authenticate");
    pair_list_add(&r->arena, &r->response_headers, "Location", location);
    return 302;
}

// The certificate service checks that this server answers for its name: the answer to its token,
// to anyone (the service asks from afar), before any rule of the site applies.
static bool answer_acme_challenge(Request* r) {
    static constexpr char prefix[] = "/.well-known/acme-challenge/";
    if (r->method != GET || !r->uri || std::strncmp(r->uri, prefix, sizeof prefix - 1) != 0) return false;
    std::string answer;
    if (!acme_challenge_answer(r->uri + sizeof prefix - 1, &answer)) return false;
    pair_list_add(&r->arena, &r->response_headers, "Content-Type", "text/plain");
    char length[24];
    std::snprintf(length, sizeof length, "%zu", answer.size());
    pair_list_add(&r->arena, &r->response_headers, "Content-Length", length);
    send_response_head(r->socket, 200, r->response_headers);
    long sent = stream_send_all(r->socket, answer.data(), answer.size());
    r->bytes_sent = sent > 0 ? static_cast<uint64_t>(sent) : 0;
    r->answered = true;
    r->content_type = "text/plain";
    return true;
}

// Scripts answer for themselves: once the script's answer is on its way nothing else is sent.
static int run_script(const ServerConfig& config, Request* r) {
    CgiResult result = run_cgi_request(config, &r->arena, r->socket, r->method, r->version,
                                       request_target_text(&r->arena, r->line), r->query, r->headers, r->cgi_target,
                                       r->authenticated ? r->user : "");
    if (result.content_type) r->content_type = result.content_type;
    r->bytes_sent = result.body_bytes;
    r->answered = result.status == 200 || result.header_block_relayed;
    return result.status;
}

// The headers of a file's answer, after the client's conditions: 304 when it holds this version
// already, 416 for a range outside the file, else 200 with the part to send in r->range.
static int add_file_headers(Request* r) {
    int status = 200;
    r->range = ByteRange{0, r->file.size};
    const char* since = r->method == GET ? pair_list_find(r->headers, "if-modified-since") : nullptr;
    if (since) {
        // A date later than the clock is no version the client can hold: the condition is ignored.
        int64_t limit = parse_http_date(since);
        int64_t now = current_time() + standard_bias_seconds();
        if (limit != -1 && limit <= now && r->file.modified + standard_bias_seconds() <= limit) status = 304;
    }
    if (status == 200 && r->method == GET && r->version != HTTP_0_9)
        r->range_request = choose_byte_range(&r->arena, r->headers, r->file, &r->range, &r->response_headers);
    if (status == 200) pair_list_add(&r->arena, &r->response_headers, "Accept-Ranges", "bytes");
    if (r->range_request == RangeRequest::unsatisfiable) {
        // The error page's own type stands alone.
        pair_list_remove(&r->response_headers, "Content-Type");
        status = 416;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(r->range.length));
    if (status != 416) pair_list_add(&r->arena, &r->response_headers, "Content-Length", text);
    pair_list_add(&r->arena, &r->response_headers, "Last-Modified", format_http_date(text, r->file.modified));
    return status;
}

static int add_content_headers(const ServerConfig& config, Request* r) {
    // The record keeps "text/html", so the page still counts as one.
    bool server_page = r->listing || r->built_in;
    const char* type = server_page ? server_page_type : type_with_charset(config, &r->arena, r->content_type);
    pair_list_add(&r->arena, &r->response_headers, "Content-Type", type);
    return server_page ? 200 : add_file_headers(r);
}

// A file's body: what does not fit the socket at once goes on in the sender, which then closes the
// connection and reports the request itself.
static void send_file_part(const ServerConfig& config, Window* main_window, Request* r, int status) {
    RequestEnd* kept = keep_request_end(&r->arena, request_end(main_window, config, true, *r, status));
    if (!kept) {
        r->bytes_sent = send_file(r->socket, r->path, r->range.length, r->range.first);
        return;
    }
    kept->arena = r->arena;
    r->handed_over = send_file_body(r->socket, r->path, r->range.first, r->range.length, config.SendTimeout,
                                    ConnectionEnd{finish_handed_over_request, kept}, &r->bytes_sent);
}

// The answer: its head, then for GET its body (a listing, a built-in page or the file). 200, or 206
// for a part of a file.
static int send_answer(const ServerConfig& config, Window* main_window, Request* r) {
    int status = r->range_request == RangeRequest::part ? 206 : 200;
    r->answered = true;
    if (r->listing) {
        // The listing is built whole first, so that its head carries its length.
        r->bytes_sent = send_directory_listing(config, &r->arena, r->socket, r->version, r->method == GET,
                                               &r->response_headers, r->path, r->uri, r->query, r->scratch);
        return status;
    }
    bool file_body = r->method == GET && !r->built_in && r->range.length > 0;
    if (r->version != HTTP_0_9) send_response_head(r->socket, status, r->response_headers, file_body);
    if (r->method != GET) return status;
    if (r->built_in) r->bytes_sent = send_built_in_body(config, r->socket, r->uri);
    else send_file_part(config, main_window, r, status);
    return status;
}

// The end of a request the worker still holds: the connection closed, then the report, then the
// arena.
static void finish_request(const ServerConfig& config, Window* main_window, Request* r, int status) {
    if (r->handed_over) {
        report_worker_activity(main_window, false);
        return;
    }
    // Any client may have sent more than its head (a stray line end, a second request, a body with
    // a GET): closing with those bytes unread would reset the connection and cut the answer short.
    // The careful close looks first, and only waits when something is there. A connection that
    // was never used has nothing to deliver.
    if (r->unused) stream_close(r->socket);
    else stream_close_gracefully(r->socket, 1000);
    report_worker_activity(main_window, false);
    bool reported = !r->unused && (!r->built_in || config.LogBuiltInPages);
    report_request_end(request_end(main_window, config, reported, *r, status), r->bytes_sent);
    arena_destroy(r->arena);
}

void serve_connection(const AcceptedConnection& connection, Window* main_window, SocketReader* reader) {
    std::shared_ptr<const ServerConfig> snapshot = current_config();
    const ServerConfig& config = *snapshot;
    Request request;
    Request* r = &request;
    r->socket = connection.socket;

    int status = read_request(r, reader, connection.deadline_ms);
    if (status == 200 && answer_acme_challenge(r)) {
        identify_client(config, connection, r);  // for the record only: the answer went to anyone
        finish_request(config, main_window, r, 200);
        return;
    }
    if (status == 200) status = identify_client(config, connection, r);
    if (status == 200 && r->method == UNKNOWN) status = 501;
    if (status == 200 && config.CheckPassword && !r->built_in)
        status = decode_basic_credentials(config, &r->arena, r->headers, &r->user, &r->authenticated);
    if (status == 200) status = normalise_uri(r->uri);
    if (status == 200 && !r->built_in) status = map_request(config, r);
    if (status == 200 && !r->built_in && !config.ServeHiddenFiles) status = refuse_hidden_names(*r);
    if (status == 200 && !r->built_in && ends_with_slash(r->uri)) status = resolve_folder_uri(config, r);
    if (status == 200 && !r->built_in) status = check_path(config, r);
    if (status == 200 && config.CheckPassword && !r->built_in)
        status = authorise_request(config, r->path, r->user, r->authenticated, &r->response_headers, &r->arena);
    if ((status == 200 || status == 401) && config.CheckPassword && !r->built_in) status = redirect_for_password(r, status);
    if (status == 200) r->content_type = r->listing || r->built_in ? "text/html" : mime_type_for(config, r->path);
    if (status == 200 && r->cgi) status = run_script(config, r);
    if (status == 200 && !r->cgi && r->method == POST) status = 501;
    if (status == 200 && !r->answered) status = add_content_headers(config, r);
    if (status == 200 && !r->answered) status = send_answer(config, main_window, r);
    if (!r->answered && !r->unused)
        r->bytes_sent = send_error_response(config, r->socket, status, r->version, r->method, &r->response_headers,
                                            &r->arena, r->scratch);
    finish_request(config, main_window, r, status);
}
