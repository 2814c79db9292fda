// IMA ADPCM encoder and decoder.
#include "hvdiAdpcm.h"

#include <algorithm>

namespace {
#include "KoAdpcmTables.inc"

// Converts 16-bit samples to 4-bit codes and back, carrying only a predicted value and a step
// index between samples. Both directions rebuild the value from the code with the same shifts,
// clamp and index update, so two states that start equal stay equal as long as they process the
// same codes in the same order. The public calls check their arguments, bring the index into range
// and then work through the nibbles in time order.
int16_t Clamp16(int v) {
    return static_cast<int16_t>(std::clamp(v, -32768, 32767));
}

int8_t NextIndex(int index, int code) {
    return static_cast<int8_t>(std::clamp(index + kAdpcmIndexTable[code], 0, 88));
}

int EncodeSample(int16_t x, AdpcmState* st) {
    int step = kAdpcmStepTable[st->m_nIndex];
    int d = x - st->m_nValue;
    int sign = 0;
    if (d < 0) {
        sign = 8;
        d = -d;
    }
    int code = 0;
    // e rebuilds the difference exactly as the decoder will, not as measured. With step 16 and d =
    // 13, e starts at 2, bit 2 adds 8, bit 1 adds 4: code 3 stands for 14.
    int e = step >> 3;
    if (d >= step) {
        code = 4;
        d -= step;
        e += step;
    }
    if (d >= step >> 1) {
        code |= 2;
        d -= step >> 1;
        e += step >> 1;
    }
    if (d >= step >> 2) {
        code |= 1;
        e += step >> 2;
    }
    st->m_nValue = Clamp16(sign ? st->m_nValue - e : st->m_nValue + e);
    code |= sign;
    st->m_nIndex = NextIndex(st->m_nIndex, code);
    return code;
}

int16_t DecodeCode(int code, AdpcmState* st) {
    int step = kAdpcmStepTable[st->m_nIndex];
    // The index moves on here, but step was read before it, so this code is scaled by the old
    // step, as in EncodeSample.
    st->m_nIndex = NextIndex(st->m_nIndex, code);
    int e = step >> 3;
    if (code & 4) e += step;
    if (code & 2) e += step >> 1;
    if (code & 1) e += step >> 2;
    st->m_nValue = Clamp16((code & 8) ? st->m_nValue - e : st->m_nValue + e);
    return st->m_nValue;
}

// A state loaded from a packet may carry any index byte; keep table reads in range.
void Sanitize(AdpcmState* st) {
    st->m_nIndex = static_cast<int8_t>(std::clamp<int>(st->m_nIndex, 0, 88));
}
} // namespace

extern "C" int AdpcmEncode(const int16_t* samples, uint8_t* out, int count, AdpcmState* state) {
    if (count <= 0 || samples == nullptr || out == nullptr || state == nullptr) return 0;
    Sanitize(state);
    int bytes = 0;
    for (int i = 0; i < count; i += 2) {
        int hi = EncodeSample(samples[i], state);
        int lo = (i + 1 < count) ? EncodeSample(samples[i + 1], state) : 0;
        out[bytes++] = static_cast<uint8_t>((hi << 4) | lo);
    }
    return bytes;
}

extern "C" int AdpcmDecode(const uint8_t* in, int16_t* out, int byteCount, AdpcmState* state) {
    if (byteCount <= 0 || in == nullptr || out == nullptr || state == nullptr) return 0;
    Sanitize(state);
    for (int i = 0; i < byteCount; ++i) {
        out[2 * i] = DecodeCode(in[i] >> 4, state);
        out[2 * i + 1] = DecodeCode(in[i] & 0x0F, state);
    }
    return 2 * byteCount;
}
