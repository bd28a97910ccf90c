// Whatever a CGI script writes, the relay must answer in a defined way: either it relays a status
// line of its own with the script's headers and then exactly the body it counted, or it relays
// nothing and leaves the answer to the error response. The script here is cat of the input.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/child_process.h"
#include "server/cgi_gateway.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string output = [] {
        std::string folder = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        return folder + "/ambrelle-cgi-fuzz-" + std::to_string(getpid());
    }();
    std::ofstream(output, std::ios::binary).write(reinterpret_cast<const char*>(data), std::streamsize(size));

    ServerConfig config{};
    config.CGITimeoutValue = 5;
    const char* argv[] = {"/bin/cat", output.c_str(), nullptr};
    const char* envp[] = {nullptr};
    ChildProcess child{};
    if (!child_process_start(argv, envp, "/", &child)) return 0;

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) abort();
    std::string received;
    std::thread reader([&] {
        char chunk[65536];
        for (ssize_t n; (n = read(pair[1], chunk, sizeof chunk)) > 0;) received.append(chunk, size_t(n));
    });
    RequestArena arena = nullptr;
    CgiResult result = relay_cgi_output(config, &arena, &child, pair[0], GET, 0);
    child_process_close(&child);
    close(pair[0]);
    reader.join();
    close(pair[1]);

    if (!result.header_block_relayed) {
        if (!received.empty() || result.status == 200) abort();
    } else {
        if (received.rfind("HTTP/1.0 200 ", 0) != 0 && received.rfind("HTTP/1.0 302 ", 0) != 0) abort();
        size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos || received.size() - end - 4 != result.body_bytes) abort();
        if (received.find("\r\nServer: Ambrelle/1.05\r\n") > end) abort();
    }
    if (result.status == 200 && !result.content_type) abort();
    arena_destroy(arena);
    return 0;
}
