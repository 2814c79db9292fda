// The SHA-1 compression function, padding and length bookkeeping (FIPS 180-1, RFC 3174).
#include "KoSHA1.h"

#include <cstring>

namespace {

// Computes SHA-1 over input that arrives in pieces of any size. KoSHA1Input counts the bits,
// completes a partly filled block, hashes whole blocks straight from the caller's memory and keeps
// the rest in the context. KoSHA1Result pads, hashes the last one or two blocks and writes out the
// hash words. Both rely on ProcessBlock, which folds 64 bytes into the five hash words. A context
// must pass through KoSHA1Reset before its first input; KoSHA1HMAC runs this sequence for its
// inner and its outer digest.
inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadBE(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

inline void StoreBE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t Ch(uint32_t b, uint32_t c, uint32_t d) {
    return (b & c) | (~b & d);
}
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) {
    return b ^ c ^ d;
}
inline uint32_t Maj(uint32_t b, uint32_t c, uint32_t d) {
    return (b & c) | (b & d) | (c & d);
}

// Five steps with the working variables renamed instead of moved: after them a-e are back in
// their places. w holds the 16-word window of the message schedule.
template <uint32_t (*F)(uint32_t, uint32_t, uint32_t), uint32_t K>
inline void FiveSteps(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e, uint32_t* w,
                      int t) {
    // Words must be asked for once each in rising order, because from 16 on each new word replaces
    // the one 16 steps older. Step 16 reads slots 13, 8, 2 and 0, then overwrites slot 0.
    auto word = [w](int i) {
        if (i < 16) return w[i];
        uint32_t v = Rotl(w[(i - 3) & 15] ^ w[(i - 8) & 15] ^ w[(i - 14) & 15] ^ w[i & 15], 1);
        w[i & 15] = v;
        return v;
    };
    // The sum lands in e, which the next step uses in the role of a, while the rotated b takes the
    // role of c. b may be rotated only after F has read it.
    e += Rotl(a, 5) + F(b, c, d) + K + word(t);
    b = Rotl(b, 30);
    d += Rotl(e, 5) + F(a, b, c) + K + word(t + 1);
    a = Rotl(a, 30);
    c += Rotl(d, 5) + F(e, a, b) + K + word(t + 2);
    e = Rotl(e, 30);
    b += Rotl(c, 5) + F(d, e, a) + K + word(t + 3);
    d = Rotl(d, 30);
    a += Rotl(b, 5) + F(c, d, e) + K + word(t + 4);
    c = Rotl(c, 30);
}

// Needs 64 readable bytes at block but no alignment, since LoadBE reads byte by byte.
void ProcessBlock(uint32_t hash[5], const uint8_t* block) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t)
        w[t] = LoadBE(block + 4 * t);
    uint32_t a = hash[0], b = hash[1], c = hash[2], d = hash[3], e = hash[4];
#pragma GCC unroll 4
    for (int t = 0; t < 20; t += 5)
        FiveSteps<Ch, 0x5A827999u>(a, b, c, d, e, w, t);
#pragma GCC unroll 4
    for (int t = 20; t < 40; t += 5)
        FiveSteps<Parity, 0x6ED9EBA1u>(a, b, c, d, e, w, t);
#pragma GCC unroll 4
    for (int t = 40; t < 60; t += 5)
        FiveSteps<Maj, 0x8F1BBCDCu>(a, b, c, d, e, w, t);
#pragma GCC unroll 4
    for (int t = 60; t < 80; t += 5)
        FiveSteps<Parity, 0xCA62C1D6u>(a, b, c, d, e, w, t);
    // Adding to the earlier hash, modulo 2^32, chains this block to those before it.
    hash[0] += a;
    hash[1] += b;
    hash[2] += c;
    hash[3] += d;
    hash[4] += e;
}

// Relies on blockIndex being at most 63, so the 0x80 byte has room. A 3-byte message gets 0x80 at
// byte 3, zeros in bytes 4 to 55 and the bit length 24 in the last eight.
void PadMessage(KoSHA1Context* context) {
    // 0x80, zeros to 56 mod 64 (an extra block when there is no room), 64-bit length MSB first.
    uint32_t i = context->blockIndex;
    context->block[i++] = 0x80;
    // With 55 bytes waiting, i is 56 and the length still fits. With 56, i is 57: seven zeros fill
    // this block and the length goes into a second one.
    if (i > 56) {
        std::memset(context->block + i, 0, 64 - i);
        ProcessBlock(context->hash, context->block);
        i = 0;
    }
    std::memset(context->block + i, 0, 56 - i);
    StoreBE(context->block + 56, context->lengthHigh);
    StoreBE(context->block + 60, context->lengthLow);
    ProcessBlock(context->hash, context->block);
    context->blockIndex = 0;
}

} // namespace

