// G.729 frame analysis of the encoder: forward LPC, voice activity (DTX on), backward LPC at
// 11.8 kbit/s, LSP quantisation, the LPC mode, and the perceptual weighting filters.
#include "g729EncoderParts.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

void analyseFrame(int frameCounter, int dtx, int rate, FrameAnalysis* an, g729EncoderState* st)
{
    an->rate = rate;
    g729Autocorrelation(st->speech, kLagOrder, an->rRaw);
    // The unwindowed values stay in rRaw for the comfort-noise averaging and the music detector,
    // while the lag window changes only r.
    g729Copy(an->rRaw, an->r, kLagOrder + 1);
    g729LagWindow(kLagOrder, an->r);
    g729Levinson(kOrder, an->r, an->aFwd, an->rc, &st->levinson10);
    g729LpcToLsp(an->aFwd, an->lspNew, st->lspOld);
    an->vad = 1;
    // Without DTX every frame counts as active.
    if (dtx != 0)
        an->vad = g729DetectVoice(frameCounter, an, st);
    // The backward filter comes from past synthesised speech, so no coefficients need to be sent
    // for it. It is computed only where it may be chosen.
    if (rate == kRate11k8 && an->vad != 0)
        g729BackwardAnalysis(st->synth, an->aBwd, st);
}

namespace {

void forwardFilters(const float* lspOld, const float* lspNew, float* a)
{
    // Only the first kOrder + 1 entries of each slot are filled, and whole slots are copied later,
    // so the tail must be zero.
    g729Zero(a, 2 * kFilterLen);
    float sub1[kOrder + 1];
    float sub2[kOrder + 1];
    g729InterpolateQuantisedLpc(lspOld, lspNew, sub1, sub2);
    g729Copy(sub1, a, kOrder + 1);
    g729Copy(sub2, a + kFilterLen, kOrder + 1);
}

}  // namespace

void chooseFilters(int rate, FrameAnalysis* an, FrameFilters* f, int*& p, g729EncoderState* st)
{
    // Unquantised filters (weighting) and their LSFs.
    float a[2 * kFilterLen] = {};
    float lsfInt[kOrder];
    float lsfNew[kOrder];
    float sub1[kOrder + 1];
    float sub2[kOrder + 1];
    // After a backward frame there is no interpolation: the new LSPs stand at both ends. The
    // quantised set below follows the same rule, since lspOldQ is not updated in backward frames.
    const float* lspFrom = st->prevLpcMode == 0 ? st->lspOld : an->lspNew;
    g729InterpolateLpc(lspFrom, an->lspNew, lsfInt, lsfNew, sub1, sub2);
    g729Copy(sub1, a, kOrder + 1);
    g729Copy(sub2, a + kFilterLen, kOrder + 1);

    float lspNewQ[kOrder];
    float residual[kOrder];
    int index[2];
    // Runs before the mode is known because the mode decision compares the forward filter as well.
    // The residual enters the history only if the forward mode wins.
    g729LspQuantise(an->lspNew, lspNewQ, index, st->lspHistory, residual);
    float aqFwd[2 * kFilterLen];
    forwardFilters(st->prevLpcMode == 0 ? st->lspOldQ : lspNewQ, lspNewQ, aqFwd);

    f->lpcMode = 0;
    if (rate == kRate11k8) {
        f->lpcMode = g729LpcModeDecision(an, aqFwd, lspNewQ, st);
    } else {
        st->dominanceFlag = 0;
        st->switchFactor = 1.1f;
        // Lets the statistic fall back by 2621 per frame, but not below 10000: 15000 becomes
        // 12379, then 10000. Values already at or below 10000 stay as they are.
        if (st->modeStats.global > 10000) {
            int g = st->modeStats.global - 2621;
            st->modeStats.global = static_cast<int16_t>(g < 10000 ? 10000 : g);
        }
    }
    g729Copy(an->lspNew, st->lspOld, kOrder);

    if (f->lpcMode == 1) {
        // Both subframes start from the same backward filter. The switch filter then gets the last
        // filter in use, so aLast may be replaced only after this call.
        g729Copy(an->aBwd, f->aq, kFilterLen);
        g729Copy(an->aBwd, f->aq + kFilterLen, kFilterLen);
        g729BackwardSwitchFilter(f->aq, f->aq + kFilterLen, st->aLast, &st->switchFactor);
        f->order = kOrderBwd;
    } else {
        g729Copy(aqFwd, f->aq, 2 * kFilterLen);
        f->order = kOrder;
    }
    g729Copy(f->aq + kFilterLen, st->aLast, kFilterLen);

    float gamma1[2];
    float gamma2[2];
    const float* aw = a;
    f->orderW = kOrder;
    // Weighting uses the backward filter only when that mode is dominant. Otherwise it uses the
    // unquantised forward filter, even in a backward frame.
    if (f->lpcMode == 1 && st->dominanceFlag != 0) {
        g729WeightingBackward(gamma1, gamma2, st->dominanceFlag);
        aw = f->aq;
        f->orderW = kOrderBwd;
    } else {
        g729WeightingAdaptive(gamma1, gamma2, lsfInt, lsfNew, an->rc, &st->weighting);
    }
    for (int sf = 0; sf < 2; sf++) {
        g729Zero(f->ap1 + sf * kFilterLen, kFilterLen);
        g729Zero(f->ap2 + sf * kFilterLen, kFilterLen);
        g729WeightLpc(aw + sf * kFilterLen, gamma1[sf], f->orderW, f->ap1 + sf * kFilterLen);
        g729WeightLpc(aw + sf * kFilterLen, gamma2[sf], f->orderW, f->ap2 + sf * kFilterLen);
    }

    *p++ = rate + 2;
    // The frame type just stored is the rate plus 2. Only type 4 has a mode after it, which
    // g729ParamsToSerial expects in prm[1].
    if (rate == kRate11k8)
        *p++ = f->lpcMode;
    // The predictor history may move only when the LSP indices are sent, because the decoder
    // cannot follow it otherwise.
    if (f->lpcMode == 0) {
        g729Copy(lspNewQ, st->lspOldQ, kOrder);
        g729LsfHistoryUpdate(residual, st->lspHistory);
        *p++ = index[0];
        *p++ = index[1];
    }
}

void encodeCodebook(int rate, int lpcMode, const float* x, const float* resLtp, const float* h,
                    int t0, int subframe, float* code, float* y, int*& p, g729EncoderState* st)
{
    int sign = 0;
    if (rate == kRate8k) {
        *p++ = g729CodebookSearch17(x, h, t0, st->sharp, subframe, code, y, &sign, &st->budget);
        *p++ = sign;
    } else if (rate == kRate6k4) {
        *p++ = g729CodebookSearch11(x, h, t0, st->sharp, code, y, &sign);
        *p++ = sign;
    } else {
        if (lpcMode == 1)
            g729CodebookSearch44(x, resLtp, h, t0, st->sharp, code, y, p);
        else
            g729CodebookSearch35(x, resLtp, h, t0, st->sharp, code, y, p);
        // The two searches at this rate write their five parameters at p themselves. At the lower
        // rates the search returns the position index and hands back the sign, which is stored
        // after it.
        p += 5;
    }
}

}  // namespace g729
