// Signal routines shared by the G.729 encoder and decoder: LPC/LSP conversions, filters,
// LSP decoding, backward LPC pieces, comfort-noise excitation and the excitation decoders.
#pragma once

#include <cstdint>

namespace g729 {

constexpr int kFrame = 80;     // samples per 10 ms frame
constexpr int kSubframe = 40;  // samples per subframe
constexpr int kOrder = 10;     // forward LPC order
constexpr int kOrderBwd = 30;  // backward LPC order (11.8 kbit/s)
constexpr int kPitchMin = 20;
constexpr int kPitchMax = 143;
constexpr int kInterpLen = 11;  // taps on each side of the excitation interpolation + 1
constexpr int kExcHistory = kPitchMax + kInterpLen;  // 154 past excitation samples
constexpr int kBwdWindow = 145;                      // samples of the hybrid window
constexpr int kBwdPast = kBwdWindow - kFrame;        // 65
constexpr int kMaPast = 4;                           // frames of MA prediction
constexpr float kGap1 = 0.0012f;
constexpr float kGap2 = 0.0006f;
constexpr float kGap3 = 0.0392f;
constexpr float kSharpMin = 0.2f;
constexpr float kSharpMax = 0.7945f;
constexpr int16_t kCngSeedInit = 11111;

// Rates of the frame coder.
constexpr int kRate6k4 = 0;
constexpr int kRate8k = 1;
constexpr int kRate11k8 = 2;

// LSP decoder memories (one per decoder; the encoder keeps the same LSF history).
struct LspDecoderMemory {
    float history[kMaPast][kOrder] = {};  // quantiser outputs, newest first
    float lastLsf[kOrder] = {};           // last good LSF vector
    int lastMa = 0;                       // MA predictor of the last good frame
};

// Phase-dispersion memory of the 6.4 kbit/s decoder (also updated at the other rates).
struct PhaseDispersionMemory {
    int state = 0;
    float pitchGains[6] = {};  // newest first
    float codeGain = 0.0f;
    int onset = 0;
};

struct DominanceCounts {
    int backward = 0;
    int forward = 0;
};

// ---- vector helpers -------------------------------------------------------------------
void g729VecSub(const float* x, const float* y, float* z, int16_t n);
float g729VecDot(const float* x, const float* y, int16_t n);
void g729VecWeightedSum(float a, const float* x, float b, const float* y, float* z, int16_t n);
void g729VecScale(float a, const float* x, float* z, int16_t n);
void g729Zero(float* x, int n);
void g729Copy(const float* src, float* dst, int n);

// ---- LPC / LSP ------------------------------------------------------------------------
void g729LspPolynomial(const float* lsp, float* f);  // lsp read every second value
void g729LspToLpc(const float* lsp, float* a);
void g729LspToLsf(const float* lsp, float* lsf, int n);
void g729LsfToLsp(const float* lsf, float* lsp, int n);
void g729WeightLpc(const float* a, float gamma, int m, float* out);
void g729InterpolateQuantisedLpc(const float* lspOld, const float* lspNew, float* aSub1,
                                 float* aSub2);
void g729InterpolateLpc(const float* lspOld, const float* lspNew, float* lsfInt, float* lsfNew,
                        float* aSub1, float* aSub2);
void g729Convolve(const float* x, const float* h, float* y, int len);
// y[n] = x[n] - sum a[j] y[n-j]; mem holds the m past outputs, oldest first.
void g729SynthesisFilter(int m, const float* a, const float* x, float* y, int len, float* mem,
                         bool update);
// The same with a 30-value memory shared by filters of order 10 and 30.
void g729SynthesisFilter30(int m, const float* a, const float* x, float* y, int len, float* mem30);
// Two signals through the same filter, each with its own 30-sample memory (both updated).
void g729SynthesisFilter30Dual(int m, const float* a, const float* x1, float* y1, float* mem1,
                               const float* x2, float* y2, float* mem2, int len);
// y[n] = x[n] + sum a[j] x[n-j]; x has m past samples before it; x and y do not overlap.
void g729Residual(int m, const float* a, const float* x, float* y, int len);

// ---- LSP quantiser pieces and the LSP decoder --------------------------------------------
void g729LspSpread(float* lsf, float gap);
void g729LspSpreadLow(float* lsf, float gap);
void g729LspSpreadHigh(float* lsf, float gap);
void g729LspPredictCompose(const float* out, float* lsf, const float (*ma)[kOrder],
                           const float (*history)[kOrder], const float* sum);
void g729LspPredictExtract(const float* lsf, float* out, const float (*ma)[kOrder],
                           const float (*history)[kOrder], const float* sumInv);
void g729LsfHistoryUpdate(const float* v, float (*history)[kOrder]);
void g729LsfStabilise(float* lsf);
void g729LspFromIndices(const float (*cb1)[kOrder], const float (*cb2)[kOrder], int i0, int i1,
                        int i2, const float (*ma)[kOrder], const float (*history)[kOrder],
                        float* lsf, const float* sum, float* out);
void g729LspDecoderReset(LspDecoderMemory* mem);
void g729LspDequantise(const int* index, float* lsf, int erased, LspDecoderMemory* mem);
void g729LspDecode(const int* index, float* lsp, int erased, LspDecoderMemory* mem);

// ---- backward LPC (11.8 kbit/s) --------------------------------------------------------
void g729HybridWindowAutocorr(const float* s, float* r, float* recMem);
void g729BackwardLagWindow(float* r);
void g729BackwardDominance(int* flag, int lpcMode, DominanceCounts* counts);
void g729BackwardSwitchFilter(float* aSub1, float* aSub2, const float* last, float* factor);
float g729EnergyDb(const float* x, int n);

// Levinson memory: the last stable filter and its first two reflection coefficients.
struct LevinsonMemory {
    float a[kOrderBwd + 1] = {1.0f};
    float rc[2] = {};
};
// rc receives the m reflection coefficients; the memory keeps the first two.
float g729Levinson(int m, const float* r, float* a, float* rc, LevinsonMemory* mem);

// ---- Annex D phase dispersion, Annex B comfort noise ----------------------------------
void g729PhaseDispersionUpdate(float pitchGain, float codeGain, PhaseDispersionMemory* mem);
int16_t g729Random(int16_t* seed);
float g729Gauss(int16_t* seed);
int g729QuantiseEnergy(float energy, float* quantised);
void g729QuantiseSidGain(const float* energies, int frames, float* quantised, int* index);
// Taming memory of the encoder (four error values, newest first).
struct TamingMemory {
    float err[4] = {1.0f, 1.0f, 1.0f, 1.0f};
};
// exc points at the current frame inside the excitation history.
void g729RandomExcitation(float gain, float* exc, int16_t* seed, bool encoder,
                          PhaseDispersionMemory* pd, TamingMemory* taming);
// The noise MA predictors of the SID quantiser, [predictor][frame][coefficient].
const float (*g729NoiseLsfTable())[kMaPast][kOrder];
void g729SidLsfDecode(const int* index, float* lsp, float (*history)[kOrder]);

// ---- excitation decoding ---------------------------------------------------------------
void g729DecodeLag(int index, int pitMin, int pitMax, int subframe, int* t0, int* frac, int rate);
void g729AdaptiveVector(float* exc, int t0, int frac, int len);
struct PitchTracker {
    int prevDelay = 30;
    int count = 0;
    int staDelay = 30;
    int staFrac = 0;
};
void g729PitchTrack(int* t0, int* frac, PitchTracker* tr);
void g729DecodeCodebook17(int sign, int index, float* code);
void g729DecodeCodebook11(int sign, int index, float* code);
void g729DecodeTrackPulses(int index, int track, int pulses, float* code);
void g729DecodeCodebook35(const int* index, float* code);
void g729DecodeCodebook44(const int* index, float* code);

struct GainConcealment {
    float attenuation = 1.0f;
    int badCount = 0;
    bool stationary = false;
};
void g729DecodeGains(int index, const float* code, int len, int bad, float* gp, float* gc, int rate,
                     GainConcealment* conceal, float* pastEnergy);
void g729DecodeGains6k(int index, const float* code, int len, int bad, float* gp, float* gc,
                       float* pastEnergy);
void g729GainPredict(const float* pastEnergy, const float* code, int len, float* predicted);
void g729GainUpdate(float* pastEnergy, float correction);
void g729GainUpdateErasure(float* pastEnergy);
void g729PhaseDispersion(const float* exc, float* out, float codeGain, float pitchGain,
                         const float* code, PhaseDispersionMemory* mem);

// ---- bitstream --------------------------------------------------------------------------
int g729PitchParity(int index);
int g729CheckPitchParity(int index, int parity);
constexpr uint16_t kSerialSync = 0x6B21;
constexpr uint16_t kSerialZero = 0x007F;
constexpr uint16_t kSerialOne = 0x0081;
constexpr int kSerialMaxBits = 118;
// prm[0] is the frame type; serial gets the sync word, the bit count and one word per bit.
// Returns the number of words written, or 0 for a frame type outside 0 to 4.
int g729ParamsToSerial(const int* prm, uint16_t* serial);
// serial[0] is the bit count; prm gets the frame type then (type 4: LPC mode) the parameters.
// Returns 0, or -1 for an unknown bit count.
int g729SerialToParams(const uint16_t* serial, int* prm);
void g729PackSpeech(const int* prm, uint8_t* out);
void g729UnpackSpeech(const uint8_t* in, int* prm);
void g729PackSid(const int* prm, uint8_t* out);
void g729UnpackSid(const uint8_t* in, int* prm);

}  // namespace g729
