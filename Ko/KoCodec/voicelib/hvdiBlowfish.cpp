// Blowfish and its CFB-64 mode for the voice library's packet encryption.
#include "hvdiBlowfish.h"

#include "KoAlloc.h"
#include "KoMD5.h"

#include <cstring>

namespace {
#include "hvdiBlowfishTables.inc"

// Derives a key schedule from a pass phrase and runs buffers through a byte-wise feedback mode in
// place. hvdiNewEncryptionKey hashes the phrase with MD5 and BlowfishSetKey expands the 16-byte
// digest into the P and S tables. hvdiCryptBlock then hands the data to BlowfishCfb64, which uses
// the block cipher only to produce key stream. After setup the schedule is only read, so one key
// can serve any number of buffers.
uint32_t F(const hvdiEncryptionKey* k, uint32_t x) {
    return ((k->S[0][x >> 24] + k->S[1][(x >> 16) & 0xFF]) ^ k->S[2][(x >> 8) & 0xFF]) +
           k->S[3][x & 0xFF];
}

uint32_t Load32(const uint8_t* b) {
    return (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
}

void Store32(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}
} // namespace

extern "C" void BlowfishEncryptBlock(uint32_t block[2], const hvdiEncryptionKey* k, bool encrypt) {
    uint32_t l = block[0], r = block[1];
    for (int i = 0; i < 16; ++i) {
        // Decryption is the same network with P taken backwards: the rounds use P[17] down to
        // P[2], and P[1] and P[0] finish the block.
        l ^= k->P[encrypt ? i : 17 - i];
        r ^= F(k, l);
        uint32_t t = l;
        l = r;
        r = t;
    }
    // Undoes the swap of the last round; without it the two final P words would go to the wrong
    // halves.
    uint32_t t = l;
    l = r;
    r = t;
    r ^= k->P[encrypt ? 16 : 1];
    l ^= k->P[encrypt ? 17 : 0];
    block[0] = l;
    block[1] = r;
}

extern "C" void BlowfishSetKey(hvdiEncryptionKey* k, int length, const uint8_t* keyBytes) {
    std::memcpy(k->P, kBlowfishInitP, sizeof k->P);
    std::memcpy(k->S, kBlowfishInitS, sizeof k->S);
    if (length > 72) length = 72;
    if (length > 0 && keyBytes != nullptr) {
        int j = 0;
        // The key bytes repeat until all 18 words are covered: a 16-byte digest fills four words
        // and then starts again, while 72 bytes fit exactly once.
        for (uint32_t& p : k->P) {
            uint32_t word = 0;
            for (int b = 0; b < 4; ++b) {
                word = (word << 8) | keyBytes[j];
                j = (j + 1) % length;
            }
            p ^= word;
        }
    }
    // The block is carried on through P and then the S boxes, and each encryption already uses the
    // entries replaced so far, so neither the order nor the running block may change.
    uint32_t block[2] = {0, 0};
    for (int i = 0; i < 18; i += 2) {
        BlowfishEncryptBlock(block, k, true);
        k->P[i] = block[0];
        k->P[i + 1] = block[1];
    }
    for (auto& box : k->S) {
        for (int i = 0; i < 256; i += 2) {
            BlowfishEncryptBlock(block, k, true);
            box[i] = block[0];
            box[i + 1] = block[1];
        }
    }
}

extern "C" void BlowfishCfb64(const uint8_t* in, uint8_t* out, int length,
                              const hvdiEncryptionKey* k, uint8_t iv[8], int* position,
                              bool encrypt) {
    int n = *position & 7;
    for (int i = 0; i < length; ++i) {
        // The register is encrypted only when a new key stream byte is needed; by then its eight
        // bytes have all been replaced by ciphertext.
        if (n == 0) {
            uint32_t block[2] = {Load32(iv), Load32(iv + 4)};
            BlowfishEncryptBlock(block, k, true);
            Store32(iv, block[0]);
            Store32(iv + 4, block[1]);
        }
        uint8_t c;
        if (encrypt) {
            c = static_cast<uint8_t>(in[i] ^ iv[n]);
            out[i] = c;
        } else {
            // The ciphertext byte is kept before out[i] is written, since with in == out it would
            // be lost and the feedback needs it.
            c = in[i];
            out[i] = static_cast<uint8_t>(c ^ iv[n]);
        }
        iv[n] = c;
        n = (n + 1) & 7;
    }
    *position = n;
}

extern "C" void hvdiCryptBlock(uint8_t* data, int length, const hvdiEncryptionKey* key,
                               bool encrypt) {
    if (data == nullptr || key == nullptr || length <= 0) return;
    uint8_t iv[8] = {};
    int position = 0;
    BlowfishCfb64(data, data, length, key, iv, &position, encrypt);
}

extern "C" void hvdiDeleteEncryptionKey(hvdiEncryptionKey* key) {
    KoFree(&key);
}

// Returns null for a null phrase or a failed allocation. The caller owns the key and releases it
// with hvdiDeleteEncryptionKey.
extern "C" hvdiEncryptionKey* hvdiNewEncryptionKey(const char* passPhrase) {
    if (passPhrase == nullptr) return nullptr;
    auto* key = static_cast<hvdiEncryptionKey*>(KoAlloc(sizeof(hvdiEncryptionKey)));
    if (key == nullptr) return nullptr;
    KoMD5Context md5;
    KoMD5Init(&md5);
    KoMD5Update(&md5, passPhrase, std::strlen(passPhrase));
    uint8_t digest[16];
    KoMD5Final(digest, &md5);
    BlowfishSetKey(key, sizeof digest, digest);
    return key;
}
