// CELP: voice-library codecs 8, 9 and 10 (frames of 240, 360 and 480 samples at 8000 Hz,
// four subframes each) turned into 17-byte frames: code-excited linear prediction with ten
// line spectral frequencies, an adaptive and a 256-word stochastic codebook per subframe.
#pragma once
#include <cstdint>

extern "C" {

constexpr int kCelpFrameBytes = 17;
constexpr int kCelpMaxFrame = 480;
constexpr int kCelpMaxSubframe = kCelpMaxFrame / 4;
constexpr int kCelpMaxMemory = kCelpMaxSubframe + 149;

// The fields both directions start with.
struct CelpCommonState {
    int memoryLength = 0; // adaptive-codebook memory: L + 149
    int frameLength = 0;  // 240, 360 or 480
    float previousLsf[10] = {};
    int delayIndices = 0; // 256
    int offsetRange = 0;  // 32
};

struct CelpDecoderState : CelpCommonState {
    float acb[kCelpMaxMemory] = {}; // adaptive-codebook memory, newest excitation last
    float synthesis[11] = {};
    float postZero[11] = {};
    float postPole[11] = {};
    float tilt[2] = {};
    float inputPower = 0;
    float outputPower = 0;
    int oddBits = 0;  // 26
    int evenBits = 0; // 23
};

struct CelpEncoderState : CelpCommonState {
    float hpZero[3] = {}; // high-pass all-zero section: x(n-1), x(n-2), unused
    float hpPole[2] = {}; // high-pass all-pole section: z(n-1), z(n-2)
    int searchSize = 256; // stochastic codewords tried per subframe
    int previousPitchIndex = 1;
    uint32_t subframeCounter = 0;
    float weighting = 0.8f;
    float window[kCelpMaxFrame] = {};
    float acb[kCelpMaxMemory] = {}, savedAcb[kCelpMaxMemory] = {};
    float synthesis[11] = {}, savedSynthesis[11] = {};
    float weightZero[11] = {}, savedWeightZero[11] = {};
    float weightPole[11] = {}, savedWeightPole[11] = {};
    float pitchDelay = 0;
    float pitchGain = 0;
    float previousFiltered[kCelpMaxFrame] = {}; // last frame's high-passed samples
};

CelpDecoderState* CelpNewDecoder();
CelpEncoderState* CelpNewEncoder();
// frameLength 240, 360 or 480. On a live decoder this is the reset after a loss: only the
// LSF history, the index ranges and the bit counts restart.
void CelpInitDecoder(CelpDecoderState* state, int frameLength);
// Any other frame length is taken as 240.
void CelpInitEncoder(CelpEncoderState* state, int frameLength);
void CelpSetSearchSize(CelpEncoderState* state, int count); // clamped to 0..256
// frameLength samples -> 17 bytes; returns 17.
int CelpEncodeFrame(const int16_t* samples, uint8_t* frame, CelpEncoderState* state);
// 17 bytes -> frameLength samples; returns the frame length.
int CelpDecodeFrame(const uint8_t* frame, int16_t* samples, CelpDecoderState* state);
void CelpFree(void* state); // an encoder or a decoder state
}
