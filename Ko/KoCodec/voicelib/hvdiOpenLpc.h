// OpenLPC: voice-library codecs 6 (320-sample frames, 1.4 kbit/s) and 7 (250-sample frames,
// 1.8 kbit/s). Both turn one frame of 8000 Hz PCM into 7 bytes and back.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kOpenLpcFrameBytes = 7;
constexpr int kOpenLpcMaxBuffer = 1000;

struct OpenLpcEncoderState {
    float speech[kOpenLpcMaxBuffer] = {}; // high-passed, pre-emphasised history
    float pitch[kOpenLpcMaxBuffer] = {};  // high-passed, low-passed history
    float window[kOpenLpcMaxBuffer] = {};
    int frameLength = 0;               // F [samples]: 320 or 250
    int bufferLength = 0;              // B = 3F / 2
    float hpIn[3] = {}, hpOut[3] = {}; // high-pass x0..x2, y0..y2
    float pre1[4] = {};                // first pre-emphasis: prev in, in, prev out, out
    float lpOut[3] = {};               // low-pass w0, w1 and the newest
    float pre2[4] = {};                // second pre-emphasis section
    float windowed[kOpenLpcMaxBuffer] = {};
    float r[11] = {};
};

struct OpenLpcDecoderState {
    float period = 0; // previous target period [samples], 0 unvoiced
    float gain = 0;
    float k[11] = {};       // previous reflection coefficients, k[1..10]
    float lattice[11] = {}; // lattice memories m(0)..m(10)
    float excitation = 0;
    int pitchCounter = 0;
    int frameLength = 0;
    int bufferLength = 0;
    uint32_t noiseSeed = 1; // the decoder's own noise generator
};

OpenLpcEncoderState* OpenLpcNewEncoder();
OpenLpcDecoderState* OpenLpcNewDecoder();
// frameLength is 320 (codec 6) or 250 (codec 7); returns 0, or -1 for any other length.
int OpenLpcInitEncoder(OpenLpcEncoderState* state, int frameLength);
int OpenLpcInitDecoder(OpenLpcDecoderState* state, int frameLength);
// frameLength samples -> 7 bytes; returns 7.
int OpenLpcEncodeFrame(const int16_t* samples, uint8_t* frame, OpenLpcEncoderState* state);
// 7 bytes -> frameLength samples; returns the frame length.
int OpenLpcDecodeFrame(const uint8_t* frame, int16_t* samples, OpenLpcDecoderState* state);
}
