// Password verification: one key schedule and 25 DES encryptions, run at most once per request
// that carries Basic credentials. items/s is verifications per second on the one benchmark thread.
#include <benchmark/benchmark.h>

#include "core/server_config.h"
#include "server/access_control.h"
#include "core/password_hash.h"

namespace {

void verify_right_password(benchmark::State& state) {
    char stored[14];
    hash_password("correct horse", stored);
    for (auto _ : state) benchmark::DoNotOptimize(verify_password("correct horse", stored));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(verify_right_password);

void verify_wrong_password(benchmark::State& state) {
    char stored[14];
    hash_password("correct horse", stored);
    for (auto _ : state) benchmark::DoNotOptimize(verify_password("battery staple", stored));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(verify_wrong_password);

}  // namespace

namespace {

// A refused login for a user that exists against one for a name nobody has: both hash once, so
// their times match and a client cannot tell the user names by timing. Each reports the median (and
// mean) of 2000 single tries, as a client measuring from outside would take them.
ServerConfig& config_with_users() {
    static ServerConfig config{};
    static RequestArena arena = nullptr;
    if (!config.Users) {
        char stored[14];
        for (const char* name : {"anna", "bert", "carla"}) {
            hash_password("correct horse", stored);
            pair_list_add(&arena, &config.Users, name, stored);
        }
    }
    return config;
}

void refuse_known_user(benchmark::State& state) {
    const ServerConfig& config = config_with_users();
    for (auto _ : state) benchmark::DoNotOptimize(check_user_password(config, "bert", "battery staple"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(refuse_known_user)->Iterations(1)->Repetitions(2000)->ReportAggregatesOnly(true);

void refuse_unknown_user(benchmark::State& state) {
    const ServerConfig& config = config_with_users();
    for (auto _ : state) benchmark::DoNotOptimize(check_user_password(config, "mallory", "battery staple"));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(refuse_unknown_user)->Iterations(1)->Repetitions(2000)->ReportAggregatesOnly(true);

}  // namespace
