// ITU-T G.711 A-law and µ-law conversion of 16-bit linear samples, one code byte per sample.
#include "KoCodec.h"

namespace {
const int16_t kALawSegmentEnds[8] = {31, 63, 127, 255, 511, 1023, 2047, 4095};
const int16_t kULawSegmentEnds[8] = {63, 127, 255, 511, 1023, 2047, 4095, 8191};
constexpr int kULawBias = 33;   // 0x21: the bias of the 14-bit magnitude
constexpr int kULawClip = 8159; // largest 14-bit magnitude before the bias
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
    int seg = KoSearchSegment(v, kALawSegmentEnds, 8);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    int q = seg < 2 ? (v >> 1) & 0x0F : (v >> seg) & 0x0F;
    return static_cast<uint8_t>(((seg << 4) | q) ^ mask);
}

int16_t KoALawToLinear(uint8_t code) {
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

uint8_t KoLinearToULaw(int16_t sample) {
    int v = sample >> 2; // 14-bit range
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    if (v > kULawClip) v = kULawClip;
    v += kULawBias;
    int seg = KoSearchSegment(v, kULawSegmentEnds, 8);
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask);
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}

int16_t KoULawToLinear(uint8_t code) {
    int u = ~code & 0xFF;
    int t = (((u & 0x0F) << 3) + 0x84) << ((u >> 4) & 7);
    return static_cast<int16_t>((u & 0x80) ? 0x84 - t : t - 0x84);
}

int KoALawEncode(const int16_t in[], uint8_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = KoLinearToALaw(in[i]);
    return count;
}

int KoALawDecode(const uint8_t in[], int16_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = KoALawToLinear(in[i]);
    return count;
}

int KoULawEncode(const int16_t in[], uint8_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = KoLinearToULaw(in[i]);
    return count;
}

int KoULawDecode(const uint8_t in[], int16_t out[], int count) {
    for (int i = 0; i < count; ++i) out[i] = KoULawToLinear(in[i]);
    return count;
}
