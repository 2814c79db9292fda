// The MD5 compression function, padding and byte counting of RFC 1321.
#include "KoMD5.h"

#include <cstring>

namespace {

constexpr uint32_t kInit[4] = {0x67452301u, 0xefcdab89u, 0x98badcfeu, 0x10325476u};

// RFC 1321 section 3.4: T[i] = floor(2^32 * |sin(i + 1)|).
// clang-format off
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
    0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
    0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
    0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
    0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
    0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
    0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
    0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
    0xeb86d391};

// clang-format on
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t Rotl(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

inline uint32_t LoadLE(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void StoreLE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One round of 16 steps; the auxiliary function and the message word order depend on the round.
template <int Round>
inline void RoundOf(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, const uint32_t* x) {
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
        uint32_t f;
        int g;
        if constexpr (Round == 0) {
            f = (b & c) | (~b & d);
            g = i;
        } else if constexpr (Round == 1) {
            f = (b & d) | (c & ~d);
            g = (5 * i + 1) & 15;
        } else if constexpr (Round == 2) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t t = d;
        d = c;
        c = b;
        b = b + Rotl(a + f + x[g] + kT[Round * 16 + i], kShift[Round][i & 3]);
        a = t;
    }
}

void Compress(uint32_t state[4], const uint8_t* block) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i)
        x[i] = LoadLE(block + 4 * i);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    RoundOf<0>(a, b, c, d, x);
    RoundOf<1>(a, b, c, d, x);
    RoundOf<2>(a, b, c, d, x);
    RoundOf<3>(a, b, c, d, x);
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

} // namespace

void KoMD5Init(KoMD5Context* context) {
    std::memcpy(context->state, kInit, sizeof kInit);
    context->buffered = 0;
    context->countLow = 0;
    context->countHigh = 0;
}

void KoMD5Update(KoMD5Context* context, const void* data, size_t length) {
    const auto* in = static_cast<const uint8_t*>(data);
    uint64_t total = (uint64_t(context->countHigh) << 32 | context->countLow) + length;
    context->countLow = uint32_t(total);
    context->countHigh = uint32_t(total >> 32);

    if (context->buffered != 0) {
        size_t take = 64 - context->buffered;
        if (take > length) take = length;
        std::memcpy(context->buffer + context->buffered, in, take);
        context->buffered += uint32_t(take);
        in += take;
        length -= take;
        if (context->buffered < 64) return;
        Compress(context->state, context->buffer);
        context->buffered = 0;
    }
    for (; length >= 64; in += 64, length -= 64)
        Compress(context->state, in);
    if (length != 0) {
        std::memcpy(context->buffer, in, length);
        context->buffered = uint32_t(length);
    }
}

void KoMD5Final(uint8_t digest[16], KoMD5Context* context) {
    // RFC 1321 sections 3.1 and 3.2: 0x80, zeros to 56 mod 64, then the bit count, LSB first.
    uint8_t bits[8];
    StoreLE(bits, context->countLow << 3);
    StoreLE(bits + 4, context->countHigh << 3 | context->countLow >> 29);
    static const uint8_t kPad[64] = {0x80};
    uint32_t used = context->buffered;
    size_t padLength = used < 56 ? 56 - used : 120 - used;
    KoMD5Update(context, kPad, padLength);
    KoMD5Update(context, bits, sizeof bits);
    for (int i = 0; i < 4; ++i)
        StoreLE(digest + 4 * i, context->state[i]);
}
