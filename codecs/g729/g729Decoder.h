// G.729 decoder state and the frame decoder with its post-filter (8, 6.4 and 11.8 kbit/s,
// Annex B comfort noise and frame-erasure concealment).
#pragma once

#include "g729Dsp.h"

namespace g729 {

constexpr int kPostImpulseMax = 32;              // impulse response of the short-term filter
constexpr int kPostResPast = kPitchMax + 1 + 8;  // 152 past residual samples
constexpr int kDecParamsMax = 24;                // bfi, type, mode and up to 17 parameters
constexpr int kFilterStride = kOrderBwd + 1;     // coefficients kept per subframe filter

struct PostFilterState {
    float numerator[kPostImpulseMax] = {};
    float memStp[kOrderBwd] = {};  // past outputs of 1/A(z/gd), oldest first
    float memZero[kOrderBwd] = {};
    float res[kPostResPast + kSubframe] = {};
    float gainPrev = 1.0f;
};

struct PostProcessState {
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

}  // namespace g729

// One decoder: everything a frame leaves for the next (no state is shared between decoders).
struct g729DecoderState {
    // Annex B comfort noise
    float cngGain = 0.0f;
    float sidLsp[g729::kOrder] = {};
    float sidGain = 0.0f;
    g729::DominanceCounts dominance;
    int dominanceFlag = 0;
    g729::PhaseDispersionMemory phase;
    // decoder core
    float lspOld[g729::kOrder] = {};
    float pastEnergy[4] = {-14.0f, -14.0f, -14.0f, -14.0f};
    float excBuf[g729::kExcHistory + g729::kFrame] = {};
    float memSyn[g729::kOrderBwd] = {};
    float sharp = g729::kSharpMin;
    int oldT0 = 60;
    int oldFrac = 0;
    float gainPitch = 0.0f;
    float gainCode = 0.0f;
    g729::LspDecoderMemory lspMem;
    float aLast[g729::kFilterStride] = {1.0f};
    float aErasure[g729::kFilterStride] = {1.0f};
    float aBwdUsable[g729::kFilterStride] = {1.0f};
    g729::LevinsonMemory levinson;
    float hwMem[g729::kOrderBwd + 1] = {};
    int prevBfi = 0;
    int prevLpcMode = 0;
    int prevVoicing = 0;
    float erasureFactor = 0.0f;
    float switchFactor = 1.1f;
    g729::PitchTracker tracker;
    g729::GainConcealment conceal;
    int bwdSubframes = 0;
    int16_t erasureSeed = 21845;
    int prevFrameType = 3;
    int16_t cngSeed = g729::kCngSeedInit;
    float savedEnergy = 0.0f;
    float synth[g729::kBwdWindow] = {};  // 65 past samples, then the current frame
    g729::PostFilterState post;
    g729::PostProcessState postProc;
    // values kept by the frame-level decoder
    int voicing = 60;
    float gammaDen = 0.7f;
    float gammaNum = 0.65f;
    float gammaLtp = 0.25f;
    int params[g729::kDecParamsMax] = {};
};

namespace g729 {

g729DecoderState* g729DecoderCreate();
void g729DecoderFree(g729DecoderState* st);
void g729DecoderInit(g729DecoderState* st);
void g729CngDecoderInit(g729DecoderState* st);
void g729NoiseLsfInit();

// Decodes one frame of parameters (prm[0] bad-frame indicator, prm[1] frame type, then the
// parameters) into synth (the current frame of st->synth). aOut gets two filters of
// kFilterStride coefficients.
void g729DecodeParams(int* prm, int voicing, float* synth, float* aOut, int* t0Out,
                      int* dominanceOut, int* orderOut, int* vadOut, g729DecoderState* st);
void g729CngDecode(int prevFrameType, float savedEnergy, int* ftypPos, float* exc, float* lspOld,
                   float* aOut, int16_t* seed, float (*lsfHistory)[kOrder], g729DecoderState* st);

void g729PostFilterInit(g729DecoderState* st);
void g729PostFilter(int t0, const float* in, const float* a, float* out, int* voicing,
                    float gammaDen, float gammaNum, float gammaLtp, int impulseLen, int m, int vad,
                    g729DecoderState* st);
// Steps of the post-filter on one 40-sample subframe.
void g729LongTermPostFilter(const float* res, int t0, float* out, int* voicing, float gammaLtp);
float g729PostFilterTilt(const float* num, const float* den, int m, int len, float* gainSum);
void g729ShortTermPostFilter(float* sig, const float* den, int m, float gainSum, float* mem30);
void g729TiltCompensate(const float* in, float previous, float tilt, float* out);
void g729PostFilterGain(const float* in, float* sig, float* gainPrev);
void g729PostProcessInit(g729DecoderState* st);
void g729PostProcess(float* x, int n, g729DecoderState* st);

}  // namespace g729