// Leaves block as it is: a blockIndex of 0 already marks its bytes as unused.
int KoSHA1Reset(KoSHA1Context* context) {
    if (context == nullptr) return KO_SHA1_NULL;
    context->lengthLow = 0;
    context->lengthHigh = 0;
    context->blockIndex = 0;
    context->hash[0] = 0x67452301u;
    context->hash[1] = 0xEFCDAB89u;
    context->hash[2] = 0x98BADCFEu;
    context->hash[3] = 0x10325476u;
    context->hash[4] = 0xC3D2E1F0u;
    context->computed = 0;
    context->corrupted = 0;
    return KO_SHA1_SUCCESS;
}

int KoSHA1Input(KoSHA1Context* context, const void* data, size_t length) {
    if (length == 0) return KO_SHA1_SUCCESS;
    if (context == nullptr || data == nullptr) return KO_SHA1_NULL;
    // Late input also marks the context, so a following KoSHA1Result fails too instead of
    // repeating the earlier digest.
    if (context->computed != 0) {
        context->corrupted = KO_SHA1_STATE_ERROR;
        return KO_SHA1_STATE_ERROR;
    }
    if (context->corrupted != 0) return int(context->corrupted);

    // The bit length is a 64-bit count; input that would carry out of it corrupts the context.
    uint64_t bits = uint64_t(context->lengthHigh) << 32 | context->lengthLow;
    // Testing before the shift keeps length << 3 from losing high bits. An empty context has room
    // for 2^61 - 1 bytes.
    uint64_t room = (~bits) >> 3; // whole bytes before the count wraps
    if (length > room) {
        context->corrupted = KO_SHA1_NULL;
        return KO_SHA1_NULL;
    }
    bits += uint64_t(length) << 3;
    context->lengthLow = uint32_t(bits);
    context->lengthHigh = uint32_t(bits >> 32);

    const auto* in = static_cast<const uint8_t*>(data);
    // With 60 bytes waiting and 100 arriving, 4 complete the block, 64 are hashed in place and 32
    // are kept.
    if (context->blockIndex != 0) {
        size_t take = 64 - context->blockIndex;
        if (take > length) take = length;
        std::memcpy(context->block + context->blockIndex, in, take);
        context->blockIndex += uint32_t(take);
        in += take;
        length -= take;
        // A block still short of 64 means take used up the whole input.
        if (context->blockIndex < 64) return KO_SHA1_SUCCESS;
        ProcessBlock(context->hash, context->block);
        context->blockIndex = 0;
    }
    for (; length >= 64; in += 64, length -= 64)
        ProcessBlock(context->hash, in);
    if (length != 0) {
        std::memcpy(context->block, in, length);
        context->blockIndex = uint32_t(length);
    }
    return KO_SHA1_SUCCESS;
}

int KoSHA1Result(KoSHA1Context* context, uint8_t digest[20]) {
    if (context == nullptr || digest == nullptr) return KO_SHA1_NULL;
    if (context->corrupted != 0) return int(context->corrupted);
    // Padding changes the hash, so it may run only once per message. The hash words stay in the
    // context for later calls; the message bytes and length are no longer needed.
    if (context->computed == 0) {
        PadMessage(context);
        std::memset(context->block, 0, sizeof context->block);
        context->lengthLow = 0;
        context->lengthHigh = 0;
        context->computed = 1;
    }
    for (int i = 0; i < 5; ++i)
        StoreBE(digest + 4 * i, context->hash[i]);
    return KO_SHA1_SUCCESS;
}

void KoSHA1HMAC(const void* text, size_t textLength, const void* key, size_t keyLength,
                uint8_t digest[20]) {
    if (digest == nullptr) return;
    // The digest is cleared before text and key are read, so it must not overlap either of them.
    std::memset(digest, 0, 20);
    if (text == nullptr || key == nullptr) return;

    // RFC 2104 section 2: a key longer than the block is replaced by its digest.
    uint8_t keyDigest[20];
    if (keyLength > 64) {
        KoSHA1Context c;
        KoSHA1Reset(&c);
        KoSHA1Input(&c, key, keyLength);
        KoSHA1Result(&c, keyDigest);
        key = keyDigest;
        keyLength = sizeof keyDigest;
    }
    // At most 64 key bytes remain here, so the copy fits; the zeros extend a shorter key to a full
    // block.
    uint8_t pad[64] = {};
    std::memcpy(pad, key, keyLength);
    for (uint8_t& b : pad)
        b ^= 0x36;

    uint8_t inner[20];
    KoSHA1Context c;
    KoSHA1Reset(&c);
    KoSHA1Input(&c, pad, sizeof pad);
    KoSHA1Input(&c, text, textLength);
    KoSHA1Result(&c, inner);

    // Removes the inner mask and applies the outer one in a single pass: a key byte of 0 stands as
    // 0x36 and becomes 0x5C.
    for (uint8_t& b : pad)
        b ^= 0x36 ^ 0x5C;
    // Without this reset the context would refuse input, because its result was already taken.
    KoSHA1Reset(&c);
    KoSHA1Input(&c, pad, sizeof pad);
    KoSHA1Input(&c, inner, sizeof inner);
    KoSHA1Result(&c, digest);
}
