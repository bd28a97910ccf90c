// Password verification: one key schedule and 25 DES encryptions, run at most once per request
// that carries Basic credentials. items/s is verifications per second on the one benchmark thread.
#include <benchmark/benchmark.h>

#include "server/password_hash.h"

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
