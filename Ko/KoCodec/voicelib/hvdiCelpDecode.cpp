// CELP decoder: adaptive plus stochastic excitation, LPC synthesis and the postfilter.
#include "hvdiCelp.h"
#include "hvdiCelpShared.h"

#include "KoAlloc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

using namespace celp;

namespace {
// Turns one packed frame into speech, four equal subframes at a time. CelpDecodeFrame first reads
// every field of the frame, the LSF levels and then four sets of these parameters. For each
// subframe it builds the excitation, drives the LPC synthesis filter with it, and passes the
// result through Postfilter and Declip before rounding to 16 bits. Filter memories, smoothed
// powers and the last LSFs stay in the state, so the frames of a stream must go through one state
// in order.
struct SubframeParams {
    int delayField = 0;
    int pitchGain = 0;
    int codeword = 0; // field value: codeword number - 1
    int codebookGain = 0;
};

// First reflection coefficient of a predictor by the step-down recursion.
float FirstReflection(const float* predictor) {
    double a[11];
    for (int i = 0; i <= 10; ++i)
        a[i] = predictor[i];
    for (int i = 10; i >= 2; --i) {
        double k = -a[i];
        double denominator = 1 - k * k;
        // A reflection coefficient of magnitude 1 would divide by zero; the 0 returned here makes
        // Postfilter skip its tilt correction.
        if (std::fabs(denominator) < 1e-12) return 0;
        double next[11];
        for (int j = 1; j < i; ++j)
            next[j] = (a[j] + k * a[i - j]) / denominator;
        for (int j = 1; j < i; ++j)
            a[j] = next[j];
    }
    return static_cast<float>(-a[1]);
}

void Postfilter(CelpDecoderState* st, const float* a, float* s, int L) {
    float zeroA[11], poleA[11];
    Expand(a, 0.5f, zeroA);
    Expand(a, 0.8f, poleA);
    // The input power has to be gathered before s is overwritten at the end, because the gain
    // correction compares it with the filtered power.
    for (int n = 0; n < L; ++n)
        st->inputPower = 0.99f * st->inputPower + 0.01f * s[n] * s[n];
    float y[kCelpMaxSubframe];
    ZeroFilter(zeroA, s, y, L, st->postZero);
    PoleFilter(poleA, y, y, L, st->postPole);
    float k1 = FirstReflection(poleA);
    for (int n = 0; n < L; ++n) {
        float x = y[n];
        // A positive k1 means a spectrum that falls with frequency, which the difference flattens.
        // The tilt memory takes the uncorrected x, so the correction does not feed back on itself.
        if (k1 > 0) y[n] = x - 0.5f * k1 * st->tilt[0];
        st->tilt[0] = x;
    }
    for (int n = 0; n < L; ++n)
        st->outputPower = 0.99f * st->outputPower + 0.01f * y[n] * y[n];
    // Brings the filtered speech back to the smoothed level of the input; with no output power
    // yet, the scale stays 1.
    float scale = st->outputPower > 0 ? std::sqrt(st->inputPower / st->outputPower) : 1.0f;
    for (int n = 0; n < L; ++n)
        s[n] = y[n] * scale;
}

// Attenuates a subframe that clips: 10 or more samples beyond 16 bits, or 5 to 9 whose
// magnitudes add up past a million.
void Declip(float* s, int L) {
    for (int n = 0; n < L; ++n) {
        if (!std::isfinite(s[n])) s[n] = 0; // an unstable filter must not stall the loop
    }
    // Each round multiplies by 0.05: ten samples of 1000000 become 50000, still too large, then
    // 2500. The limit of 32 rounds bounds the loop.
    for (int round = 0; round < 32; ++round) {
        int count = 0;
        double sum = 0;
        for (int n = 0; n < L; ++n) {
            if (std::fabs(s[n]) > 32768.0f) {
                ++count;
                sum += std::fabs(s[n]);
            }
        }
        bool clips = count >= 10 || (count >= 5 && sum > 1000000.0);
        if (!clips) return;
        for (int n = 0; n < L; ++n)
            s[n] *= 0.05f;
    }
}
} // namespace

extern "C" CelpDecoderState* CelpNewDecoder() {
    void* block = KoAlloc(sizeof(CelpDecoderState));
    return block != nullptr ? new (block) CelpDecoderState : nullptr;
}

extern "C" void CelpInitDecoder(CelpDecoderState* st, int frameLength) {
    InitCommon(st, frameLength);
    st->oddBits = 26;
    st->evenBits = 23;
}

extern "C" int CelpDecodeFrame(const uint8_t* frame, int16_t* samples, CelpDecoderState* st) {
    const int L = st->frameLength / 4;
    BitReader bits{frame};
    float lsf[10];
    for (int i = 0; i < 10; ++i)
        lsf[i] = LsfLevel(i, static_cast<int>(bits.Get(kLsfWidths[i])));
    SubframeParams params[4];
    for (int k = 0; k < 4; ++k) {
        params[k].delayField = static_cast<int>(bits.Get(k % 2 == 0 ? 8 : 5));
        params[k].pitchGain = static_cast<int>(bits.Get(5));
        params[k].codeword = static_cast<int>(bits.Get(8));
        params[k].codebookGain = static_cast<int>(bits.Get(5));
    }
    const float* delays = DelayTable();
    int previousIndex = 0;
    for (int k = 0; k < 4; ++k) {
        int index = params[k].delayField;
        if (k % 2 == 0) {
            previousIndex = index;
        } else {
            // Odd subframes carry a 5-bit offset from the even subframe before them. previousIndex
            // changes only on even ones, so subframe 3 is relative to subframe 2.
            index = OffsetBase(previousIndex) + params[k].delayField;
        }
        float e[kCelpMaxSubframe];
        BuildExcitation(st->acb, st->memoryLength, L, delays[index],
                        kPitchGainLevels[params[k].pitchGain], params[k].codeword + 1,
                        kCodebookGainLevels[params[k].codebookGain], e);
        float subLsf[10], a[11];
        InterpolateLsf(st->previousLsf, lsf, k, subLsf);
        LsfToPredictor(subLsf, a);
        float s[kCelpMaxSubframe];
        PoleFilter(a, e, s, L, st->synthesis);
        Postfilter(st, a, s, L);
        Declip(s, L);
        // Declip lets a few oversized samples through, so the clamp is still needed before the
        // cast.
        for (int n = 0; n < L; ++n)
            samples[k * L + n] =
                static_cast<int16_t>(std::clamp(std::nearbyint(s[n]), -32768.0f, 32767.0f));
    }
    // Replaced only after the loop, because all four subframes interpolate from the previous
    // frame's LSFs.
    std::copy(lsf, lsf + 10, st->previousLsf);
    return st->frameLength;
}

extern "C" void CelpFree(void* state) {
    KoFree(&state);
}
