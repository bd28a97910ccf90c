// The hot path of one static request, piece by piece: reading a browser's request head, mapping
// the path onto the disk with its status query, the response head, and the access-log line.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "core/http_dates.h"
#include "core/server_config.h"
#include "platform/file_io.h"
#include "server/access_log.h"
#include "server/url_paths.h"
#include "server/request_reader.h"
#include "server/response_writer.h"

namespace {

// What a current browser sends for a page.
const std::string browser_request =
    "GET /docs/index.html?lang=en HTTP/1.1\r\n"
    "Host: localhost:8080\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0\r\n"
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,*/*;q=0.8\r\n"
    "Accept-Language: en-GB,en;q=0.5\r\n"
    "Accept-Encoding: gzip, deflate, br\r\n"
    "Referer: http://localhost:8080/\r\n"
    "Connection: keep-alive\r\n"
    "Upgrade-Insecure-Requests: 1\r\n"
    "If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"
    "\r\n";

// One thread plays both sides: it writes the whole request into one end of the pair, then parses
// it from the other. Each iteration starts with a new arena and reader, so their set-up and
// release are part of the measured time.
void BM_read_browser_request(benchmark::State& state) {
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    char line[1000];
    for (auto _ : state) {
        // Writing first, on the same thread, works because the few hundred bytes fit in the
        // socket's buffer. A much longer request could block here with nobody reading.
        if (write(pair[0], browser_request.data(), browser_request.size()) < 0) abort();
        RequestArena arena = nullptr;
        SocketReader reader;
        reader_start(&reader, pair[1], 30);
        HttpMethod method;
        HttpVersion version;
        char *uri, *query;
        PairList headers = nullptr;
        // The request line must be read before the headers, since both calls advance the same
        // reader. A parse failure aborts, so that a quick failure is never counted as a fast
        // request.
        if (!read_request_line(&arena, &reader, line, &method, &uri, &query, &version) ||
            !read_headers(&arena, &reader, &headers))
            abort();
        reader_finish(&reader);
        // Must come before arena_destroy, because the header list lives in the arena.
        benchmark::DoNotOptimize(headers);
        arena_destroy(arena);
    }
    close(pair[0]);
    close(pair[1]);
}
BENCHMARK(BM_read_browser_request);

// A small document root on disk with one real page, and a configuration that points to it. Neither
// virtual folder is a prefix of the path being measured, so that path has to resolve under
// DocRoot.
struct Site {
    std::string root;
    ServerConfig config{};
    RequestArena arena = nullptr;
    Site() {
        // The process id keeps the folders of simultaneous runs apart.
        root = (std::filesystem::temp_directory_path() / ("ambrelle-bench-site-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(root + "/docs");
        std::ofstream(root + "/docs/index.html") << "<html></html>";
        std::snprintf(config.DocRoot, sizeof config.DocRoot, "%s/", root.c_str());
        pair_list_add(&arena, &config.VirtualFolders, "/cdrom/", "/media/cdrom/");
        pair_list_add(&arena, &config.VirtualFolders, "/music/", "/home/music/");
        // pair_list_add puts each entry in front, so the finished list runs from js back to htm,
        // and html is the seventh of eight entries.
        for (const char* type : {"htm", "html", "txt", "gif", "jpg", "png", "css", "js"})
            pair_list_add(&arena, &config.MimeTypes, type, "text/html");
    }
    ~Site() { std::filesystem::remove_all(root); }
};

// Collapsing, virtual-folder lookup, document-root mapping, the status query and the MIME type.
void BM_map_and_status_of_path(benchmark::State& state) {
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count. The folder is built once and removed at exit.
    static Site site;
    char uri[260];
    char path[260];
    for (auto _ : state) {
        // The text is written afresh in each iteration because collapse_dot_segments works in this
        // buffer. It should leave /docs/index.html, the page that Site created.
        std::snprintf(uri, sizeof uri, "/docs/../docs/index.html");
        // Segments are collapsed before mapping, so the mapping sees the final path. Any result
        // but 200 aborts, as path would then not name the page.
        if (!collapse_dot_segments(uri) || map_uri_to_path(site.config, uri, path) != 200) abort();
        FileStatus status;
        if (!file_status(path, &status)) abort();
        benchmark::DoNotOptimize(mime_type_for(site.config, path));
    }
}
BENCHMARK(BM_map_and_status_of_path);

// Status line and header block of a file answer, into a socket that a thread drains.
void BM_response_head(benchmark::State& state) {
    // The thread keeps emptying the other end, so the sender does not stall on a full socket
    // buffer.
    int pair[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, pair);
    std::thread drain([fd = pair[1]] {
        char buffer[65536];
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    });
    // The date is formatted once, outside the loop, so its cost is not part of the head's time.
    char date[32];
    format_http_date(date, 784111777);
    for (auto _ : state) {
        // Building the list belongs to the measured work. Since entries go in front, the list
        // order is Last-Modified, Content-Length, Content-Type.
        RequestArena arena = nullptr;
        PairList headers = nullptr;
        pair_list_add(&arena, &headers, "Content-Type", "text/html");
        pair_list_add(&arena, &headers, "Content-Length", "1534");
        pair_list_add(&arena, &headers, "Last-Modified", date);
        if (send_response_head(pair[0], 200, headers) <= 0) abort();
        arena_destroy(arena);
    }
    // Close the sending end first: the drain thread then reads end of file and can be joined. Only
    // after that is its descriptor closed.
    close(pair[0]);
    drain.join();
    close(pair[1]);
}
BENCHMARK(BM_response_head);

// Times the formatting alone: the record is filled once, and each iteration formats it into the
// same buffer.
void BM_access_log_line(benchmark::State& state) {
    RequestRecord record{};
    record.peer_address = 0x0100007f;
    record.remote_host = "127.0.0.1";
    record.request_line = "GET /docs/index.html?lang=en HTTP/1.1";
    record.uri = "/docs/index.html";
    record.status = 200;
    record.bytes_sent = 1534;
    record.content_type = "text/html";
    record.user = "bob";
    record.user_agent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
    record.referer = "http://localhost:8080/";
    char line[16384];
    for (auto _ : state) benchmark::DoNotOptimize(format_log_line(&record, true, true, line, sizeof line));
}
BENCHMARK(BM_access_log_line);

}  // namespace
