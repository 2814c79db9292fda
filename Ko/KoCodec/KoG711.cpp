// ITU-T G.711 A-law and µ-law conversion of 16-bit linear samples, one code byte per sample.
#include "KoCodec.h"

namespace {
// The segment ends of both laws are 2^k - 1, so the segment that KoSearchSegment would find
// over them ({31, 63, ..., 4095} for A-law, {63, 127, ..., 8191} for µ-law) is given by the
// position of the value's top bit.
inline int TopBit(unsigned v) { return 31 - __builtin_clz(v); }
inline int ALawSegment(int v) { return TopBit(static_cast<unsigned>(v) | 31u) - 4; }
inline int ULawSegment(int v) { return TopBit(static_cast<unsigned>(v) | 63u) - 5; }
constexpr int kULawBias = 33;   // 0x21: the bias of the 14-bit magnitude
constexpr int kULawClip = 8159; // largest 14-bit magnitude before the bias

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

// Decoding tables of the array converters, filled at compile time.
struct DecodeTables {
    int16_t alaw[256] = {};
    int16_t ulaw[256] = {};
    constexpr DecodeTables() {
        for (int c = 0; c < 256; ++c) {
            alaw[c] = ALawToLinear(static_cast<uint8_t>(c));
            ulaw[c] = ULawToLinear(static_cast<uint8_t>(c));
        }
    }
};
constexpr DecodeTables kTables;
} // namespace

int KoSearchSegment(int value, const int16_t ends[], int n) {
    for (int i = 0; i < n; ++i) {
        if (value <= ends[i]) return i;
    }
    return n;
}

uint8_t KoLinearToALaw(int16_t sample) {
    int v = sample >> 3; // 13-bit range
    int mask = 0xD5;
    if (v < 0) {
        mask = 0x55;
        v = -v - 1;
    }
    int seg = ALawSegment(v);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int q = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

int16_t KoALawToLinear(uint8_t code) { return ALawToLinear(code); }

uint8_t KoLinearToULaw(int16_t sample) {
    int v = sample >> 2; // 14-bit range
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > kULawClip) v = kULawClip;
    v += kULawBias;
    int seg = ULawSegment(v);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

int16_t KoULawToLinear(uint8_t code) { return ULawToLinear(code); }

int KoALawEncode(const int16_t in[], uint8_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = KoLinearToALaw(in[i]);
    return count;
}


int KoALawDecode(const uint8_t in[], int16_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = kTables.alaw[in[i]];
    return count;
}

int KoULawEncode(const int16_t in[], uint8_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = KoLinearToULaw(in[i]);
    return count;
}

int KoULawDecode(const uint8_t in[], int16_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = kTables.ulaw[in[i]];
    return count;
}
