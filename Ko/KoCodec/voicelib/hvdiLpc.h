// LPC 4.8: voice-library codec id 2, a ten-pole linear-predictive vocoder that turns 160
// samples (20 ms at 8000 Hz) into a 12-byte frame (4.8 kbit/s) and back.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kLpcFrameSamples = 160;
constexpr int kLpcFrameBytes = 12;

struct LpcEncoderState {
    float s[240] = {}; // input history: the last 80 samples of the previous frame, then this one
    float y[240] = {}; // the same through the 600 Hz pitch pre-filter
    float h[240] = {}; // analysis window
    float w[240] = {}; // windowed work buffer
    float fa1 = 0, fa2 = 0, fa3 = 0, fa4 = 0, fa5 = 0; // pre-filter coefficients
    float u = 0, u1 = 0, yp1 = 0, yp2 = 0;             // pre-filter memories
    int vuv = 0; // bit 0: last frame voiced, bit 1: the frame before
};

struct LpcDecoderState {
    float period = 0; // previous frame's pitch period [samples], 0 unvoiced
    float gain = 0;
    float k[11] = {};  // reflection coefficients k1..k10 (k[0] unused)
    float bp[11] = {}; // lattice memories bp0..bp10
    int pitchCounter = 0;
};

LpcEncoderState* LpcNewEncoder();
LpcDecoderState* LpcNewDecoder();
void LpcInitEncoder(LpcEncoderState* state);
void LpcInitDecoder(LpcDecoderState* state);
// 160 samples -> 12 bytes; returns 12.
int LpcEncodeFrame(const int16_t* samples, uint8_t* frame, LpcEncoderState* state);
// 12 bytes -> 160 samples; returns 160.
int LpcDecodeFrame(const uint8_t* frame, int16_t* samples, LpcDecoderState* state);
}

// The frame's scalar codes, for callers that inspect frames.
namespace hvdi_lpc {
uint8_t PeriodCode(float period); // 0 unvoiced; about 40 log2(period / 25), truncated
float PeriodFromCode(uint8_t code);
uint8_t GainCode(float gain); // a multiple of 4, at most 252
} // namespace hvdi_lpc
