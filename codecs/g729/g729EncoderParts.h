// Steps of the G.729 frame coder shared by its source files: the frame's LPC analysis, the
// choice of filters, the fixed-codebook dispatch by rate, and inactive (Annex B) frames.
#pragma once

#include "g729Encoder.h"

namespace g729 {

constexpr int kFilterLen = kOrderBwd + 1;

struct FrameAnalysis {
    float r[kLagOrder + 1] = {};     // autocorrelation after the lag window
    float rRaw[kLagOrder + 1] = {};  // autocorrelation before the lag window
    float aFwd[kOrder + 1] = {};     // forward LPC of the frame
    float rc[kOrder] = {};           // reflection coefficients of the forward analysis
    float lspNew[kOrder] = {};
    float aBwd[kFilterLen] = {};  // weighted backward LPC (11.8 kbit/s)
    int vad = 1;
    float energyDb = 0.0f;
    int rate = kRate8k;
};

struct FrameFilters {
    float aq[2 * kFilterLen] = {};   // quantised (or backward) synthesis filters
    float ap1[2 * kFilterLen] = {};  // weighting numerators
    float ap2[2 * kFilterLen] = {};  // weighting denominators
    int order = kOrder;
    int orderW = kOrder;
    int lpcMode = 0;
};

void analyseFrame(int frameCounter, int dtx, int rate, FrameAnalysis* an, g729EncoderState* st);
// Writes the frame type, the LPC mode (11.8 kbit/s) and the LSP indices; advances p.
void chooseFilters(int rate, FrameAnalysis* an, FrameFilters* f, int*& p, g729EncoderState* st);
// resLtp: the long-term residual (LPC residual less the pitch contribution).
void encodeCodebook(int rate, int lpcMode, const float* x, const float* resLtp, const float* h,
                    int t0, int subframe, float* code, float* y, int*& p, g729EncoderState* st);
void codeInactiveFrame(int* prm, FrameAnalysis* an, float* synth, g729EncoderState* st);

// Annex E codebook search data: the preset signs, the target correlation with those signs
// applied, and the signed correlations of the five-track layout.
constexpr int kTracks = 5;
constexpr int kTrackPositions = 8;
struct CodebookSearchData {
    float d[kSubframe] = {};
    float sign[kSubframe] = {};
    float rrDiag[kTracks][kTrackPositions] = {};  // rr(p, p) of each position of a track
    // Track t position i against track t + 1 (mod 5) position j, signs applied.
    float rrPair[kTracks][kTrackPositions][kTrackPositions] = {};
};
constexpr int kMaxPulses = 12;
struct CodebookPulses {
    int pos[kMaxPulses] = {};
    int track[kMaxPulses] = {};
    int count = 0;
    float corr = 0.0f;    // sum of the signed target correlations of the pulses
    float energy = 0.0f;  // energy of the filtered code vector
};
void g729PulseSigns(const float* d, const float* res, CodebookSearchData* s);
void g729ImpulseCorrelations5(const float* h, CodebookSearchData* s);
// cor[i]: what a pulse at position track + 5i adds to the energy, given the filtered code
// vector vec of the pulses already placed.
void g729TrackCorrelation(const float* h, const float* vec, int track, const float* sign,
                          const float* rrDiag, float* cor);
// Best pair (track x position ix, track x + 1 position iy) by correlation^2 / energy given
// the placed pulses' correlation ps and energy alp, which are updated.
void g729PairSearch(const CodebookSearchData& s, int trackX, const float* corX, const float* corY,
                    float* ps, float* alp, int* ix, int* iy);
int g729EncodeTrackPulses3(const int* pos, const float* sign);
void g729BuildCode(const CodebookSearchData& s, const CodebookPulses& p, const float* h,
                   float* code, float* y);
void g729CodebookSearch35(const float* x, const float* resLtp, const float* h, int t0, float sharp,
                          float* code, float* y, int* index);
void g729CodebookSearch44(const float* x, const float* resLtp, const float* h, int t0, float sharp,
                          float* code, float* y, int* index);

// Annex B voice activity (1 voice, 0 noise) and the Annex E music detector.
void g729VadInit(g729EncoderState* st);
int g729VadDecision(float dSLE, float dSE, float sd, float dSZC);
int g729Vad(float rc, const float* lsf, const float* r, const float* window, int frame, int prev,
            int pprev, float* energyDb, g729EncoderState* st);
void g729MusicDetect(int rate, float energy, const float* rc, const int* lags, const float* gains,
                     int stationary, int frame, int prevVad, int* vad, float energyDb,
                     g729EncoderState* st);
// Annex B comfort-noise analysis: autocorrelation store, SID decision and parameters.
void g729CngUpdate(const float* r, int vad, g729EncoderState* st);
void g729CngEncode(float* exc, int prevVad, float* lspOldQ, float* aq, int* prm,
                   g729EncoderState* st);
void g729SidLsfQuantise(const float* lsp, float* lspq, float (*history)[kOrder], int* index);

// Annex B and E steps of the frame analysis.
int g729DetectVoice(int frameCounter, FrameAnalysis* an, g729EncoderState* st);
void g729BackwardAnalysis(const float* synth, float* aBwd, g729EncoderState* st);
void g729BackwardStatistics(float gainB, float gainF, int mode, int prevMode, LpcModeStats* s);
int g729LpcModeDecision(const FrameAnalysis* an, const float* aqFwd, const float* lspNewQ,
                        g729EncoderState* st);
// 35-bit (forward) or 44-bit (backward) codebook search; writes five indices at p.
void g729CodebookSearchE(int lpcMode, const float* x, const float* resLtp, const float* h, int t0,
                         float sharp, float* code, float* y, int* p, g729EncoderState* st);

}  // namespace g729
