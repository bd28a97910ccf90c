// CGI requests through the gateway for a tiny /bin/sh script, 16 requests in flight at once: each
// thread plays a worker serving one connection after another (a socket pair as the client).
// items_per_second is CGI requests per second; start-up of the script dominates.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "server/cgi_gateway.h"

namespace {

struct TinyScriptFolder {
    ServerConfig config{};
    CgiTarget target{};
    std::string path;
    TinyScriptFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "cgi-bench-XXXXXX").string();
        path = mkdtemp(pattern.data());
        std::ofstream(path + "/tiny.sh") << "#!/bin/sh\nprintf 'Content-Type: text/plain\\n\\nok'\n";
        chmod((path + "/tiny.sh").c_str(), 0755);
        config.AllowCGI = 1;
        config.CGITimeoutValue = 30;
        config.WSPort = 80;
        std::snprintf(config.CGIBin, sizeof config.CGIBin, "%s/", path.c_str());
        std::snprintf(config.CGIBinSubFolder, sizeof config.CGIBinSubFolder, "/cgi-bin/");
        map_cgi_path(config, "/cgi-bin/tiny.sh", &target);
    }
    ~TinyScriptFolder() { std::filesystem::remove_all(path); }
};

TinyScriptFolder& folder() {
    static TinyScriptFolder instance;
    return instance;
}

void BM_CgiTinyScript(benchmark::State& state) {
    TinyScriptFolder& f = folder();
    for (auto _ : state) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            state.SkipWithError("socketpair failed");
            return;
        }
        RequestArena arena = nullptr;
        CgiResult r = run_cgi_request(f.config, &arena, ends[0], GET, HTTP_1_0, "/cgi-bin/tiny.sh", nullptr,
                                      nullptr, f.target, "");
        arena_destroy(arena);
        close(ends[0]);
        char answer[4096];
        while (read(ends[1], answer, sizeof answer) > 0) {
        }
        close(ends[1]);
        if (r.status != 200) {
            state.SkipWithError("script failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CgiTinyScript)->Threads(16)->UseRealTime()->MinTime(2.0);

}  // namespace
