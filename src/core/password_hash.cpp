#include "core/password_hash.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>

// Bits are numbered as in the DES standard: bit 1 is the most significant bit of a word of
// `width` bits. Every table below is built at compile time and only read afterwards, so any
// number of workers share them without locks.

static constexpr unsigned char permuted_choice_1[56] = {
    57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
    35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
    46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

static constexpr unsigned char permuted_choice_2[48] = {
    14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
    26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
    51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

static constexpr unsigned char rotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

static constexpr unsigned char final_permutation[64] = {
    40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31, 38, 6, 46, 14, 54, 22,
    62, 30, 37, 5, 45, 13, 53, 21, 61, 29, 36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43,
    11, 51, 19, 59, 27, 34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};

static constexpr unsigned char permutation_p[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23,
                                                    26, 5, 18, 31, 10, 2,  8,  24, 14, 32, 27,
                                                    3,  9, 19, 13, 30, 6,  22, 11, 4,  25};

static constexpr unsigned char s_boxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8,  3,  10, 6,  12, 5,  9,  0, 7,  0, 15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5,  3,  8,  4,  1,  14, 8,  13, 6, 2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2,  4,  9,  1,  7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8,  14, 6,  11, 3,  4,  9,  7, 2,  13, 12, 0, 5,  10, 3,  13, 4,  7,  15, 2,
     8,  14, 12, 0,  1,  10, 6,  9,  11, 5, 0,  14, 7,  11, 10, 4, 13, 1,  5,  8,  12, 6,
     9,  3,  2,  15, 13, 8,  10, 1,  3,  15, 4,  2,  11, 6,  7,  12, 0,  5,  14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7,  11, 4,  2,  8,  13, 7, 0,  9,  3,  4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6,  4,  9,  8,  15, 3,  0, 11, 1,  2,  12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7,  4,  15, 14, 3,  11, 5,  2,  12},
    {7,  13, 14, 3, 0,  6,  9,  10, 1,  2, 8, 5,  11, 12, 4,  15, 13, 8,  11, 5,  6,  15,
     0,  3,  4,  7, 2,  12, 1,  10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1,  3,  14,
     5,  2,  8,  4, 3,  15, 0,  6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4,  1,  7,  10, 11, 6, 8,  5,  3,  15, 13, 0, 14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5,  0,  15, 10, 3,  9, 8,  6,  4,  2,  1,  11, 10, 13, 7, 8,  15, 9,  12, 5,
     6,  3,  0,  14, 11, 8,  12, 7, 1,  14, 2,  13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9, 2,  6,  8,  0,  13, 3,  4,  14, 7,  5,  11, 10, 15, 4,  2,  7,  12,
     9,  5,  6,  1,  13, 14, 0, 11, 3,  8,  9,  14, 15, 5,  2,  8,  12, 3,  7,  0,  4,  10,
     1,  13, 11, 6,  4,  3,  2, 12, 9,  5,  15, 10, 11, 14, 1,  7,  6,  0,  8,  13},
    {4,  11, 2,  14, 15, 0,  8, 13, 3,  12, 9,  7, 5,  10, 6,  1,  13, 0,  11, 7,  4,  9,
     1,  10, 14, 3,  5,  12, 2, 15, 8,  6,  1,  4, 11, 13, 12, 3,  7,  14, 10, 15, 6,  8,
     0,  5,  9,  2,  6,  11, 13, 8, 1,  4,  10, 7, 9,  5,  0,  15, 14, 2,  3,  12},
    {13, 2,  8,  4, 6,  15, 11, 1,  10, 9,  3, 14, 5,  0,  12, 7,  1,  15, 13, 8, 10, 3,
     7,  4,  12, 5, 6,  11, 0,  14, 9,  2,  7, 11, 4,  1,  9,  12, 14, 2,  0,  6, 10, 13,
     15, 3,  5,  8, 2,  1,  14, 7,  4,  10, 8, 13, 15, 12, 9,  0,  3,  5,  6,  11}};

