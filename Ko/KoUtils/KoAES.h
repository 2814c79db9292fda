// AES (FIPS 197) with 128-, 192- and 256-bit keys: the block core over expanded round keys,
// and CKoAES, a stream filter that enciphers what is written into it or deciphers what it reads.
#pragma once
#include "KoTypes.h"

#include <cstdint>

// Both round-key sets of one key; rounds is 0 until a key was set.
struct KoAESRoundKeys {
    uint32_t rounds = 0;        // 10, 12 or 14
    uint32_t encrypt[64] = {};  // FIPS 197 key expansion, 4 * (rounds + 1) words used
    uint32_t decrypt[64] = {};  // the same in reverse order, prepared for the equivalent
                                // inverse cipher
};

// Expands a key of keyBits (128, 192 or 256) bits; any other size fails and leaves keys unset.
bool KoAESSetKey(const uint8_t* key, uint32_t keyBits, KoAESRoundKeys* keys);
// The cipher and the inverse cipher on one 16-byte block in place. Keys must be set.
void KoAESEncryptBlock(const KoAESRoundKeys& keys, uint8_t block[16]);
void KoAESDecryptBlock(const KoAESRoundKeys& keys, uint8_t block[16]);
