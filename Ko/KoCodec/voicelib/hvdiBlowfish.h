// Blowfish (64-bit block, 16 rounds) in 64-bit cipher feedback mode, keyed with the MD5 of a
// pass phrase: the voice library's packet encryption.
//
// This is obfuscation, not security: every block starts from the same zero IV, so equal
// payloads encrypt alike and the key stream repeats. The format is kept because packets
// and stored frames depend on it; it must not be relied on to protect a call.
#pragma once
#include "hvdi.h"

#include <cstdint>

extern "C" {

struct hvdiEncryptionKey {
    uint32_t P[18];
    uint32_t S[4][256];
};

// The published key schedule; keys longer than 72 bytes are cut to 72.
void BlowfishSetKey(hvdiEncryptionKey* schedule, int length, const uint8_t* keyBytes);
// One block in place: block[0] is the left half (first 4 bytes, most significant first).
void BlowfishEncryptBlock(uint32_t block[2], const hvdiEncryptionKey* schedule, bool encrypt);
// CFB-64 over length bytes; in and out may be the same buffer. iv and *position carry the
// feedback state between calls.
void BlowfishCfb64(const uint8_t* in, uint8_t* out, int length, const hvdiEncryptionKey* schedule,
                   uint8_t iv[8], int* position, bool encrypt);

// The voice library's use: a fresh zero IV per block, in place.
void hvdiCryptBlock(uint8_t* data, int length, const hvdiEncryptionKey* key, bool encrypt);
}
