// The crypt(3) DES password hash that user and member passwords are kept as.
//
// A hash text is 13 bytes and a terminator: two salt bytes, then eleven characters of the
// alphabet "./0-9A-Za-z". The empty text is the hash of the empty password. The salt bytes are
// carried unchanged; hash_password draws them from 32 to 231, most of them outside the usual
// salt alphabet, and each byte maps to six salt bits by the signed-byte rule of des_crypt.
#pragma once

#include <cstdint>

// Scratch state of one computation, packed into words. The caller owns it (on its own stack) for
// the length of one call, so any number of threads hash and verify at once.
struct CryptWork {
    uint64_t round_keys[16];  // 48-bit round keys, bit 1 of the key in bit 47
    uint32_t c, d;            // key halves, 28 bits each, bit 1 in bit 27
    uint32_t l, r;            // data halves, bit 1 in bit 31
    uint64_t salt_swap;       // expansion entries k (0..11) to exchange with k + 24, as bits 23 - k
    uint64_t block;           // the 64 DES bits, bit 1 in bit 63
    char result[14];          // two salt bytes, eleven hash characters, NUL
};

// Hash of `password` (only its first eight characters count, bit 7 of each ignored) under the two
// salt bytes at `salt` (the second may be NUL). Returns work->result.
const char* des_crypt(const char* password, const unsigned char* salt, CryptWork* work);
// Writes the hash of `password` under a freshly drawn salt into out (at least 14 bytes), or the
// empty text for an empty password.
void hash_password(const char* password, char* out);
// 1 when `password` is not empty and its hash under the salt of `stored` equals `stored` exactly
// (compared in constant time); else 0.
int verify_password(const char* password, const char* stored);

// Six-bit salt value of one salt byte (exposed for tests of the mapping).
unsigned salt_value(unsigned char byte);
