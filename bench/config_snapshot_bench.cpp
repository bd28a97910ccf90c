// What the settings snapshots cost: a worker takes current_config() once per request, and the
// user-interface thread pays for a deep copy at every publish_config().
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "core/http_dates.h"
#include "core/server_config.h"

namespace {

// A record the size of a real one: a MIME table of 120 entries and a few of every other list.
void fill_config() {
    static bool filled = false;
    if (filled) return;
    filled = true;
    char key[32], value[64];
    for (int i = 0; i < 120; ++i) {
        std::snprintf(key, sizeof key, "ext%d", i);
        std::snprintf(value, sizeof value, "application/x-type-%d", i);
        pair_list_add(&config_arena, &server_config.MimeTypes, key, value);
    }
    for (int i = 0; i < 10; ++i) {
        std::snprintf(key, sizeof key, "/folder%d/", i);
        std::snprintf(value, sizeof value, "/srv/folder%d/", i);
        pair_list_add(&config_arena, &server_config.VirtualFolders, key, value);
        std::snprintf(key, sizeof key, "user%d", i);
        pair_list_add(&config_arena, &server_config.Users, key, "abcdefghijklm");
    }
    std::snprintf(server_config.DocRoot, sizeof server_config.DocRoot, "/srv/www/");
    publish_config();
}

void BM_PublishConfig(benchmark::State& state) {
    fill_config();
    for (auto _ : state) publish_config();
}
BENCHMARK(BM_PublishConfig);

// Per request: take the snapshot and read a text, from 1 to 8 workers at once.
void BM_CurrentConfig(benchmark::State& state) {
    if (state.thread_index() == 0) fill_config();
    size_t total = 0;
    for (auto _ : state) {
        std::shared_ptr<const ServerConfig> config = current_config();
        total += config->DocRoot[0];
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CurrentConfig)->ThreadRange(1, 8)->UseRealTime();

void BM_ParseHttpDate(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"));
}
BENCHMARK(BM_ParseHttpDate);

void BM_FormatHttpDate(benchmark::State& state) {
    char buffer[30];
    int64_t t = 784111777;
    for (auto _ : state) benchmark::DoNotOptimize(format_http_date(buffer, ++t));
}
BENCHMARK(BM_FormatHttpDate);

}  // namespace
