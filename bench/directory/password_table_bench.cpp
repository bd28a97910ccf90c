// What the member password scheme costs: making an account's tag table (once per account and per
// password change), checking one link, and the challenge answer's yescrypt hash.
#include <benchmark/benchmark.h>

#include "directory/member_password.h"
#include "core/password_hash.h"

// Starts the member crypto before anything else uses it and returns a fixed key with bytes 0, 1, 2
// and so on, so that runs are comparable.
static ServiceKey bench_key() {
    start_member_crypto();
    ServiceKey key{};
    for (size_t i = 0; i < service_key_bytes; ++i) key.bytes[i] = static_cast<unsigned char>(i);
    return key;
}

static void BM_BuildPasswordTable(benchmark::State& state) {
    ServiceKey key = bench_key();
    std::string salt = new_account_salt();
    for (auto _ : state) benchmark::DoNotOptimize(build_password_table(key, salt, "secret12"));
}
BENCHMARK(BM_BuildPasswordTable)->Unit(benchmark::kMillisecond);

// Times only tag_matches: the table, the hash and the stored tag are all made before the loop.
static void BM_CheckLinkHash(benchmark::State& state) {
    ServiceKey key = bench_key();
    std::string salt = new_account_salt();
    std::string table = build_password_table(key, salt, "secret12");
    // The elements are unsigned because 200 does not fit a signed char.
    unsigned char s[2] = {200, '"'};
    CryptWork work;
    std::string hash = des_crypt("secret12", s, &work);
    // Tags lie back to back in the table, password_tag_bytes each, in order of salt index, so the
    // tag for index 3 starts at 3 * password_tag_bytes. The hash itself supplies the index.
    std::string tag = table.substr(static_cast<size_t>(hash_salt_index(hash)) * password_tag_bytes, password_tag_bytes);
    for (auto _ : state) benchmark::DoNotOptimize(tag_matches(key, salt, hash, tag));
}
BENCHMARK(BM_CheckLinkHash);

static void BM_DesCrypt(benchmark::State& state) {
    unsigned char s[2] = {'a', 'b'};
    CryptWork work;
    for (auto _ : state) benchmark::DoNotOptimize(des_crypt("secret12", s, &work));
}
BENCHMARK(BM_DesCrypt);

static void BM_ChallengeAnswerHash(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(hash_challenge_answer("Rex the dog"));
}
BENCHMARK(BM_ChallengeAnswerHash)->Unit(benchmark::kMillisecond);
