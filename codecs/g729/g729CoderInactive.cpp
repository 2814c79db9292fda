// G.729 encoder with discontinuous transmission: the per-frame voice decision (Annex B
// detector, Annex E music detector) and the coding of inactive frames as SID or nothing.
#include "g729EncoderParts.h"
#include "g729Tables.h"

namespace g729 {

// The music detector can overrule the first decision through vad, so the comfort-noise update
// comes last and sees the final value. prevVad still describes the two previous frames here and is
// shifted at the end of the frame.
int g729DetectVoice(int frameCounter, FrameAnalysis* an, g729EncoderState* st)
{
    float lsf[kOrder];
    g729LspToLsf(an->lspNew, lsf, kOrder);
    float energyDb = 0.0f;
    int vad = g729Vad(an->rc[1], lsf, an->r, st->speech, frameCounter, st->prevVad[0],
                      st->prevVad[1], &energyDb, st);
    g729MusicDetect(an->rate, an->rRaw[0], an->rc, st->lagHistory, st->gainHistory, st->prevLpcMode,
                    frameCounter, st->prevVad[0], &vad, energyDb, st);
    an->energyDb = energyDb;
    g729CngUpdate(an->rRaw, vad, st);
    return vad;
}

namespace {

// Keeps the weighting, error and synthesis memories running through a comfort-noise frame,
// with the flat-spectrum weighting factors.
void updateMemories(const float* aq, const float* synth, g729EncoderState* st)
{
    const float* speech = st->speech + kWindow - kFrame - kSubframe;
    float* wsp = st->wspBuf + kWspHistory;
    for (int sf = 0; sf < 2; sf++) {
        int i = sf * kSubframe;
        const float* a = aq + sf * kFilterLen;
        float ap1[kOrder + 1];
        float ap2[kOrder + 1];
        g729WeightLpc(a, 0.94f, kOrder, ap1);
        g729WeightLpc(a, 0.6f, kOrder, ap2);
        g729Residual(kOrder, ap1, speech + i, wsp + i, kSubframe);
        g729SynthesisFilter30(kOrder, ap2, wsp + i, wsp + i, kSubframe, st->memW);
        // The saved error tail stands in front of the new errors, so the filter can look back past
        // the subframe start.
        float err[kOrderBwd + kSubframe];
        g729Copy(st->memErr, err, kOrderBwd);
        for (int n = 0; n < kSubframe; n++)
            err[kOrderBwd + n] = speech[i + n] - synth[i + n];
        // Keeps the last kOrderBwd errors, enough for a backward filter in the next frame although
        // this one uses order kOrder.
        g729Copy(err + kSubframe, st->memErr, kOrderBwd);
        float we[kSubframe];
        g729Residual(kOrder, ap1, err + kOrderBwd, we, kSubframe);
        // The filtered values are discarded; the call matters for the state it leaves in memW0.
        g729SynthesisFilter30(kOrder, ap2, we, we, kSubframe, st->memW0);
    }
}

}  // namespace

void codeInactiveFrame(int* prm, FrameAnalysis* an, float* synth, g729EncoderState* st)
{
    float* exc = st->excBuf + kExcHistory;
    // The comfort-noise filters fill only part of each slot, and the whole second slot is copied
    // to aLast below, so the rest must be zero.
    float aq[2 * kFilterLen] = {};
    // prevVad[0] still holds the previous frame's decision, by which the first frame of a pause is
    // recognised. The call also replaces lspOldQ with the SID LSPs.
    g729CngEncode(exc, st->prevVad[0], st->lspOldQ, aq, prm, st);
    for (int sf = 0; sf < 2; sf++)
        g729SynthesisFilter30(kOrder, aq + sf * kFilterLen, exc + sf * kSubframe,
                              synth + sf * kSubframe, kSubframe, st->memSyn);
    updateMemories(aq, synth, st);
    // Adds one entry per subframe, as active frames do, with a neutral gain in place of a measured
    // one.
    for (int k = 0; k < 2; k++) {
        for (int i = 4; i > 0; i--)
            st->gainHistory[i] = st->gainHistory[i - 1];
        st->gainHistory[0] = 0.5f;
    }
    st->sharp = kSharpMin;
    g729Copy(aq + kFilterLen, st->aLast, kFilterLen);
    g729Copy(an->lspNew, st->lspOld, kOrder);
    // Lets the next active frame interpolate from lspOld and lspOldQ, both of which this frame has
    // refreshed.
    st->prevLpcMode = 0;
    st->dominanceFlag = 0;
    st->switchFactor = 1.1f;
    // The same decay towards 10000 that chooseFilters applies below 11.8 kbit/s, so pauses also
    // weaken the backward preference.
    if (st->modeStats.global > 10000) {
        int g = st->modeStats.global - 2621;
        st->modeStats.global = static_cast<int16_t>(g < 10000 ? 10000 : g);
    }
    st->prevVad[1] = st->prevVad[0];
    st->prevVad[0] = 0;
}

}  // namespace g729
