// Mapping CGI URLs onto the CGI folder and building the environment of a script.
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "server/cgi_gateway.h"
#include "server/connection_stream.h"
#include "server/secure_listener.h"

static constexpr size_t path_capacity = sizeof(CgiTarget::script_path);

bool is_cgi_request(const ServerConfig& config, const char* uri) {
    size_t prefix_length = std::strlen(config.CGIBinSubFolder);
    // An empty prefix would turn the whole website into scripts.
    if (!config.AllowCGI || prefix_length == 0 || !uri) return false;
    return std::strncmp(uri, config.CGIBinSubFolder, prefix_length) == 0;
}

// Writes the n characters of each part into `out` (capacity path_capacity); 0 when they do not fit.
static int join(char* out, const char* a, size_t a_length, const char* b, size_t b_length) {
    if (a_length + b_length >= path_capacity) return 0;
    std::memcpy(out, a, a_length);
    std::memcpy(out + a_length, b, b_length);
    out[a_length + b_length] = '\0';
    return 1;
}

int map_cgi_path(const ServerConfig& config, const char* uri, CgiTarget* target) {
    *target = CgiTarget{};
    size_t prefix_length = std::strlen(config.CGIBinSubFolder);
    if (std::strncmp(uri, config.CGIBinSubFolder, prefix_length) != 0) return 500;
    const char* rest = uri + prefix_length;
    const char* slash = std::strchr(rest, '/');
    size_t segment_length = slash ? static_cast<size_t>(slash - rest) : std::strlen(rest);
    const char* path_info = rest + segment_length;
    size_t info_length = std::strlen(path_info);

    // The folder as configured, with its separator: "CGIBin followed by the segment" must name a
    // file inside it even when the setting was typed without the trailing "/".
    char folder[path_capacity];
    size_t folder_length = std::strlen(config.CGIBin);
    if (folder_length + 1 >= path_capacity) return 500;
    std::memcpy(folder, config.CGIBin, folder_length);
    if (folder_length > 0 && folder[folder_length - 1] != '/') folder[folder_length++] = '/';
    folder[folder_length] = '\0';

    if (!join(target->script_path, folder, folder_length, rest, segment_length)) return 500;
    if (!join(target->script_name, uri, prefix_length, rest, segment_length)) return 500;
    if (!join(target->path_info, path_info, info_length, "", 0)) return 500;
    const char* translated = info_length > 0 ? path_info + 1 : "";
    if (!join(target->path_translated, folder, folder_length, translated, std::strlen(translated)))
        return 500;
    // The disk separator is "/" here, so the URL's slashes need no conversion.
    return 200;
}

int add_http_variables(RequestArena* arena, PairList headers, PairList* environment) {
    char name[1024];
    for (PairNode* node = headers; node; node = node->next) {
        if (std::strlen(node->key) + 6 > sizeof name) continue;
        std::memcpy(name, "HTTP_", 5);
        size_t n = 5;
        for (const char* c = node->key; *c; ++c) {
            char ch = *c;
            if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
            if (ch == '-') ch = '_';
            name[n++] = ch;
        }
        name[n] = '\0';
        if (std::strcmp(name, "HTTP_PROXY") == 0) continue;
        if (!pair_list_add(arena, environment, name, node->value)) return 0;
    }
    return 1;
}

// REDIRECT_STATUS, DOCUMENT_ROOT, REQUEST_URI and SCRIPT_FILENAME, in that order at the head of the
// list. php-cgi refuses to run without REDIRECT_STATUS (unless told so on its command line) and
// finds its script through SCRIPT_FILENAME.
static int add_script_location(const ServerConfig& config, RequestArena* arena, const CgiTarget& target,
                               const char* query, const char* request_target, PairList* environment) {
    constexpr size_t capacity = 4096;
    auto* root = static_cast<char*>(arena_alloc(arena, sizeof config.DocRoot));
    auto* script = static_cast<char*>(arena_alloc(arena, capacity));
    if (!root || !script) return 0;
    // The root as servers usually give it: without its trailing "/", unless it is "/" itself.
    std::snprintf(root, sizeof config.DocRoot, "%s", config.DocRoot);
    size_t root_length = std::strlen(root);
    if (root_length > 1 && root[root_length - 1] == '/') root[root_length - 1] = '\0';
    if (target.script_path[0] == '/' || !absolute_path(target.script_path, script, capacity))
        std::snprintf(script, capacity, "%s", target.script_path);
    if (!request_target) {
        size_t length = std::strlen(target.script_name) + std::strlen(target.path_info) + (query ? std::strlen(query) + 1 : 0) + 1;
        auto* rebuilt = static_cast<char*>(arena_alloc(arena, length));
        if (!rebuilt) return 0;
        std::snprintf(rebuilt, length, "%s%s%s%s", target.script_name, target.path_info, query ? "?" : "",
                      query ? query : "");
        request_target = rebuilt;
    }
    int ok = pair_list_add(arena, environment, "REDIRECT_STATUS", "200");
    ok = ok && pair_list_add(arena, environment, "DOCUMENT_ROOT", root);
    ok = ok && pair_list_add(arena, environment, "REQUEST_URI", request_target);
    return ok && pair_list_add(arena, environment, "SCRIPT_FILENAME", script);
}

