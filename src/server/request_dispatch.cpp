#include "server/request_dispatch.h"

#include <cstdio>
#include <cstring>

#include "core/http_dates.h"
#include "platform/connection_io.h"
#include "platform/file_io.h"
#include "platform/listener.h"
#include "platform/threads.h"
#include "server/access_control.h"
#include "server/body_sender.h"
#include "server/byte_ranges.h"
#include "server/cgi_gateway.h"
#include "server/directory_listing.h"
#include "server/http_types.h"
#include "server/request_reader.h"
#include "server/request_reports.h"
#include "server/response_writer.h"
#include "server/server_lifecycle.h"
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
    long sent = socket_send_all(s, body, length);
    return sent == static_cast<long>(length) ? length : 0;
}

// The part of the file a GET asks for with Range (and If-Range), with the headers that announce it;
// `range` is the whole file otherwise. Only a request that asks gets anything new.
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
    pair_list_add(arena, response_headers, "Accept-Ranges", "bytes");
    return request;
}

// What the report of a request needs once its connection is over.
struct RequestEnd {
    Window* window;
    RequestArena arena;  // set only for a body handed to the sender: released after the report
    bool reported;
    bool look_up_host;
    RequestRecord record;
};

static RequestEnd request_end(Window* window, const ServerConfig& config, bool reported, uint32_t peer_address,
                              const char* remote_host, const char* line, const char* uri, int status,
                              const char* content_type, const char* user, PairList headers) {
    RequestEnd end{};
    end.window = window;
    end.reported = reported;
    end.look_up_host = config.LogRequests && config.DoRDNS && peer_address;
    const char* user_agent = pair_list_find(headers, "user-agent");
    const char* referer = pair_list_find(headers, "referer");
    RequestRecord& record = end.record;
    record.peer_address = peer_address;
    record.remote_host = remote_host;
    record.request_line = line;
    record.uri = uri ? uri : "";
    record.status = status;
    record.content_type = content_type;
    record.user = user ? user : "";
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

void serve_connection(const AcceptedConnection& connection, Window* main_window, SocketReader* reader) {
    Socket s = connection.socket;
    std::shared_ptr<const ServerConfig> snapshot = current_config();
    const ServerConfig& config = *snapshot;

    RequestArena arena = nullptr;
    char line[1000] = "";
    char scratch[4096];
    char path[260] = "";
    char peer_text[16] = "";
    int status = 200;
    HttpMethod method = UNKNOWN;
    // A request line that cannot be read is answered as HTTP/1.0, so the client sees a status.
    HttpVersion version = HTTP_1_0;
    char* uri = nullptr;
    char* query = nullptr;
    PairList headers = nullptr;
    PairList response_headers = nullptr;
    bool built_in = false, listing = false, cgi = false;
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

    reader->deadline_ms = connection.deadline_ms;
    // A stop of the server cuts off a client that is still sending its request.
    reader->cancelled = [] { return listen_socket.load() == invalid_socket; };
    if (!read_request_line(&arena, reader, line, &method, &uri, &query, &version)) status = 400;
    else if (version != HTTP_0_9 && !read_headers(&arena, reader, &headers)) status = 400;
    // A connection closed before its first byte is no request (browsers open spare ones and close
    // them unused): it gets no answer, no count and no log line.
    bool unused = status == 400 && reader->head_bytes == 0 && reader->peeked == 0 && !reader->timed_out;
    reader_finish(reader);

    if (status == 200) {
        peer_address = connection.peer_address;
        if (peer_address) {
            ipv4_text(peer_text, peer_address);
            remote_host = peer_text;
        } else if (connection.peer_ipv6[0]) {
            remote_host = connection.peer_ipv6;
        }
        built_in = is_built_in_page(uri);
        if (!built_in && !config.AllowRemoteUsers && !is_local_client(s, peer_address)) status = 403;
    }
    if (status == 200 && config.CheckPassword && !built_in)
        status = decode_basic_credentials(config, &arena, headers, &user, &authenticated);
    if (status == 200) {
        drop_empty_and_dot_segments(uri);
        if (!collapse_dot_segments(uri)) status = 403;
    }

    if (status == 200 && !built_in) {
        if (is_cgi_request(config, uri)) {
            cgi = true;
            status = map_cgi_path(config, uri, &cgi_target);
            if (status == 200) join_path(path, cgi_target.script_path, "");
        } else {
            status = map_uri_to_path(config, uri, path);
            if (status == 200) convert_slashes(path, SlashDirection::to_disk);
            // Scripts are run, never shown: their source may hold passwords. The CGI folder is
            // usually inside the website folder, and reached through it by a path without the prefix.
            if (status == 200 && config.CGIBin[0] && path_is_inside_folder(path, config.CGIBin)) status = 403;
        }
    }
    if (status == 200 && !built_in && ends_with_slash(uri)) {
        if (!find_index_file(path)) {
            if (config.AllowDirListings) {
                listing = true;
                size_t length = std::strlen(path);
                if (length > 3) path[length - 1] = '\0';
            } else {
                status = 404;
            }
        }
    }
    if (status == 200 && !built_in) {
        if (!file_status(path, &file)) {
            status = 404;
            if (!ends_with_slash(uri) && under_virtual_folder(config, &arena, uri)) {
                status = 302;
                pair_list_add(&arena, &response_headers, "Location", folder_location(&arena, uri));
            }
        } else if (file.is_folder) {
            if (listing) {
                ensure_trailing_backslash(path);
            } else {
                status = 302;
                pair_list_add(&arena, &response_headers, "Location", folder_location(&arena, uri));
            }
        }
    }
    if (status == 200 && config.CheckPassword && !built_in)
        status = authorise_request(config, path, user, authenticated, &response_headers, &arena);

    bool finished = false;
    if (status == 200) {
        content_type = listing || built_in ? "text/html" : mime_type_for(config, path);
        if (cgi) {
            CgiResult result = run_cgi_request(config, &arena, s, method, version, request_target_text(&arena, line),
                                               query, headers, cgi_target, authenticated ? user : "");
            status = result.status;
            if (result.content_type) content_type = result.content_type;
            bytes_sent = result.body_bytes;
            finished = status == 200 || result.header_block_relayed;
        } else if (method == POST) {
            status = 501;
        }
    }
    if (status == 200 && !finished) {
        // The record keeps "text/html", so the page still counts as one.
        pair_list_add(&arena, &response_headers, "Content-Type", listing || built_in ? server_page_type : content_type);
        if (!listing && !built_in) {
            range = ByteRange{0, file.size};
            const char* since = method == GET ? pair_list_find(headers, "if-modified-since") : nullptr;
            if (since) {
                int64_t limit = parse_http_date(since);
                if (limit != -1 && file.modified + tz_bias_seconds <= limit) status = 304;
            }
            if (status == 200 && method == GET && version != HTTP_0_9)
                range_request = choose_byte_range(&arena, headers, file, &range, &response_headers);
            if (range_request == RangeRequest::unsatisfiable) {
                // The error page's own type stands alone.
                pair_list_remove(&response_headers, "Content-Type");
                status = 416;
            }
            std::snprintf(scratch, sizeof scratch, "%llu", static_cast<unsigned long long>(range.length));
            if (status != 416) pair_list_add(&arena, &response_headers, "Content-Length", scratch);
            pair_list_add(&arena, &response_headers, "Last-Modified", format_http_date(scratch, file.modified));
        }
        if (status == 200) {
            int code = range_request == RangeRequest::part ? 206 : 200;
            if (code == 206) status = 206;
            bool file_body = method == GET && !listing && !built_in && range.length > 0;
            if (listing)
                bytes_sent = send_directory_listing(config, &arena, s, version, method == GET, &response_headers, path,
                                                    uri, query, scratch);
            else if (version != HTTP_0_9) send_response_head(s, code, response_headers, file_body);
            if (method == GET && !listing) {
                if (built_in) bytes_sent = send_built_in_body(config, s, uri);
                else {
                    RequestEnd end = request_end(main_window, config, true, peer_address, remote_host, line, uri,
                                                 status, content_type, user, headers);
                    RequestEnd* kept = keep_request_end(&arena, end);
                    if (kept) {
                        kept->arena = arena;
                        // The body goes on in the sender, which closes and reports the connection.
                        if (send_file_body(s, path, range.first, range.length, config.SendTimeout,
                                           ConnectionEnd{finish_handed_over_request, kept}, &bytes_sent)) {
                            report_worker_activity(main_window, false);
                            return;
                        }
                    } else {
                        bytes_sent = send_file(s, path, range.length, range.first);
                    }
                }
            }
            finished = true;
        }
    }
    if (!finished && !unused)
        bytes_sent = send_error_response(config, s, status, version, method, &response_headers, &arena, scratch);

    // Any client may have sent more than its head (a stray line end, a second request, a body with
    // a GET): closing with those bytes unread would reset the connection and cut the answer short.
    // The careful close looks first, and only waits when something is there. A connection that
    // was never used has nothing to deliver.
    if (unused) socket_close(s);
    else close_connection_gracefully(s, 1000);
    report_worker_activity(main_window, false);

    report_request_end(request_end(main_window, config, !unused && (!built_in || config.LogBuiltInPages), peer_address,
                                   remote_host, line, uri, status, content_type, user, headers),
                       bytes_sent);
    arena_destroy(arena);
}
