// Encoder-side G.729 routines: LPC analysis, LSP quantisers, perceptual weighting, pitch and
// codebook searches, gain quantisers and the taming of the pitch gain.
#pragma once

#include "g729Dsp.h"

namespace g729 {

constexpr int kWindow = 240;   // LPC analysis window
constexpr int kLagOrder = 12;  // autocorrelation lags kept for the VAD

// ---- LPC analysis (G.729 clause 3.2) --------------------------------------------------
void g729Autocorrelation(const float* x, int m, float* r);
void g729LagWindow(int m, float* r);
float g729Chebyshev(float x, const float* f, int n);
void g729LpcToLsp(const float* a, float* lsp, const float* lspOld);

// ---- LSP quantiser (clause 3.2.4) --------------------------------------------------------
void g729LspWeights(const float* lsf, float* w);
void g729LspQuantiserReset(float (*history)[kOrder]);
int g729LspPreselect(const float* target);
int g729LspSelectLow(const float* target, const float* first, const float* w);
int g729LspSelectHigh(const float* target, const float* first, const float* w);
float g729LspDistance(const float* w, const float* q, const float* target, const float* sum);
int g729LspChoosePredictor(const float* dist);
void g729LspSearch(const float* lsf, const float* w, float* lsfq, const float (*history)[kOrder],
                   int* index, float* residual);
void g729LspQuantiseLsf(const float* lsf, float* lspq, int* index, const float (*history)[kOrder],
                        float* residual);
void g729LspQuantise(const float* lsp, float* lspq, int* index, const float (*history)[kOrder],
                     float* residual);

// ---- perceptual weighting (clause 3.3, Annex E) ----------------------------------------
struct WeightingMemory {
    float lar[2] = {};
    int flat = 1;  // 1 flat spectrum, 0 tilted
};
void g729WeightingAdaptive(float* gamma1, float* gamma2, const float* lsfInt, const float* lsfNew,
                           const float* rc, WeightingMemory* mem);
void g729WeightingBackward(float* gamma1, float* gamma2, int dominance);

// ---- pitch (clauses 3.4, 3.7) ------------------------------------------------------------
int g729MaxCorrelation(const float* wsp, int len, int high, int low, float* best);
int g729OpenLoopPitch(const float* wsp, int pitMin, int pitMax, int len);
void g729NormalisedCorrelation(const float* exc, const float* x, const float* h, int len, int tMin,
                               int tMax, float* corr);
float g729Interpolate3(const float* corr, int frac);
int g729ClosedLoopPitch(const float* exc, const float* x, const float* h, int len, int tMin,
                        int tMax, int subframe, int* frac, int rate);
int g729EncodeLag(int t0, int frac, int* tMin, int* tMax, int pitMin, int pitMax, int subframe,
                  int rate);
float g729PitchGain(const float* x, const float* y, float* corr, int len);
void g729TamingInit(TamingMemory* mem);
int g729TamingTest(int t0, int frac, const TamingMemory* mem);
void g729TamingUpdate(float gain, int t0, TamingMemory* mem);

// ---- fixed codebooks (clause 3.8, Annexes D and E) -------------------------------------
using CorrMatrix = float[kSubframe][kSubframe];
void g729TargetCorrelation(const float* h, const float* x, float* d);
void g729ImpulseCorrelations(const float* h, CorrMatrix& rr, int layout);
int g729PulseSearch17(const float* d, const CorrMatrix& rr, const float* h, float* code, float* y,
                      int* sign, int subframe, int* budget);
int g729CodebookSearch17(const float* x, const float* h, int t0, float sharp, int subframe,
                         float* code, float* y, int* sign, int* budget);
int g729CodebookSearch11(const float* x, const float* h, int t0, float sharp, float* code, float* y,
                         int* sign);

// ---- gains (clause 3.9) -----------------------------------------------------------------
void g729GainCorrelations(const float* x, const float* y1, const float* y2, float* corr);
void g729GainPreselect(const float* best, int* cand1, int* cand2, float predicted);
void g729GainPreselect6k(const float* best, int* cand1, int* cand2, float predicted);
int g729QuantiseGains(const float* code, const float* corr, int len, float* gp, float* gc,
                      int taming, float* pastEnergy);
int g729QuantiseGains6k(const float* code, const float* corr, int len, float* gp, float* gc,
                        int taming, float* pastEnergy);
float g729InvSqrt(float x);

}  // namespace g729
