// ITU-T G.711 A-law and µ-law conversion of 16-bit linear samples, one code byte per sample.
#include "KoCodec.h"

namespace {
// The segment ends of both laws are 2^k - 1, so the segment that KoSearchSegment would find
// over them ({31, 63, ..., 4095} for A-law, {63, 127, ..., 8191} for µ-law) is given by the
// position of the value's top bit.
constexpr int TopBit(unsigned v) {
    return 31 - __builtin_clz(v);
}
constexpr int ALawSegment(int v) {
    return TopBit(static_cast<unsigned>(v) | 31u) - 4;
}
constexpr int ULawSegment(int v) {
    return TopBit(static_cast<unsigned>(v) | 63u) - 5;
}
constexpr int kULawBias = 33;   // 0x21: the bias of the 14-bit magnitude
constexpr int kULawClip = 8159; // largest 14-bit magnitude before the bias

// A-law takes the magnitude of a negative sample in one's complement (~x, mirroring x and
// -x - 1); µ-law takes it in sign and magnitude (-x, mirroring x and -x) before dropping the
// two low bits: dropping them first would round negative samples one step away from zero.
constexpr uint8_t LinearToALaw(int sample) {
    int v = sample >> 3; // 13-bit range
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        v = ~v;
    }
    int seg = ALawSegment(v);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int q = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

constexpr uint8_t LinearToULaw(int sample) {
    int v = sample;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    v >>= 2; // 14-bit range
    if (v > kULawClip) v = kULawClip;
    v += kULawBias;
    int seg = ULawSegment(v);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

constexpr int16_t ALawToLinear(uint8_t code) {
    int a = code ^ 0x55;
    int t = (a & 0x0F) << 4;
    int seg = (a >> 4) & 7;
    if (seg == 0) {
        t += 8;
    } else if (seg == 1) {
        t += 0x108;
    } else {
        t = (t + 0x108) << (seg - 1);
    }
    return static_cast<int16_t>((a & 0x80) ? t : -t);
}

constexpr int16_t ULawToLinear(uint8_t code) {
    int u = ~code & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

// Tables of the converters, filled at compile time. An A-law code depends only on the
// sample's top 13 bits, so its table is indexed by the bit pattern shifted right by 3; a
// µ-law code depends on the sign and the magnitude's top 14 bits, and a negative sample's
// code is the positive one without bit 7.
struct Tables {
    int16_t alaw[256] = {};
    int16_t ulaw[256] = {};
    uint8_t toALaw[1 << 13] = {};
    uint8_t toULaw[(32768 >> 2) + 1] = {};
    constexpr Tables() {
        for (int c = 0; c < 256; ++c) {
            alaw[c] = ALawToLinear(static_cast<uint8_t>(c));
            ulaw[c] = ULawToLinear(static_cast<uint8_t>(c));
        }
        for (int i = 0; i < (1 << 13); ++i)
            toALaw[i] = LinearToALaw(static_cast<int16_t>(static_cast<uint16_t>(i << 3)));
        for (int i = 0; i <= (32768 >> 2); ++i)
            toULaw[i] = LinearToULaw(i << 2);
    }
};
constexpr Tables kTables;

inline uint8_t ToALaw(int16_t sample) {
    return kTables.toALaw[static_cast<uint16_t>(sample) >> 3];
}

inline uint8_t ToULaw(int16_t sample) {
    int x = sample;
    uint8_t code = kTables.toULaw[(x < 0 ? -x : x) >> 2];
    return x < 0 ? static_cast<uint8_t>(code & 0x7F) : code;
}
} // namespace

int KoSearchSegment(int value, const int16_t ends[], int n) {
    for (int i = 0; i < n; ++i) {
        if (value <= ends[i]) return i;
    }
    return n;
}

// The exported per-sample functions and the frame loops share the table lookups; the loops
// must not call the exported functions, which position-independent code cannot inline.
uint8_t KoLinearToALaw(int16_t sample) {
    return ToALaw(sample);
}

int16_t KoALawToLinear(uint8_t code) {
    return kTables.alaw[code];
}

uint8_t KoLinearToULaw(int16_t sample) {
    return ToULaw(sample);
}

int16_t KoULawToLinear(uint8_t code) {
    return kTables.ulaw[code];
}

int KoALawEncode(const int16_t in[], uint8_t out[], int count) {
    for (int i = 0; i < count; ++i)
        out[i] = ToALaw(in[i]);
    return count;
}

int KoALawDecode(const uint8_t in[], int16_t out[], int count) {
    for (int i = 0; i < count; ++i)
        out[i] = kTables.alaw[in[i]];
    return count;
}

int KoULawEncode(const int16_t in[], uint8_t out[], int count) {
    for (int i = 0; i < count; ++i)
        out[i] = ToULaw(in[i]);
    return count;
}

int KoULawDecode(const uint8_t in[], int16_t out[], int count) {
    for (int i = 0; i < count; ++i)
        out[i] = kTables.ulaw[in[i]];
    return count;
}
