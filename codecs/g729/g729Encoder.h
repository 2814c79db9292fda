// G.729 encoder state and the frame coder (8, 6.4 and 11.8 kbit/s; Annex B voice activity
// detection and comfort-noise parameters). Every memory, the music detector's included, is
// per encoder.
#pragma once

#include "g729Search.h"

namespace g729 {

constexpr int kWspHistory = kPitchMax;  // past weighted speech samples
constexpr int kEncParamsMax = 20;       // frame type, mode, up to 17 values

struct PreProcessState {
    float x1 = 0.0f;
    float x2 = 0.0f;
    float y1 = 0.0f;
    float y2 = 0.0f;
};

// Annex B voice activity detector.
struct VadState {
    float meanLsf[kOrder] = {};
    float minBuffer[16] = {};
    float prevMin = 1e38f;
    float nextMin = 1e38f;
    float min = 1e38f;
    float meanE = 0.0f;
    float meanSE = 0.0f;
    float meanSLE = 0.0f;
    float meanSZC = 0.0f;
    float prevEnergy = 0.0f;
    int countSil = 0;
    int countUpdate = 0;
    int countExt = 0;
    int flag = 1;
    int vFlag = 0;
    int lessCount = 0;
};

// Annex E music detector (kept per encoder).
struct MusicState {
    float meanRc[kOrder] = {};
    float meanEnergy = 0.0f;
    int countMusic = 0;
    float meanCountMusic = 0.0f;
    int countConsecutive = 0;
    int countConsecutiveRc = 0;
    float meanPitchGain = 0.5f;
    int countPitch = 0;
    float meanCountPitch = 0.0f;
    int countConsecutivePitch = 0;
};

// Annex B comfort-noise analysis.
struct CngEncoderState {
    float lspSidQ[kOrder] = {};
    float pastCoeff[kOrder + 1] = {};
    float rCoeff[kOrder + 1] = {};
    float acf[2][kOrder + 1] = {};     // autocorrelations of the last two frames
    float sumAcf[3][kOrder + 1] = {};  // sums over groups of frames
    float ener[2] = {};
    int frCur = 0;
    float curGain = 0.0f;
    int nbEner = 0;
    float sidGain = 0.0f;
    int flagChange = 0;
    float prevEnergy = 0.0f;
    int countFr0 = 0;
};

// Annex E forward/backward decision statistics.
struct LpcModeStats {
    int16_t global = 10000;
    int16_t count = 0;
    int16_t value = 0;
};

}  // namespace g729

struct g729EncoderState {
    g729::DominanceCounts dominance;
    int frameCounter = 0;
    g729::PhaseDispersionMemory phase;
    g729::TamingMemory taming;
    float speech[g729::kWindow] = {};  // new samples at +160, current frame at +120
    float wspBuf[g729::kWspHistory + g729::kFrame] = {};
    float excBuf[g729::kExcHistory + g729::kFrame] = {};
    float memSyn[g729::kOrderBwd] = {};
    float memW[g729::kOrderBwd] = {};
    float memW0[g729::kOrderBwd] = {};
    float memErr[g729::kOrderBwd] = {};
    g729::PreProcessState pre;
    float lspOld[g729::kOrder] = {};
    float lspOldQ[g729::kOrder] = {};
    float lspHistory[g729::kMaPast][g729::kOrder] = {};
    float sharp = g729::kSharpMin;
    float pastEnergy[4] = {-14.0f, -14.0f, -14.0f, -14.0f};
    g729::WeightingMemory weighting;
    float gamma1[2] = {};
    float gamma2[2] = {};
    int lagHistory[5] = {20, 20, 20, 20, 20};
    float gainHistory[5] = {0.7f, 0.7f, 0.7f, 0.7f, 0.7f};
    int budget = 30;
    // Annex B
    int prevVad[2] = {1, 1};
    int16_t cngSeed = g729::kCngSeedInit;
    g729::VadState vad;
    g729::CngEncoderState cng;
    g729::MusicState music;
    // Annex E
    float synth[g729::kBwdWindow] = {};
    int prevLpcMode = 0;
    int dominanceFlag = 0;
    g729::LpcModeStats modeStats;
    float switchFactor = 1.1f;
    float aLast[g729::kOrderBwd + 1] = {1.0f};
    float aBwdUsable[g729::kOrderBwd + 1] = {1.0f};
    g729::LevinsonMemory levinson30;
    g729::LevinsonMemory levinson10;
    float hwMem[g729::kOrderBwd + 1] = {};
};

namespace g729 {

g729EncoderState* g729EncoderCreate();
void g729EncoderFree(g729EncoderState* st);
void g729EncoderInit(int dtxEnable, g729EncoderState* st);
void g729CngEncoderInit(g729EncoderState* st);
void g729PreProcessInit(g729EncoderState* st);
void g729PreProcess(float* x, int n, g729EncoderState* st);
// Codes the 80 new samples already in st->speech. prm gets the frame type then parameters.
void g729EncodeParams(int* prm, int frameCounter, int dtx, int rate, g729EncoderState* st);

}  // namespace g729
