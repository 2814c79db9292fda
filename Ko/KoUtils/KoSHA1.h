// The SHA-1 message digest (FIPS 180-1) as a C-style core with the context layout and result
// codes of RFC 3174, CKoSHA1, the digest as a byte stream, and HMAC-SHA1 (RFC 2104).
#pragma once
#include "KoTypes.h"

#include <cstddef>
#include <cstdint>

// Result codes of the core functions.
constexpr int KO_SHA1_SUCCESS = 0;
constexpr int KO_SHA1_NULL = 1;        // null argument, or the message bit length overflowed
constexpr int KO_SHA1_STATE_ERROR = 3; // input offered after the result was taken

struct KoSHA1Context {
    uint32_t hash[5] = {};     // intermediate hash H0-H4
    uint32_t lengthLow = 0;    // message length [bits]
    uint32_t lengthHigh = 0;
    uint32_t blockIndex = 0;   // bytes in block [0, 63]
    uint8_t block[64] = {};
    uint32_t computed = 0;     // non-zero once the result was taken
    uint32_t corrupted = 0;    // 0 or the code that made the context unusable
};

int KoSHA1Reset(KoSHA1Context* context);
// A length of 0 succeeds at once; else null arguments give KO_SHA1_NULL.
int KoSHA1Input(KoSHA1Context* context, const void* data, size_t length);
// Pads on the first call, then writes H0-H4 big-endian; later calls only rewrite the digest.
int KoSHA1Result(KoSHA1Context* context, uint8_t digest[20]);

// HMAC-SHA1 (RFC 2104, 64-byte block): the 20-byte keyed digest of text under key. A null
// digest does nothing; a null text or key gives 20 zero bytes.
void KoSHA1HMAC(const void* text, size_t textLength, const void* key, size_t keyLength,
                uint8_t digest[20]);
