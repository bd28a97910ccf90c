// Any bytes a client sends as its request head: the reader must split them without reading past
// its buffers, consume nothing beyond the empty line that ends the head, and hand dispatch a URI
// whose ".." collapsing keeps it inside the site (starting with "/", no "/../" step left).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server/request_dispatch.h"
#include "server/request_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;  // stays within one socket buffer, so one write suffices
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (::write(ends[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    ::shutdown(ends[0], SHUT_WR);

    RequestArena arena = nullptr;
    SocketReader reader;
    reader_start(&reader, ends[1], 0);
    char line[1000];
    HttpMethod method = UNKNOWN;
    HttpVersion version = HTTP_1_0;
    char* uri = nullptr;
    char* query = nullptr;
    PairList headers = nullptr;
    int ok = read_request_line(&arena, &reader, line, &method, &uri, &query, &version);
    if (strlen(line) > 999) abort();
    if (ok && version == HTTP_1_0) ok = read_headers(&arena, &reader, &headers);
    reader_finish(&reader);
    if (ok) {
        if (!uri || uri[0] != '/') abort();
        if (collapse_dot_segments(uri)) {
            if (uri[0] != '/') abort();
            if (strstr(uri, "/../") || (strlen(uri) >= 3 && strcmp(uri + strlen(uri) - 3, "/..") == 0)) abort();
        }
        for (PairNode* node = headers; node; node = node->next)
            if (strchr(node->key, ':') || node->value[0] == '\0' || node->value[0] == ' ') abort();
    }
    // Exactly the bytes handed out were consumed: the rest is still in the socket, unchanged.
    std::string rest;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<size_t>(n));
    if (reader.head_bytes > size || rest != bytes.substr(size - rest.size())) abort();
    if (!reader.too_large && rest.size() != size - reader.head_bytes) abort();
    arena_destroy(arena);
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