// A bit permutation split into chunks of `chunk` input bits, each with a table of every output
// that chunk can contribute, so that applying it costs one lookup per chunk.
template <int in_width, int out_width, int chunk>
struct PermutationTable {
    static constexpr int chunks = (in_width + chunk - 1) / chunk;
    uint64_t part[chunks][1 << chunk];

    constexpr PermutationTable(const unsigned char* choice) : part{} {
        for (int c = 0; c < chunks; ++c) {
            for (int value = 0; value < (1 << chunk); ++value) {
                uint64_t out = 0;
                for (int i = 0; i < out_width; ++i) {
                    int source = choice[i] - 1;  // 0-based, from the top
                    int in_chunk = source / chunk;
                    int offset = chunk - 1 - source % chunk;
                    if (in_chunk == c && ((value >> offset) & 1)) out |= uint64_t{1} << (out_width - 1 - i);
                }
                part[c][value] = out;
            }
        }
    }

    uint64_t apply(uint64_t in) const {
        uint64_t out = 0;
        for (int c = 0; c < chunks; ++c) {
            int shift = in_width - (c + 1) * chunk;
            out |= part[c][(in >> shift) & ((1 << chunk) - 1)];
        }
        return out;
    }
};

static_assert(64 % 8 == 0 && 56 % 7 == 0);
static constexpr PermutationTable<64, 56, 8> pc1_table(permuted_choice_1);
static constexpr PermutationTable<56, 48, 7> pc2_table(permuted_choice_2);
static constexpr PermutationTable<64, 64, 8> fp_table(final_permutation);

// The S-boxes with the permutation P folded in: sp_boxes[k][six input bits] is the contribution
// of S-box k to the round function's 32-bit output.
struct SpBoxes {
    uint32_t box[8][64];
    constexpr SpBoxes() : box{} {
        for (int k = 0; k < 8; ++k) {
            for (int g = 0; g < 64; ++g) {
                int row = ((g >> 4) & 2) | (g & 1);
                int column = (g >> 1) & 15;
                uint32_t s_out = uint32_t{s_boxes[k][row * 16 + column]} << (28 - 4 * k);
                uint32_t out = 0;
                for (int i = 0; i < 32; ++i)
                    if ((s_out >> (32 - permutation_p[i])) & 1) out |= uint32_t{1} << (31 - i);
                box[k][g] = out;
            }
        }
    }
};
static constexpr SpBoxes sp_boxes;

unsigned salt_value(unsigned char byte) {
    int s = static_cast<signed char>(byte);
    if (s > 90) s -= 6;
    if (s > 57) s -= 7;
    s -= 46;
    return static_cast<unsigned>(s) & 63;
}

static char hash_character(unsigned v) {
    unsigned c = v + 46;
    if (c > 57) c += 7;
    if (c > 90) c += 6;
    return static_cast<char>(c);
}

static void schedule_keys(const char* password, CryptWork* work) {
    uint64_t key = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(password);
    // Seven bits of each of the first eight characters; the eighth bit of each key byte stays 0.
    for (int i = 0; i < 8 && p[i] != 0; ++i) key |= uint64_t{static_cast<unsigned>(p[i] & 0x7f) << 1} << (56 - 8 * i);
    uint64_t cd = pc1_table.apply(key);
    work->c = static_cast<uint32_t>(cd >> 28) & 0x0fffffff;
    work->d = static_cast<uint32_t>(cd) & 0x0fffffff;
    for (int round = 0; round < 16; ++round) {
        int n = rotations[round];
        work->c = ((work->c << n) | (work->c >> (28 - n))) & 0x0fffffff;
        work->d = ((work->d << n) | (work->d >> (28 - n))) & 0x0fffffff;
        work->round_keys[round] = pc2_table.apply((uint64_t{work->c} << 28) | work->d);
    }
}

// E expansion: group k takes bits 4k to 4k + 5 of R, counted from bit 32 (which precedes bit 1).
static inline uint64_t expand(uint32_t r) {
    uint64_t s = (uint64_t{r & 1} << 33) | (uint64_t{r} << 1) | (r >> 31);
    uint64_t e = 0;
    for (int k = 0; k < 8; ++k) e |= ((s >> (28 - 4 * k)) & 63) << (42 - 6 * k);
    return e;
}

