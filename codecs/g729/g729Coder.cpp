// G.729 frame coder: LPC analysis and quantisation, perceptual weighting, open-loop pitch,
// then per subframe the closed-loop pitch, fixed codebook and gains (analysis by synthesis).
#include "g729Encoder.h"
#include "g729EncoderParts.h"
#include "g729Tables.h"

#include <cmath>
#include <cstdio>

namespace g729 {

using namespace g729tables;

namespace {

// Filters sit in slots of this length whatever their order. It must agree with kFilterLen, which
// chooseFilters uses to place them.
constexpr int kStride = kOrderBwd + 1;

// Weighted speech of the frame through A(z/g1)/A(z/g2) with the frame's weighting filters.
void weightedSpeech(const float* speech, const FrameFilters& f, float* wsp, float* memW)
{
    // memW carries the filter state from one subframe to the next and on into the next frame. The
    // residual also looks back orderW samples before speech.
    for (int sf = 0; sf < 2; sf++) {
        g729Residual(f.orderW, f.ap1 + sf * kStride, speech + sf * kSubframe, wsp + sf * kSubframe,
                     kSubframe);
        g729SynthesisFilter30(f.orderW, f.ap2 + sf * kStride, wsp + sf * kSubframe,
                              wsp + sf * kSubframe, kSubframe, memW);
    }
}

// Impulse response h of the weighted synthesis filter, and the target of the subframe: the
// weighted error of the zero-input response, with the LPC residual left in the excitation
// buffer for the adaptive-codebook search. The two go through the same filters side by side.
void responseAndTarget(const float* speech, const float* aq, int order, const float* ap1,
                       const float* ap2, int orderW, float* exc, float* h, float* xn,
                       g729EncoderState* st)
{
    // The coefficients of ap1, padded with zeros, are the impulse response of that filter, so only
    // the two synthesis stages remain to be applied to obtain h.
    float x[kSubframe] = {};
    g729Copy(ap1, x, orderW + 1);
    g729Residual(order, aq, speech, exc, kSubframe);
    float err[kOrderBwd + kSubframe];
    // The past error stands in front of err so that the weighting residual below can look back
    // past the subframe start. The filters run on copies, since the stored memories may advance
    // only once the final excitation is known.
    g729Copy(st->memErr, err, kOrderBwd);
    float memH[kOrderBwd] = {};
    float mem[kOrderBwd];
    g729Copy(st->memErr, mem, kOrderBwd);
    g729SynthesisFilter30Dual(order, aq, x, h, memH, exc, err + kOrderBwd, mem, kSubframe);
    g729Residual(orderW, ap1, err + kOrderBwd, xn, kSubframe);
    // The impulse response starts its second stage from zero state, while the target continues
    // from memW0.
    g729Zero(memH, kOrderBwd);
    g729Copy(st->memW0, mem, kOrderBwd);
    g729SynthesisFilter30Dual(orderW, ap2, h, h, memH, xn, xn, mem, kSubframe);
}

// Stores half or a third of the new lag when that lies within 2 of the mean of the last four, so a
// jump to a pitch multiple does not look like a change. With a mean of 40, a lag of 81 is stored
// as 40. The lag used for the search is not altered.
void updateLagHistory(int top, g729EncoderState* st)
{
    for (int i = 4; i > 0; i--)
        st->lagHistory[i] = st->lagHistory[i - 1];
    float mean = 0.0f;
    for (int i = 1; i <= 4; i++)
        mean += static_cast<float>(st->lagHistory[i]);
    int m = static_cast<int>(std::lround(mean * 0.25f));
    if (std::abs(top / 2 - m) <= 2)
        st->lagHistory[0] = top / 2;
    else if (std::abs(top / 3 - m) <= 2)
        st->lagHistory[0] = top / 3;
    else
        st->lagHistory[0] = top;
}

float clampSharp(float gp)
{
    return gp < kSharpMin ? kSharpMin : (gp > kSharpMax ? kSharpMax : gp);
}

// g729EncodeLag receives the lag limits by address, so the second subframe searches whatever range
// the first one left.
struct SubframeContext {
    int rate = kRate8k;
    int lpcMode = 0;
    int t0Min = 0;
    int t0Max = 0;
};

// Closed loop of one subframe; p receives its parameters and is advanced past them.
void codeSubframe(int sf, SubframeContext& c, const FrameFilters& f, float* synth, int*& p,
                  g729EncoderState* st)
{
    int i = sf * kSubframe;
    // The frame being coded ends one subframe before the end of the window; the samples behind it
    // are look-ahead for the LPC analysis.
    const float* speech = st->speech + kWindow - kFrame - kSubframe + i;
    float* exc = st->excBuf + kExcHistory + i;
    const float* aq = f.aq + sf * kStride;
    const float* ap1 = f.ap1 + sf * kStride;
    const float* ap2 = f.ap2 + sf * kStride;
    float h[kSubframe];
    float xn[kSubframe];
    responseAndTarget(speech, aq, f.order, ap1, ap2, f.orderW, exc, h, xn, st);

    int frac = 0;
    int t0 = g729ClosedLoopPitch(exc, xn, h, kSubframe, c.t0Min, c.t0Max, i, &frac, c.rate);
    int index = g729EncodeLag(t0, frac, &c.t0Min, &c.t0Max, kPitchMin, kPitchMax, i, c.rate);
    *p++ = index;
    // Only the first subframe's lag is protected, and not at 6.4 kbit/s. At 11.8 kbit/s bit 1 of
    // the index is folded into the parity as well.
    if (sf == 0 && c.rate != kRate6k4) {
        int parity = g729PitchParity(index);
        if (c.rate == kRate11k8)
            parity ^= (index >> 1) & 1;
        *p++ = parity;
    }
    float resLpc[kSubframe];
    // The residual in exc must be saved here, because the adaptive vector is written over it.
    g729Copy(exc, resLpc, kSubframe);
    g729AdaptiveVector(exc, t0, frac, kSubframe);
    float y1[kSubframe];
    float corr[5];
    g729Convolve(exc, h, y1, kSubframe);
    float gp = g729PitchGain(xn, y1, corr, kSubframe);
    // Limits the pitch gain to 0.95 when the taming memory reports a risk. The flag also goes to
    // the gain quantiser below, which sets the final gain.
    int taming = g729TamingTest(t0, frac, &st->taming);
    if (taming != 0 && gp > 0.95f)
        gp = 0.95f;
    float xn2[kSubframe];
    float resLtp[kSubframe];
    for (int n = 0; n < kSubframe; n++) {
        // Removes the pitch contribution twice: from the weighted target and from the LPC
        // residual. The codebook search takes both.
        xn2[n] = xn[n] - gp * y1[n];
        resLtp[n] = resLpc[n] - gp * exc[n];
    }

    float code[kSubframe];
    float y2[kSubframe];
    encodeCodebook(c.rate, c.lpcMode, xn2, resLtp, h, t0, i, code, y2, p, st);
    g729GainCorrelations(xn, y1, y2, corr);
    float gc = 0.0f;
    // The quantiser receives gp and gc by address, and the values it leaves there drive the
    // excitation and all memories from here on.
    if (c.rate == kRate6k4)
        *p++ = g729QuantiseGains6k(code, corr, kSubframe, &gp, &gc, taming, st->pastEnergy);
    else
        *p++ = g729QuantiseGains(code, corr, kSubframe, &gp, &gc, taming, st->pastEnergy);
    for (int k = 4; k > 0; k--)
        st->gainHistory[k] = st->gainHistory[k - 1];
    st->gainHistory[0] = gp;
    // Set after the codebook search, so the value sharpens the next subframe's codebook and not
    // this one's.
    st->sharp = clampSharp(gp);
    // The final excitation replaces the adaptive vector in the buffer and becomes the history for
    // later pitch searches, so it must be complete before synthesis and before the next subframe.
    for (int n = 0; n < kSubframe; n++)
        exc[n] = gp * exc[n] + gc * code[n];
    g729TamingUpdate(gp, t0, &st->taming);

    g729SynthesisFilter30(f.order, aq, exc, synth + i, kSubframe, st->memSyn);
    // Keeps the last kOrderBwd errors as filter state for the next subframe. The weighted error
    // follows from the target minus both scaled contributions, without another filter run.
    for (int j = 0; j < kOrderBwd; j++) {
        int n = kSubframe - kOrderBwd + j;
        st->memErr[j] = speech[n] - synth[i + n];
        st->memW0[j] = xn[n] - gp * y1[n] - gc * y2[n];
    }
}

void shiftHistories(g729EncoderState* st)
{
    g729Copy(st->speech + kFrame, st->speech, kWindow - kFrame);
    g729Copy(st->wspBuf + kFrame, st->wspBuf, kWspHistory);
    g729Copy(st->excBuf + kFrame, st->excBuf, kExcHistory);
}

}  // namespace

void g729EncodeParams(int* prm, int frameCounter, int dtx, int rate, g729EncoderState* st)
{
    // An unknown rate yields an untransmitted frame, but the histories still move on so that the
    // buffers stay in step with the input.
    if (rate < kRate6k4 || rate > kRate11k8) {
        std::printf("Unrecognized bit rate\n");
        prm[0] = 0;
        shiftHistories(st);
        return;
    }
    FrameAnalysis an;
    analyseFrame(frameCounter, dtx, rate, &an, st);
    float* synth = st->synth + kBwdPast;
    // Moved only after analyseFrame, whose backward analysis reads this buffer as the previous
    // frame left it.
    g729Copy(st->synth + kFrame, st->synth, kBwdPast);
    if (an.vad == 0) {
        codeInactiveFrame(prm, &an, synth, st);
        shiftHistories(st);
        return;
    }

    FrameFilters f;
    int* p = prm;
    chooseFilters(rate, &an, &f, p, st);

    float* wsp = st->wspBuf + kWspHistory;
    const float* speech = st->speech + kWindow - kFrame - kSubframe;
    weightedSpeech(speech, f, wsp, st->memW);
    int top = g729OpenLoopPitch(wsp, kPitchMin, kPitchMax, kFrame);
    updateLagHistory(top, st);
    SubframeContext c;
    c.rate = rate;
    c.lpcMode = f.lpcMode;
    // The search covers seven lags around the open-loop value and is shifted, not shortened, at
    // the limits. When top equals kPitchMax the range runs from kPitchMax - 6 to kPitchMax.
    c.t0Min = top - 3 < kPitchMin ? kPitchMin : top - 3;
    c.t0Max = c.t0Min + 6;
    if (c.t0Max > kPitchMax) {
        c.t0Max = kPitchMax;
        c.t0Min = kPitchMax - 6;
    }
    for (int sf = 0; sf < 2; sf++)
        codeSubframe(sf, c, f, synth, p, st);
    if (dtx != 0) {
        // Restarts the noise generator on every active frame, so each pause begins with the same
        // random sequence.
        st->cngSeed = kCngSeedInit;
        st->prevVad[1] = st->prevVad[0];
        st->prevVad[0] = 1;
    }
    st->prevLpcMode = f.lpcMode;
    shiftHistories(st);
}

}  // namespace g729