// The connection's addresses as scripts see them: dotted IPv4, or the IPv6 form; "0.0.0.0" when
// unknown, as before. SERVER_NAME is a host as a URL names it, so an IPv6 address stands in
// brackets there ("[::1]"): scripts put it between "http://" and ":port" as it is.
static const char* local_text(Socket s, char* buffer, size_t capacity) {
    char address[48];  // an IPv6 text and its terminator fit
    if (!socket_address_text(s, false, address, sizeof address)) std::snprintf(address, sizeof address, "0.0.0.0");
    if (std::strchr(address, ':')) std::snprintf(buffer, capacity, "[%s]", address);
    else std::snprintf(buffer, capacity, "%s", address);
    return buffer;
}
static const char* peer_text(Socket s, char* buffer, size_t capacity) {
    if (!socket_address_text(s, true, buffer, capacity)) std::snprintf(buffer, capacity, "0.0.0.0");
    return buffer;
}

int build_cgi_environment(const ServerConfig& config, RequestArena* arena, Socket s, HttpMethod method,
                          HttpVersion version, const char* query, PairList headers,
                          const CgiTarget& target, const char* user, PairList* environment,
                          const char* request_target) {
    char address[64];
    char port[16];
    bool secure = stream_is_secure(s);
    std::snprintf(port, sizeof port, "%u", secure ? static_cast<unsigned>(secure_port_in_use()) : config.WSPort);
    const char* method_text = method == HEAD ? "HEAD" : method == POST ? "POST" : "GET";
    const char* content_type = pair_list_find(headers, "Content-Type");
    const char* content_length = pair_list_find(headers, "Content-Length");

    // What interpreters such as php-cgi look for besides CGI/1.1: they end the block, after the
    // variables above, so the order of those stays as scripts have always seen it.
    int ok = add_script_location(config, arena, target, query, request_target, environment);
    ok = ok && pair_list_add(arena, environment, "SERVER_SOFTWARE", "Ambrelle/1.05");
    ok = ok && pair_list_add(arena, environment, "SERVER_NAME", local_text(s, address, sizeof address));
    ok = ok && pair_list_add(arena, environment, "GATEWAY_INTERFACE", "CGI/1.1");
    ok = ok && pair_list_add(arena, environment, "SERVER_PROTOCOL", version == HTTP_0_9 ? "HTTP/0.9" : "HTTP/1.0");
    ok = ok && pair_list_add(arena, environment, "SERVER_PORT", port);
    ok = ok && pair_list_add(arena, environment, "REQUEST_METHOD", method_text);
    if (secure) ok = ok && pair_list_add(arena, environment, "HTTPS", "on");
    ok = ok && pair_list_add(arena, environment, "PATH_INFO", target.path_info);
    ok = ok && pair_list_add(arena, environment, "PATH_TRANSLATED", target.path_translated);
    ok = ok && pair_list_add(arena, environment, "SCRIPT_NAME", target.script_name);
    if (query) ok = ok && pair_list_add(arena, environment, "QUERY_STRING", query);
    ok = ok && pair_list_add(arena, environment, "REMOTE_ADDR", peer_text(s, address, sizeof address));
    if (config.CheckPassword) {
        ok = ok && pair_list_add(arena, environment, "AUTH_TYPE", "Basic");
        ok = ok && pair_list_add(arena, environment, "REMOTE_USER", user ? user : "");
    }
    if (content_type) ok = ok && pair_list_add(arena, environment, "CONTENT_TYPE", content_type);
    if (content_length) ok = ok && pair_list_add(arena, environment, "CONTENT_LENGTH", content_length);
    return ok && add_http_variables(arena, headers, environment);
}

const char* make_environment_block(RequestArena* arena, PairList environment, size_t* size) {
    size_t total = 1;
    for (PairNode* node = environment; node; node = node->next)
        total += std::strlen(node->key) + std::strlen(node->value) + 2;
    auto* block = static_cast<char*>(arena_alloc(arena, total));
    if (!block) return nullptr;
    char* at = block;
    for (PairNode* node = environment; node; node = node->next) {
        size_t key_length = std::strlen(node->key);
        size_t value_length = std::strlen(node->value);
        std::memcpy(at, node->key, key_length);
        at[key_length] = '=';
        std::memcpy(at + key_length + 1, node->value, value_length);
        at += key_length + value_length + 2;  // the arena's zero fill supplies each NUL
    }
    if (size) *size = total;
    return block;
}