static void encrypt_25_times(CryptWork* work) {
    // The initial permutation of the all-zero block is zero, and each encryption's final
    // permutation is undone by the next one's initial permutation, so only the last one is applied.
    uint32_t l = 0, r = 0;
    const uint64_t swap = work->salt_swap;
    for (int pass = 0; pass < 25; ++pass) {
        for (int round = 0; round < 16; ++round) {
            uint64_t e = expand(r);
            uint64_t t = ((e >> 24) ^ e) & swap;
            e ^= t | (t << 24);
            e ^= work->round_keys[round];
            uint32_t f = sp_boxes.box[0][(e >> 42) & 63] | sp_boxes.box[1][(e >> 36) & 63] |
                         sp_boxes.box[2][(e >> 30) & 63] | sp_boxes.box[3][(e >> 24) & 63] |
                         sp_boxes.box[4][(e >> 18) & 63] | sp_boxes.box[5][(e >> 12) & 63] |
                         sp_boxes.box[6][(e >> 6) & 63] | sp_boxes.box[7][e & 63];
            uint32_t next_r = l ^ f;
            l = r;
            r = next_r;
        }
        uint32_t t = l;
        l = r;
        r = t;
    }
    work->l = l;
    work->r = r;
    work->block = fp_table.apply((uint64_t{l} << 32) | r);
}

const char* des_crypt(const char* password, const unsigned char* salt, CryptWork* work) {
    schedule_keys(password, work);
    work->salt_swap = 0;
    for (int i = 0; i < 2; ++i) {
        work->result[i] = static_cast<char>(salt[i]);
        unsigned value = salt_value(salt[i]);
        for (int j = 0; j < 6; ++j)
            if ((value >> j) & 1) work->salt_swap |= uint64_t{1} << (23 - (6 * i + j));
    }
    encrypt_25_times(work);
    // 66 bits: the block and two zero bits, as eleven six-bit groups from the top.
    for (int g = 0; g < 10; ++g) work->result[2 + g] = hash_character((work->block >> (58 - 6 * g)) & 63);
    work->result[12] = hash_character((work->block & 15) << 2);
    work->result[13] = 0;
    if (work->result[1] == 0) work->result[1] = work->result[0];
    return work->result;
}

// The salt comes from the classic linear congruential generator (state * 214013 + 2531011,
// bits 16 to 30). Seeding it from whole seconds alone would give every hash made in the same
// second the same salt, so the seed mixes the clock's nanoseconds with a per-process counter.
// The generator's state is local to the call: concurrent callers share nothing but the counter.
static std::atomic<uint32_t> salt_counter{0};

void hash_password(const char* password, char* out) {
    if (password[0] == 0) {
        out[0] = 0;
        return;
    }
    uint64_t ns = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    uint32_t state = static_cast<uint32_t>(ns) ^ static_cast<uint32_t>(ns >> 32) ^
                     (salt_counter.fetch_add(1, std::memory_order_relaxed) * 0x9e3779b9u);
    auto draw = [&state]() {
        state = state * 214013u + 2531011u;
        return (state >> 16) & 0x7fff;
    };
    unsigned r1 = draw();
    unsigned r2 = draw();
    unsigned char salt[2] = {static_cast<unsigned char>(r1 % 200 + 32), static_cast<unsigned char>(r2 % 200 + 32)};
    CryptWork work;
    std::memcpy(out, des_crypt(password, salt, &work), 14);
}

int verify_password(const char* password, const char* stored) {
    if (password[0] == 0 || stored[0] == 0) return 0;
    CryptWork work;
    const char* computed = des_crypt(password, reinterpret_cast<const unsigned char*>(stored), &work);
    // The length of a stored hash is no secret; its characters are compared without an early exit.
    size_t n = std::strlen(stored);
    if (n != 13) return 0;
    unsigned difference = 0;
    for (size_t i = 0; i < 13; ++i)
        difference |= static_cast<unsigned char>(computed[i]) ^ static_cast<unsigned char>(stored[i]);
    return difference == 0 ? 1 : 0;
}
