// LPC-10e quantisation and channel bits: parameters to codes and back (without the standard's
// error protection), and the 54-bit frame in the standard's channel order.
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <algorithm>
#include <cmath>

namespace hvdi_lpc10 {
namespace {
constexpr int kFrameBits = 54;
// Code widths of RC1..RC10.
constexpr int kRcBits[kOrder] = {5, 5, 5, 5, 4, 4, 4, 4, 3, 2};

int RoundToInt(float x) {
    return static_cast<int>(std::nearbyint(x));
}

// Binary search of the descending RMS table; R = 31 - index / 2.
int QuantiseRms(float rms) {
    const int irms = std::min(RoundToInt(std::min(rms, 2048.0f)), 1023);
    int j = 32; // counted from 1
    for (int step = 16; step > 0; step /= 2) {
        if (irms > kRmst[j - 1]) j -= step;
        if (irms < kRmst[j - 1]) j += step;
    }
    if (irms > kRmst[j - 1]) j -= 1;
    return 31 - j / 2;
}

// The code of the value held by table slot t (channel tables count RC10 first: slot 3 + n is
// RC(11 - n), 0 is P and 1 is R).
int* Slot(Codes* codes, int t) {
    return t == 0 ? &codes->pitch : t == 1 ? &codes->rms : &codes->rc[12 - t];
}
} // namespace

void Quantise(const Params& params, Codes* codes) {
    int irc[kOrder];
    for (int i = 0; i < kOrder; ++i)
        irc[i] = RoundToInt(params.rc[i] * 32768.0f);

    if (params.voice[0] != 0 && params.voice[1] != 0)
        codes->pitch = kEntau[std::clamp(params.pitch, 1, kLags) - 1];
    else
        codes->pitch = params.voice[0] * 2 + params.voice[1];
    codes->rms = QuantiseRms(params.rms);

    // RC1 and RC2 as log-area ratios.
    for (int i = 0; i < 2; ++i) {
        const int magnitude = std::min(std::abs(irc[i]) / 512, 63);
        codes->rc[i] = irc[i] < 0 ? -kEntab6[magnitude] : kEntab6[magnitude];
    }
    // RC3..RC10 linearly: bias removed, scaled, then the top bits kept.
    for (int i = 2; i < kOrder; ++i) {
        const int t = kOrder - 1 - i; // encoding tables count RC10 first
        int v = RoundToInt(static_cast<float>(irc[i] / 2 + kEnadd[t]) * kEnscl[t]);
        v = std::clamp(v, -127, 127);
        const bool negative = v < 0;
        v /= 1 << kEnbits[t];
        if (negative) v -= 1;
        codes->rc[i] = v;
    }
}

void PackFrame(const Codes& codes, int sync, uint8_t* frame) {
    Codes rest = codes;
    for (int i = 0; i < kLpc10FrameBytes; ++i)
        frame[i] = 0;
    for (int n = 0; n < kFrameBits - 1; ++n) {
        int* value = Slot(&rest, kIblist[n] - 1);
        const int bit = *value & 1;
        *value = (*value & 0x7FFF) >> 1; // two's complement bits, least significant first
        frame[n / 8] |= static_cast<uint8_t>(bit << (n % 8));
    }
    const int n = kFrameBits - 1;
    frame[n / 8] |= static_cast<uint8_t>((sync & 1) << (n % 8));
}

int UnpackFrame(const uint8_t* frame, Codes* codes) {
    *codes = Codes{};
    for (int n = kFrameBits - 2; n >= 0; --n) {
        int* value = Slot(codes, kIblist[n] - 1);
        *value = *value * 2 + ((frame[n / 8] >> (n % 8)) & 1);
    }
    for (int i = 0; i < kOrder; ++i) {
        const int sign = 1 << (kRcBits[i] - 1);
        if ((codes->rc[i] & sign) != 0) codes->rc[i] -= 2 * sign;
    }
    const int n = kFrameBits - 1;
    return (frame[n / 8] >> (n % 8)) & 1;
}

void Dequantise(const Codes& codes, int* previousPitch, Params* params) {
    const int p = codes.pitch & 0x7F;
    params->voice[0] = p <= 1 ? 0 : 1;
    params->voice[1] = (p == 0 || p == 2) ? 0 : 1;
    int pitch = kDetau[p];
    if (pitch <= 4) pitch = *previousPitch;
    if (params->voice[0] == 1 && params->voice[1] == 1) *previousPitch = pitch;
    if (params->voice[0] != params->voice[1]) pitch = *previousPitch;
    params->pitch = pitch;

    params->rms = static_cast<float>(kRmst[(31 - (codes.rms & 31)) * 2]);

    int irc[kOrder];
    for (int i = 0; i < 2; ++i) {
        int magnitude = codes.rc[i];
        const bool negative = magnitude < 0;
        if (negative) {
            magnitude = -magnitude;
            if (magnitude > 15) magnitude = 0; // -16 cannot be sent; read it as -0
        }
        magnitude = std::min(magnitude, 15);
        const int value = kDetab7[2 * magnitude];
        irc[i] = (negative ? -value : value) * (1 << (15 - kNbit[i]));
    }
    for (int i = 2; i < kOrder; ++i) {
        const int scaled = codes.rc[i] * (1 << (15 - kNbit[i])) + kQb[i - 2];
        irc[i] = static_cast<int>(static_cast<float>(scaled) * kDescl[i - 2] +
                                  static_cast<float>(kDeadd[i - 2]));
    }
    for (int i = 0; i < kOrder; ++i)
        params->rc[i] = static_cast<float>(irc[i]) / 16384.0f;
}
} // namespace hvdi_lpc10
