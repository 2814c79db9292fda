// LPC-10e coder entry points: state construction and initialisation, and one frame of
// encoding (high-pass, analysis, quantisation, channel bits) or decoding.
#include "hvdiLpc10.h"

#include "KoAlloc.h"
#include "hvdiLpc10Stages.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace hvdi_lpc10 {
// Output scaling: rounded to the nearest integer (halves to even) and held to 16 bits.
int16_t OutputSample(float x) {
    float v = x * 32768.0f;
    if (!(v == v)) v = 0; // NaN cannot occur; it must not reach the conversion either
    v = std::clamp(v, -32768.0f, 32767.0f);
    return static_cast<int16_t>(std::nearbyint(v));
}
} // namespace hvdi_lpc10

using namespace hvdi_lpc10;

extern "C" Lpc10EncoderState* Lpc10NewEncoder() {
    void* block = KoAlloc(sizeof(Lpc10EncoderState));
    return block != nullptr ? new (block) Lpc10EncoderState : nullptr;
}

extern "C" Lpc10DecoderState* Lpc10NewDecoder() {
    void* block = KoAlloc(sizeof(Lpc10DecoderState));
    return block != nullptr ? new (block) Lpc10DecoderState : nullptr;
}

extern "C" int Lpc10InitEncoder(Lpc10EncoderState* st) {
    *st = Lpc10EncoderState{};
    return 0;
}

extern "C" int Lpc10InitDecoder(Lpc10DecoderState* st) {
    const Lpc10Noise noise = st->noise;
    *st = Lpc10DecoderState{};
    st->noise = noise;
    return 0;
}

extern "C" int Lpc10EncodeFrame(const int16_t* samples, uint8_t* frame, Lpc10EncoderState* st) {
    float speech[kFrame];
    for (int i = 0; i < kFrame; ++i)
        speech[i] = static_cast<float>(samples[i]) * (1.0f / 32768.0f);
    HighPass(speech, kFrame, st->hpMemory);
    Params params;
    Analyse(st, speech, &params);
    Codes codes;
    Quantise(params, &codes);
    PackFrame(codes, st->sync, frame);
    st->sync = st->sync == 0 ? 1 : 0;
    return kLpc10FrameBytes;
}

extern "C" int Lpc10DecodeFrame(const uint8_t* frame, int16_t* samples, Lpc10DecoderState* st) {
    Codes codes;
    UnpackFrame(frame, &codes);
    Params params;
    Dequantise(codes, &st->previousPitch, &params);
    float speech[kFrame];
    Synthesise(st, &params, speech);
    for (int i = 0; i < kFrame; ++i)
        samples[i] = OutputSample(speech[i]);
    return kLpc10FrameSamples;
}
