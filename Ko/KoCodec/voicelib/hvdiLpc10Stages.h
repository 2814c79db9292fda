// LPC-10e coder stages shared by the encoder and decoder files: analysis, windows, voicing,
// pitch, quantisation and channel bits, synthesis. Private to the voice library (and its tests).
#pragma once
#include "hvdiLpc10.h"

#include <cstdint>

namespace hvdi_lpc10 {

constexpr int kFrame = kLpc10FrameSamples;
constexpr int kOrder = kLpc10Order;
constexpr int kLags = 60; // AMDF lags of the pitch search

// Sample positions of the encoder buffers (see Lpc10EncoderState).
constexpr int kSbufL = 181, kSbufH = 720; // input and pre-emphasised speech
constexpr int kLbufL = 25;                // low-pass buffer
constexpr int kPwinL = 229, kPwinH = 540; // inverse-filtered buffer
constexpr int kMinWin = 90, kMaxWin = 156;

// One frame's parameters as the analysis gives them and the synthesis takes them. The pitch
// is a lag index 1..60 out of the analysis and a lag in samples into the synthesis.
struct Params {
    int voice[2] = {};
    int pitch = 0;
    float rms = 0;
    float rc[kOrder] = {};
};

// The transmitted codes: P (pitch and voicing), R (energy), RC1..RC10 (two's complement).
struct Codes {
    int pitch = 0;
    int rms = 0;
    int rc[kOrder] = {};
};

inline float& In(Lpc10EncoderState* st, int pos) {
    return st->inbuf[pos - kSbufL];
}
inline float& Pe(Lpc10EncoderState* st, int pos) {
    return st->pebuf[pos - kSbufL];
}
inline float& Lp(Lpc10EncoderState* st, int pos) {
    return st->lpbuf[pos - kLbufL];
}

// Encoder
void HighPass(float* speech, int count, float* memory);
void Analyse(Lpc10EncoderState* st, const float* speech, Params* out);
void DetectOnsets(Lpc10EncoderState* st);
int PlaceVoicingWindow(Lpc10EncoderState* st); // returns the window's onset bounds
void PlaceAnalysisWindow(Lpc10EncoderState* st, int lag, int energyWindow[2]);

struct Amdf {
    float value[kLags] = {};
    int minIndex = 0, maxIndex = 0; // counted from 0
    int minLag = 0;
};
// The AMDF of the inverse-filtered buffer (positions 229..540) over the standard's lags,
// refined around its minimum.
void ComputeAmdf(const float* ivbuf, Amdf* out);
// Dynamic-programming pitch tracker; returns the lag index (1..60) two frames back and sets
// *bestIndex to this frame's best lag index (1..60).
int TrackPitch(Lpc10EncoderState* st, const float* amdf, int minIndex, int voiced, int* bestIndex);
// One half-frame voicing decision with its smoothing (half 1 or 2).
void DecideVoicing(Lpc10EncoderState* st, int half, float minAmdf, float maxAmdf, int minLag,
                   const float ivrc[2]);

void Quantise(const Params& params, Codes* codes);
void PackFrame(const Codes& codes, int sync, uint8_t* frame);
int UnpackFrame(const uint8_t* frame, Codes* codes); // returns the sync bit
// Pitch lag, voicing, RMS and coefficients from the codes; updates the previous pitch.
void Dequantise(const Codes& codes, int* previousPitch, Params* params);

// Decoder
int16_t NoiseDraw(Lpc10Noise* noise);
void Synthesise(Lpc10DecoderState* st, Params* params, float* speech);
// A synthesised sample (full scale 1.0) as 16-bit PCM.
int16_t OutputSample(float x);
} // namespace hvdi_lpc10
