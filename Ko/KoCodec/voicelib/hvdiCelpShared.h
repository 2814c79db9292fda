// Tables and steps that the CELP encoder and decoder share (private to the coder).
#pragma once
#include "hvdiCelp.h"

#include <cstdint>

namespace celp {

constexpr int kLsfWidths[10] = {3, 4, 4, 4, 4, 3, 3, 3, 3, 3};
extern const float kLsfLevelsHz[10][16];
extern const float kInitialLsf[10];
extern const float kPitchGainLevels[32];
extern const float kCodebookGainLevels[32];
extern const float kCodebookGainThresholds[31];
extern const float kInterpolation[4]; // weight of this frame's LSFs in subframes 1..4

const float* DelayTable(); // 256 delays [samples]
bool IsIntegerDelay(int index);
const int* Submultiples(int index, int* count); // indices nearest D/2, D/3, D/4
const signed char* Codeword(int number);        // number 1..256: its first value

inline float LsfLevel(int lsf, int index) {
    return kLsfLevelsHz[lsf][index] * 0.000125f;
}

// Frame bits, least significant first at consecutive bit numbers (bit n in byte n / 8).
struct BitWriter {
    uint8_t* frame;
    int position = 0;
    void Put(uint32_t value, int width);
};
struct BitReader {
    const uint8_t* frame;
    int position = 0;
    uint32_t Get(int width);
};

void InterpolateLsf(const float* previous, const float* current, int subframe, float* out);
// Tenth-order predictor a[0..10] (a[0] = 1) from ten LSFs (cycles per sample).
void LsfToPredictor(const float* lsf, float* a);
// Index of the first subframe's delay range for an offset-coded subframe after index p.
int OffsetBase(int previousIndex);
// The adaptive-codebook step: shifts memory by L and fills its end with the excitation
// delayed by `delay` (fractional delays interpolated), written in place; returns it in v.
void AdaptiveCodebook(float* memory, int memoryLength, int L, float delay, float* v);
// 1/A(z): y(n) = x(n) - sum a_i y(n-i); mem[1..10] hold y(n-1..n-10).
void PoleFilter(const float* a, const float* x, float* y, int n, float* mem);
// A(z): y(n) = x(n) + sum a_i x(n-i); mem[1..10] hold x(n-1..n-10).
void ZeroFilter(const float* a, const float* x, float* y, int n, float* mem);
void Expand(const float* a, float factor, float* out); // out_i = a_i factor^i

// Sets the common fields for a frame length (240, 360 or 480; anything else is 240).
void InitCommon(CelpCommonState* state, int frameLength);
// One subframe's excitation into e: codebook gain x codeword plus pitch gain x the delayed
// past excitation; the adaptive-codebook memory moves on and ends with e.
void BuildExcitation(float* memory, int memoryLength, int L, float delay, float pitchGain,
                     int codeword, float codebookGain, float* e);

} // namespace celp
