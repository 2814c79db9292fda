// G.729 Annex E on the encoder side: backward LPC analysis of the past synthesis and the
// per-frame choice between forward and backward LPC with its long-term statistics.
#include "g729EncoderParts.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

// Fits a backward filter to the past synthesis and decides frame by frame whether it replaces the
// forward filters. The decision compares the prediction gains of the forward, backward and
// smoothed backward filters on the speech. The state that lasts is st->modeStats: its global score
// sets how much gain the backward filter may give away, and unless the frame is quiet it is then
// moved by that frame's gains and mode.
void g729BackwardAnalysis(const float* synth, float* aBwd, g729EncoderState* st)
{
    float r[kOrderBwd + 1];
    float a[kOrderBwd + 1];
    float rc[kOrderBwd];
    g729HybridWindowAutocorr(synth, r, st->hwMem);
    g729BackwardLagWindow(r);
    g729Levinson(kOrderBwd, r, a, rc, &st->levinson30);
    // One coefficient of 8 or more, or a NaN, rejects the whole set and the last accepted one is
    // used again. aBwdUsable is saved before g729WeightLpc, so a reused set is weighted once, not
    // twice.
    bool usable = true;
    for (float c : a)
        usable = usable && c < 8.0f;
    if (usable)
        g729Copy(a, st->aBwdUsable, kOrderBwd + 1);
    else
        g729Copy(st->aBwdUsable, a, kOrderBwd + 1);
    g729WeightLpc(a, 0.98f, kOrderBwd, aBwd);
}

namespace {

int16_t clamp16(int v, int lo, int hi)
{
    return static_cast<int16_t>(v < lo ? lo : (v > hi ? hi : v));
}

}  // namespace

void g729BackwardStatistics(float gainB, float gainF, int mode, int prevMode, LpcModeStats* s)
{
    int global = s->global;
    if (mode == 1) {
        s->count = clamp16(s->count + 1, 0, 21);
        s->value = clamp16(s->value + 250, 0, 32767);
        if (s->count == 20)
            global += 2500;
        else if (s->count > 20)
            global += 500;
    } else if (prevMode == 1) {
        // Leaving a short backward run is costly: after 8 frames value is 2000 and global loses
        // 3000, after 20 it loses nothing here.
        if (s->count < 20)
            global -= 5000 - s->value;
        s->count = 0;
        s->value = 0;
    }
    if (global < 13000) {
        float d = gainB - gainF;
        global += d > 4.0f   ? 3200
                  : d > 3.0f ? 2400
                  : d > 2.0f ? 1600
                  : d > 1.0f ? 800
                  : d > 0.0f ? 400
                             : 0;
    }
    float d = gainF - gainB;
    global -= d > 4.7f   ? 6400
              : d > 4.0f ? 3200
              : d > 3.0f ? 1600
              : d > 2.0f ? 800
              : d > 1.0f ? 400
                         : 0;
    s->global = clamp16(global, 0, 32000);
}

namespace {

float predictionGain(float speechDb, const float* speech, const float* a1, const float* a2, int m)
{
    float res[kFrame];
    g729Residual(m, a1, speech, res, kSubframe);
    g729Residual(m, a2, speech + kSubframe, res + kSubframe, kSubframe);
    return speechDb - g729EnergyDb(res, kFrame);
}

}  // namespace

int g729LpcModeDecision(const FrameAnalysis* an, const float* aqFwd, const float* lspNewQ,
                        g729EncoderState* st)
{
    const float* speech = st->speech + kWindow - kFrame - kSubframe;
    float speechDb = g729EnergyDb(speech, kFrame);
    float gainB = predictionGain(speechDb, speech, an->aBwd, an->aBwd, kOrderBwd);
    float a1[kFilterLen];
    float a2[kFilterLen];
    g729Copy(an->aBwd, a1, kFilterLen);
    g729Copy(an->aBwd, a2, kFilterLen);
    // The smoothing runs on copies, so this trial changes neither an->aBwd nor st->switchFactor.
    float factor = st->switchFactor;
    g729BackwardSwitchFilter(a1, a2, st->aLast, &factor);
    float gainBs = predictionGain(speechDb, speech, a1, a2, kOrderBwd);
    float gainF = predictionGain(speechDb, speech, aqFwd, aqFwd + kFilterLen, kOrder);

    LpcModeStats& s = st->modeStats;
    // The tolerated loss grows with global, from 1 dB at 0 to 4.66 dB at 32000.
    float thres = 1.0f + 0.000114375f * static_cast<float>(s.global);
    int mode = 0;
    bool backwardGood = gainB > 0.0f && gainBs > 0.0f;
    if (s.global >= 13000 && backwardGood && gainB > gainF - thres && gainBs > gainF - thres)
        mode = 1;
    if (mode == 0 && st->prevLpcMode == 1 && backwardGood) {
        float dist = 0.0f;
        for (int i = 0; i < kOrder; i++) {
            float t = st->lspOldQ[i] - lspNewQ[i];
            dist += t * t;
        }
        // A sum of squares is never below 0, so only a saturated global can prolong a backward run
        // on steady LSPs.
        float limit = s.global < 32000 ? 0.0f : 0.03f;
        if (dist < limit)
            mode = 1;
    }
    // Quiet frames go forward and skip the statistics; the cap of 13000 still passes the gate
    // above.
    if (speechDb < 40.0f) {
        mode = 0;
        if (s.global > 13000)
            s.global = 13000;
    } else {
        g729BackwardDominance(&st->dominanceFlag, mode, &st->dominance);
        g729BackwardStatistics(gainB, gainF, mode, st->prevLpcMode, &s);
    }
    // g729BackwardSwitchFilter subtracts 0.1 first, so the next backward run starts at a factor of
    // 1.0.
    if (mode == 0)
        st->switchFactor = 1.1f;
    return mode;
}

}  // namespace g729
