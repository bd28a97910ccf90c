// Any bytes a client sends as its request head: the reader must split them without reading past
// its buffers, consume nothing beyond the empty line that ends the head, and hand dispatch a URI
// whose ".." collapsing keeps it inside the site (starting with "/", no "/../" step left). And when
// request_head_arrived says the bytes hold a whole head, the reader must get through that head
// without waiting for more: otherwise a connection handed to a worker as ready holds it until the
// header time-out.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/threads.h"
#include "server/url_paths.h"
#include "server/request_reader.h"
#include "support/request_reading.h"

// Reads the head from a connection whose client sent `bytes` and then nothing, without closing.
static void check_arrived_head_reads_without_waiting(const std::string& bytes) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return;
    if (::write(ends[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    {
        RequestReading r(ends[1]);
        r.reader.deadline_ms = monotonic_ms() + 2000;
        int ok = r.take_request_line();
        if (ok && r.version == HTTP_1_0) r.take_headers();
        if (r.reader.timed_out) abort();
        reader_finish(&r.reader);
    }
    ::close(ends[0]);
    ::close(ends[1]);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 60000) return 0;  // stays within one socket buffer, so one write suffices
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    if (request_head_arrived(bytes.data(), bytes.size())) check_arrived_head_reads_without_waiting(bytes);
    if (::write(ends[0], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) abort();
    ::shutdown(ends[0], SHUT_WR);

    RequestReading r(ends[1]);
    int ok = r.take_request_line();
    if (strlen(r.line) > 999) abort();
    if (ok && r.version == HTTP_1_0) ok = r.take_headers();
    reader_finish(&r.reader);
    if (ok) {
        char* uri = r.uri;
        // Dispatch answers another method 501 without looking at its target, which may be "*".
        bool asterisk = r.method == UNKNOWN && uri && strcmp(uri, "*") == 0;
        if (!asterisk && (!uri || uri[0] != '/')) abort();
        if (!asterisk && collapse_dot_segments(uri)) {
            if (uri[0] != '/') abort();
            if (strstr(uri, "/../") || (strlen(uri) >= 3 && strcmp(uri + strlen(uri) - 3, "/..") == 0)) abort();
        }
        for (PairNode* node = r.headers; node; node = node->next)
            if (strchr(node->key, ':') || node->value[0] == '\0' || node->value[0] == ' ') abort();
    }
    // Exactly the bytes handed out were consumed: the rest is still in the socket, unchanged.
    std::string rest;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[1], buffer, sizeof buffer)) > 0;) rest.append(buffer, static_cast<size_t>(n));
    if (r.reader.head_bytes > size || rest != bytes.substr(size - rest.size())) abort();
    if (!r.reader.too_large && rest.size() != size - r.reader.head_bytes) abort();
    ::close(ends[0]);
    ::close(ends[1]);
    return 0;
}
