// G.729 bitstream: pitch parity, the ITU serial word format of every frame type, and the
// 10-byte speech and 2-byte SID frames (most significant bit first).
#include "g729Dsp.h"
#include "g729Tables.h"

namespace g729 {

using namespace g729tables;

// The sum starts at 1 and adds bits 2 to 7 of the index, so the result is 1 when an even number of
// those six bits is set. Bits 0 and 1 do not take part. For index 12, bits 2 and 3 are set, the
// sum is 3 and the parity is 1.
int g729PitchParity(int index)
{
    int sum = 1;
    for (int bit = 2; bit <= 7; bit++)
        sum += (index >> bit) & 1;
    return sum & 1;
}

// Equal parity bits add up to an even number, so 0 means a match and 1 a mismatch.
int g729CheckPitchParity(int index, int parity)
{
    return (g729PitchParity(index) + parity) & 1;
}

namespace {

struct Layout {
    const int* widths;
    int count;
};

// Parameter widths of a frame type; type 4 by LPC mode (without the two mode bits).
Layout layoutOf(int frameType, int lpcMode)
{
    switch (frameType) {
    case 1:
        return {bitsno_B, 4};
    case 2:
        return {bitsno_D, 10};
    case 3:
        return {bitsno, 11};
    case 4:
        return lpcMode == 0 ? Layout{bitsno_E_fwd, 17} : Layout{bitsno_E_bwd, 15};
    default:
        return {nullptr, 0};
    }
}

// Counts the serial words after the two header words. Type 1 has 15 parameter bits and one padding
// bit, and the 118 of type 4 includes the two mode bits.
constexpr int kBitsOfType[5] = {0, 16, 64, 80, 118};

// The caller's pointer moves on by width words. Bits of value above width are dropped.
void putBits(uint16_t*& out, int value, int width)
{
    for (int b = width - 1; b >= 0; b--)
        *out++ = ((value >> b) & 1) ? kSerialOne : kSerialZero;
}

int getBits(const uint16_t*& in, int width)
{
    int v = 0;
    // A word other than kSerialOne reads as 0, so a damaged word becomes a zero bit and is not
    // reported.
    for (int b = 0; b < width; b++)
        v = (v << 1) | (*in++ == kSerialOne ? 1 : 0);
    return v;
}

}  // namespace

// prm[0] is the frame type and the parameters follow. Returns the number of words written, such as
// 82 for type 3, or 0 with serial untouched when the type is out of range.
int g729ParamsToSerial(const int* prm, uint16_t* serial)
{
    int type = prm[0];
    if (type < 0 || type > 4)
        return 0;
    serial[0] = kSerialSync;
    serial[1] = static_cast<uint16_t>(kBitsOfType[type]);
    uint16_t* out = serial + 2;
    const int* p = prm + 1;
    int lpcMode = 0;
    // The mode bit goes out twice so that g729SerialToParams can detect a damaged one. Stepping p
    // past it lines p[i] up with widths[i].
    if (type == 4) {
        lpcMode = *p++ & 1;
        putBits(out, lpcMode, 1);
        putBits(out, lpcMode, 1);
    }
    Layout l = layoutOf(type, lpcMode);
    for (int i = 0; i < l.count; i++)
        putBits(out, p[i], l.widths[i]);
    if (type == 1)
        putBits(out, 0, 1);
    return 2 + kBitsOfType[type];
}

// Here serial starts at the bit count, one word after the sync word that g729ParamsToSerial
// writes. An unknown count returns -1 and leaves prm untouched.
int g729SerialToParams(const uint16_t* serial, int* prm)
{
    int type = -1;
    for (int t = 0; t < 5; t++) {
        if (serial[0] == kBitsOfType[t])
            type = t;
    }
    if (type < 0)
        return -1;
    prm[0] = type;
    const uint16_t* in = serial + 1;
    int* p = prm + 1;
    int lpcMode = 0;
    bool zeroed = false;
    if (type == 4) {
        int m0 = getBits(in, 1);
        int m1 = getBits(in, 1);
        lpcMode = m0;
        *p++ = lpcMode;
        zeroed = m0 != m1;  // a damaged mode makes every parameter 0
    }
    Layout l = layoutOf(type, lpcMode);
    for (int i = 0; i < l.count; i++) {
        // The mode already stored keeps the first mode bit even when the values are zeroed, and
        // that same bit selected the layout.
        int v = getBits(in, l.widths[i]);
        p[i] = zeroed ? 0 : v;
    }
    return 0;
}

namespace {

// A byte is written only once eight bits are collected, so the widths must add up to a multiple of
// 8 or the last bits would be lost.
void packBits(const int* prm, const int* widths, int count, uint8_t* out)
{
    uint32_t acc = 0;
    int bits = 0;
    for (int i = 0; i < count; i++) {
        for (int b = widths[i] - 1; b >= 0; b--) {
            acc = (acc << 1) | static_cast<uint32_t>((prm[i] >> b) & 1);
            if (++bits == 8) {
                *out++ = static_cast<uint8_t>(acc);
                acc = 0;
                bits = 0;
            }
        }
    }
}

void unpackBits(const uint8_t* in, const int* widths, int count, int* prm)
{
    int bit = 0;
    for (int i = 0; i < count; i++) {
        int v = 0;
        // bit counts across the whole buffer: bit 10 lies in in[1] and is shifted down by 5.
        for (int b = 0; b < widths[i]; b++, bit++)
            v = (v << 1) | ((in[bit >> 3] >> (7 - (bit & 7))) & 1);
        prm[i] = v;
    }
}

constexpr int kSidWidths[5] = {1, 5, 4, 5, 1};

}  // namespace

// prm starts at the first parameter here, without the leading frame type that the serial format
// uses.
void g729PackSpeech(const int* prm, uint8_t* out)
{
    packBits(prm, bitsno, 11, out);
}

void g729UnpackSpeech(const uint8_t* in, int* prm)
{
    unpackBits(in, bitsno, 11, prm);
}

void g729PackSid(const int* prm, uint8_t* out)
{
    // The fifth value is the padding bit that fills the second byte, so callers supply four
    // parameters.
    int v[5] = {prm[0], prm[1], prm[2], prm[3], 0};
    packBits(v, kSidWidths, 5, out);
}

// The padding bit is stored too, so prm needs room for five values.
void g729UnpackSid(const uint8_t* in, int* prm)
{
    unpackBits(in, kSidWidths, 5, prm);
}

}  // namespace g729
