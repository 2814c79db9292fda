// G.729 frame decoder: parameters of one 10 ms frame to 80 synthesised samples, at 8, 6.4
// and 11.8 kbit/s (forward or backward LPC), with comfort noise and erasure concealment.
#include "g729Decoder.h"
#include "g729Tables.h"

#include <cstdio>
#include <cstdlib>
#include <new>

namespace g729 {

using namespace g729tables;

// Turns the parameters of one frame into 80 samples, keeping what the next frame needs in one
// g729DecoderState. g729DecodeParams settles the frame type, then either builds two LPC filters
// and decodes two subframes, or lets g729CngDecode supply noise excitation and filters. Both paths
// share the excitation buffer, synthesis memory and old LSPs, so speech and noise can alternate.
// Frames must be decoded in order, because each one reads state left by the one before.
g729DecoderState* g729DecoderCreate()
{
    void* mem = std::malloc(sizeof(g729DecoderState));
    if (mem == nullptr)
        return nullptr;
    auto* st = new (mem) g729DecoderState();
    g729DecoderInit(st);
    g729PostFilterInit(st);
    g729PostProcessInit(st);
    // g729DecoderInit does not touch these four settings, so resetting a state through it alone
    // keeps their current values.
    st->voicing = 60;
    st->gammaDen = 0.7f;
    st->gammaNum = 0.65f;
    st->gammaLtp = 0.25f;
    g729CngDecoderInit(st);
    return st;
}

void g729DecoderFree(g729DecoderState* st)
{
    // Pairs with the malloc in g729DecoderCreate. No destructor runs, which suits a state holding
    // only plain values and arrays.
    std::free(st);
}

void g729NoiseLsfInit()
{
    (void)g729NoiseLsfTable();
}

void g729DecoderInit(g729DecoderState* st)
{
    g729Copy(lsp_old, st->lspOld, kOrder);
    for (float& e : st->pastEnergy)
        e = -14.0f;
    g729Zero(st->excBuf, kExcHistory + kFrame);
    g729Zero(st->memSyn, kOrderBwd);
    st->sharp = kSharpMin;
    st->oldT0 = 60;
    st->oldFrac = 0;
    st->gainPitch = 0.0f;
    st->gainCode = 0.0f;
    g729LspDecoderReset(&st->lspMem);
    // Only coefficient 0 is set, so each stored filter starts by passing its input through
    // unchanged.
    float unit[kFilterStride] = {1.0f};
    g729Copy(unit, st->aLast, kFilterStride);
    g729Copy(unit, st->aErasure, kFilterStride);
    g729Copy(unit, st->aBwdUsable, kFilterStride);
    st->levinson = LevinsonMemory{};
    g729Zero(st->hwMem, kOrderBwd + 1);
    st->prevBfi = 0;
    st->prevLpcMode = 0;
    st->prevVoicing = 0;
    st->erasureFactor = 0.0f;
    st->switchFactor = 1.1f;
    st->tracker = PitchTracker{};
    st->conceal = GainConcealment{};
    st->bwdSubframes = 0;
    st->erasureSeed = 21845;
    // Type 3 is 8 kbit/s speech, so a bad first frame is concealed as speech, and a first noise
    // frame takes the after-speech branches of g729CngDecode.
    st->prevFrameType = 3;
    st->cngSeed = kCngSeedInit;
    st->savedEnergy = 0.0f;
    g729Zero(st->synth, kBwdWindow);
    g729NoiseLsfInit();
}

void g729CngDecoderInit(g729DecoderState* st)
{
    g729LsfToLsp(freq_prev_reset, st->sidLsp, kOrder);
    st->sidGain = tab_Sidgain[0];
}

namespace {

// Backward LPC of the 145 most recent synthesised samples, weighted by 0.98.
void backwardFilter(g729DecoderState* st, float* aBwd)
{
    float r[kOrderBwd + 1];
    float a[kOrderBwd + 1];
    float rc[kOrderBwd];
    g729HybridWindowAutocorr(st->synth, r, st->hwMem);
    g729BackwardLagWindow(r);
    g729Levinson(kOrderBwd, r, a, rc, &st->levinson);
    // One coefficient of 8.0 or more, or a NaN, which compares false, rejects the whole filter.
    bool usable = true;
    for (float c : a)
        usable = usable && c < 8.0f;
    // The fallback is stored before weighting, so a reused filter is weighted once and not again
    // on every reuse.
    if (usable)
        g729Copy(a, st->aBwdUsable, kFilterStride);
    else
        g729Copy(st->aBwdUsable, a, kFilterStride);
    g729WeightLpc(a, 0.98f, kOrderBwd, aBwd);
}

// Replaces a lost delay with the previous one. At 11.8 kbit/s the fraction is kept too. At the
// other rates the fraction is dropped and the stored delay grows by one up to kPitchMax, so
// starting at 60 two lost subframes use 60 and then 61.
void concealDelay(g729DecoderState* st, int rate, int* t0, int* frac)
{
    *t0 = st->oldT0;
    if (rate == kRate11k8) {
        *frac = st->oldFrac;
    } else {
        *frac = 0;
        if (st->oldT0 < kPitchMax)
            st->oldT0++;
    }
}

// Fixed-codebook vector of one subframe; p points at its indices and is advanced past them.
void decodeCodebook(int*& p, int rate, int lpcMode, int bfi, float* code, g729DecoderState* st)
{
    static const int kBits8k[2] = {13, 4};
    static const int kBits6k[2] = {9, 2};
    static const int kBitsFwd[5] = {7, 7, 7, 7, 7};
    static const int kBitsBwd[5] = {13, 10, 7, 7, 7};
    const int* bits = rate == kRate8k
                          ? kBits8k
                          : (rate == kRate6k4 ? kBits6k : (lpcMode == 1 ? kBitsBwd : kBitsFwd));
    int count = rate == kRate11k8 ? 5 : 2;
    // Random indices stand in for lost ones. Masking to the field width keeps them non-negative
    // and in range: 4 bits leave 0 to 15, 13 bits leave 0 to 8191.
    if (bfi != 0) {
        for (int i = 0; i < count; i++)
            p[i] = g729Random(&st->erasureSeed) & ((1 << bits[i]) - 1);
    }
    if (rate == kRate8k) {
        g729DecodeCodebook17(p[1], p[0], code);
    } else if (rate == kRate6k4) {
        g729DecodeCodebook11(p[1], p[0], code);
    } else if (lpcMode == 1) {
        g729DecodeCodebook44(p, code);
    } else {
        g729DecodeCodebook35(p, code);
    }
    p += count;
    // Counts consecutive backward subframes and stops at 30, which is 15 frames. The flag is set
    // before decodeSubframe decodes the gains, so the same subframe already uses it.
    if (rate == kRate11k8 && lpcMode == 1) {
        if (st->bwdSubframes < 30)
            st->bwdSubframes++;
    } else {
        st->bwdSubframes = 0;
    }
    st->conceal.stationary = st->bwdSubframes >= 30;
}

// Frame-wide choices made once by g729DecodeParams and read by both subframes; speechFilters sets
// order to match the filters it builds.
struct FrameInfo {
    int bfi = 0;
    int rate = 0;
    int lpcMode = 0;
    int voicing = 0;
    int order = kOrder;
};

// Pitch delay, adaptive and fixed codebooks, gains, excitation and synthesis of one subframe.
void decodeSubframe(int sf, int*& p, const FrameInfo& f, const float* a, float* synth, int* t0First,
                    g729DecoderState* st)
{
    // exc points past the history, so negative offsets reach earlier excitation, including
    // subframe 0 when sf is 1.
    float* exc = st->excBuf + kExcHistory + sf * kSubframe;
    int index = *p++;
    int parityErr = 0;
    // The parity slot is consumed even in a bad frame, which keeps p aligned with the codebook and
    // gain indices that follow.
    if (sf == 0 && f.rate != kRate6k4)
        parityErr = *p++;
    int t0 = 0;
    int frac = 0;
    // A parity failure alone conceals just the first delay: bfi stays 0, so the received codebook
    // and gain indices are still used.
    if (f.bfi != 0 || (sf == 0 && parityErr != 0)) {
        if (f.bfi == 0)
            std::printf(" ! Wrong Pitch 1st subfr. !   ");
        concealDelay(st, f.rate, &t0, &frac);
    } else {
        t0 = *t0First;
        g729DecodeLag(index, kPitchMin, kPitchMax, sf * kSubframe, &t0, &frac, f.rate);
        st->oldT0 = t0;
        st->oldFrac = frac;
    }
    if (sf == 0)
        *t0First = t0;
    g729AdaptiveVector(exc, t0, frac, kSubframe);
    // The tracker works on copies at every rate to stay current, but only 11.8 kbit/s lets its
    // result replace the stored delay.
    int trT0 = st->oldT0;
    int trFrac = st->oldFrac;
    g729PitchTrack(&trT0, &trFrac, &st->tracker);
    if (f.rate == kRate11k8) {
        st->oldT0 = trT0;
        st->oldFrac = trFrac;
    }

    float code[kSubframe];
    decodeCodebook(p, f.rate, f.lpcMode, f.bfi, code, st);
    // Repeats the pulses at the pitch period when it is shorter than the subframe: with t0 = 25,
    // samples 25 to 39 gain sharp times samples 0 to 14. sharp still comes from the previous
    // subframe here, as it is updated only after the gains are decoded.
    for (int i = t0; i < kSubframe; i++)
        code[i] += st->sharp * code[i - t0];

    int gainIndex = *p++;
    if (f.rate == kRate6k4)
        g729DecodeGains6k(gainIndex, code, kSubframe, f.bfi, &st->gainPitch, &st->gainCode,
                          st->pastEnergy);
    else
        g729DecodeGains(gainIndex, code, kSubframe, f.bfi, &st->gainPitch, &st->gainCode, f.rate,
                        &st->conceal, st->pastEnergy);
    float gp = st->gainPitch;
    float gc = st->gainCode;
    st->sharp = gp < kSharpMin ? kSharpMin : (gp > kSharpMax ? kSharpMax : gp);

    // A bad frame keeps a single contribution: the adaptive part if voiced, the random code vector
    // otherwise.
    for (int i = 0; i < kSubframe; i++) {
        if (f.bfi == 0)
            exc[i] = gp * exc[i] + gc * code[i];
        else if (f.voicing != 0)
            exc[i] = gp * exc[i];
        else
            exc[i] = gc * code[i];
    }
    // Dispersion goes into a separate buffer, so the adaptive codebook of later subframes is built
    // from the undispersed excitation. The other rates still update the memory, which keeps it
    // current for a switch to 6.4 kbit/s.
    if (f.rate == kRate6k4) {
        float dispersed[kSubframe];
        g729PhaseDispersion(exc, dispersed, gc, gp, code, &st->phase);
        g729SynthesisFilter30(f.order, a, dispersed, synth + sf * kSubframe, kSubframe, st->memSyn);
    } else {
        g729PhaseDispersionUpdate(gp, gc, &st->phase);
        g729SynthesisFilter30(f.order, a, exc, synth + sf * kSubframe, kSubframe, st->memSyn);
    }
}

// LPC filters of a speech frame; p is advanced past the LSP indices in forward mode.
void speechFilters(int*& p, FrameInfo& f, const float* aBwd, float* a, g729DecoderState* st)
{
    // Forward filters have 11 coefficients in slots of 31. The tail has to be zero because whole
    // slots are copied to aLast and aOut.
    g729Zero(a, 2 * kFilterStride);
    if (f.lpcMode == 1) {
        g729Copy(aBwd, a, kFilterStride);
        g729Copy(aBwd, a + kFilterStride, kFilterStride);
        g729BackwardSwitchFilter(a, a + kFilterStride, st->aLast, &st->switchFactor);
        f.order = kOrderBwd;
    } else {
        float lspNew[kOrder];
        g729LspDecode(p, lspNew, f.bfi, &st->lspMem);
        p += 2;
        // Backward frames do not update lspOld, so after one it is stale and both subframes take
        // the new LSPs instead of interpolating.
        if (st->prevLpcMode == 0)
            g729InterpolateQuantisedLpc(st->lspOld, lspNew, a, a + kFilterStride);
        else
            g729InterpolateQuantisedLpc(lspNew, lspNew, a, a + kFilterStride);
        g729Copy(lspNew, st->lspOld, kOrder);
        // Resets the switching factor, so the next run of backward frames starts from 1.1 again.
        st->switchFactor = 1.1f;
        f.order = kOrder;
    }
    g729Copy(a + kFilterStride, st->aLast, kFilterStride);
}

void decodeComfortNoise(int* prm, float* synth, float* a, g729DecoderState* st)
{
    float* exc = st->excBuf + kExcHistory;
    g729Zero(a, 2 * kFilterStride);
    g729CngDecode(st->prevFrameType, st->savedEnergy, &prm[1], exc, st->lspOld, a, &st->cngSeed,
                  st->lspMem.history, st);
    for (int sf = 0; sf < 2; sf++)
        g729SynthesisFilter30(kOrder, a + sf * kFilterStride, exc + sf * kSubframe,
                              synth + sf * kSubframe, kSubframe, st->memSyn);
    // Clears pitch and backward-mode history, so speech after noise does not continue from the
    // speech before it.
    st->sharp = kSharpMin;
    st->switchFactor = 1.1f;
    st->bwdSubframes = 0;
    st->tracker.count = 0;
    g729Copy(a + kFilterStride, st->aLast, kFilterStride);
}

// Sets how much of the erasure filter the next backward frame mixes in. A bad frame gives 1; good
// backward frames then lower it by 0.5 each (1, 0.5, 0), or by 0.1 while backward mode dominates.
// Forward and noise frames clear it.
void updateErasureFactor(const FrameInfo& f, g729DecoderState* st)
{
    if (f.bfi != 0) {
        st->erasureFactor = 1.0f;
    } else if (f.lpcMode == 0) {
        st->erasureFactor = 0.0f;
    } else {
        st->erasureFactor -= st->dominanceFlag != 0 ? 0.1f : 0.5f;
        if (st->erasureFactor < 0.0f)
            st->erasureFactor = 0.0f;
    }
}

}  // namespace

void g729DecodeParams(int* prm, int voicing, float* synth, float* aOut, int* t0Out,
                      int* dominanceOut, int* orderOut, int* vadOut, g729DecoderState* st)
{
    FrameInfo f;
    f.bfi = prm[0];
    int ftyp = prm[1];
    // A lost frame repeats the previous type, except that a SID (1) becomes 0 because no new noise
    // parameters arrived. prm[1] is rewritten since g729CngDecode reads the type from there.
    if (f.bfi != 0) {
        ftyp = st->prevFrameType == 1 ? 0 : st->prevFrameType;
        prm[1] = ftyp;
    }
    *vadOut = ftyp;
    // Types 2, 3 and 4 map to rates 0, 1 and 2. Types 0 and 1 give a negative rate, which the
    // noise path does not use.
    f.rate = ftyp - 2;
    f.voicing = voicing;
    int* p = prm + 2;
    if (ftyp == 4) {
        // The mode bit is lost too, so the last mode is repeated. From the second bad frame in a
        // row, the voicing of the first is kept as well.
        if (f.bfi != 0) {
            p[0] = st->prevLpcMode;
            if (st->prevBfi != 0)
                f.voicing = st->prevVoicing;
        }
        f.lpcMode = p[0] & 1;
        p++;
    }
    if (f.bfi == 0) {
        st->conceal.attenuation = 1.0f;
        st->conceal.badCount = 0;
    }
    float aBwd[kFilterStride] = {1.0f};
    // Has to run before the shift below, while st->synth still holds all 145 past samples. It runs
    // for forward frames of type 4 too, so the window memory keeps advancing.
    if (ftyp == 4)
        backwardFilter(st, aBwd);
    g729Copy(st->synth + kFrame, st->synth, kBwdPast);
    if (ftyp == 4) {
        // Fades from the filter saved at the erasure back to the fresh one; a factor of 0.5
        // averages them.
        if (f.lpcMode == 1 && st->erasureFactor != 0.0f) {
            float c = st->erasureFactor;
            for (int i = 0; i < kFilterStride; i++)
                aBwd[i] = (1.0f - c) * aBwd[i] + c * st->aErasure[i];
        }
        // Saved only on the first bad frame of a run, so later losses do not overwrite it.
        if (f.bfi != 0 && st->prevBfi == 0)
            g729Copy(aBwd, st->aErasure, kFilterStride);
    }

    float a[2 * kFilterStride];
    int t0First = st->oldT0;
    if (ftyp >= 2) {
        // Each speech frame restarts the noise seed, so every noise period begins with the same
        // sequence.
        st->cngSeed = kCngSeedInit;
        speechFilters(p, f, aBwd, a, st);
        for (int sf = 0; sf < 2; sf++)
            decodeSubframe(sf, p, f, a + sf * kFilterStride, synth, &t0First, st);
    } else {
        f.lpcMode = 0;
        f.order = kOrder;
        decodeComfortNoise(prm, synth, a, st);
        t0First = st->oldT0;
    }
    // Kept for g729CngDecode, which derives a gain from it when noise starts without a SID.
    if (f.bfi == 0) {
        const float* exc = st->excBuf + kExcHistory;
        st->savedEnergy = g729VecDot(exc, exc, kFrame);
    }
    st->prevFrameType = ftyp;
    // Frames under 40 dB leave the dominance statistics unchanged.
    if (g729EnergyDb(synth, kFrame) >= 40.0f)
        g729BackwardDominance(&st->dominanceFlag, f.lpcMode, &st->dominance);

    // Source and destination overlap by 74 samples, so g729Copy must handle an overlapping move to
    // lower addresses.
    g729Copy(st->excBuf + kFrame, st->excBuf, kExcHistory);
    g729Copy(a, aOut, 2 * kFilterStride);
    *t0Out = t0First;
    *dominanceOut = st->dominanceFlag;
    *orderOut = f.order;
    // Updated last because the steps above compare against the previous frame's values.
    st->prevBfi = f.bfi;
    st->prevLpcMode = f.lpcMode;
    st->prevVoicing = f.voicing;
    updateErasureFactor(f, st);
}

void g729CngDecode(int prevFrameType, float savedEnergy, int* ftypPos, float* exc, float* lspOld,
                   float* aOut, int16_t* seed, float (*lsfHistory)[kOrder], g729DecoderState* st)
{
    // A SID brings a new gain and spectrum. The mask keeps the gain index between 0 and 31.
    if (ftypPos[0] == 1) {
        const int* sid = ftypPos + 1;
        st->sidGain = tab_Sidgain[sid[3] & 31];
        g729SidLsfDecode(sid, st->sidLsp, lsfHistory);
    } else if (prevFrameType > 1) {
        // Noise began without a SID: the gain comes from the last good frame's energy, while
        // sidLsp keeps its earlier spectrum.
        float q;
        int index;
        g729QuantiseSidGain(&savedEnergy, 0, &q, &index);
        st->sidGain = tab_Sidgain[index];
    }
    // The first noise frame jumps to the target gain; later ones move an eighth of the way, so 100
    // with a target of 200 becomes 112.5.
    if (prevFrameType > 1)
        st->cngGain = st->sidGain;
    else
        st->cngGain = 0.875f * st->cngGain + 0.125f * st->sidGain;
    g729RandomExcitation(st->cngGain, exc, seed, false, &st->phase, nullptr);
    g729InterpolateQuantisedLpc(lspOld, st->sidLsp, aOut, aOut + kFilterStride);
    // lspOld is shared with speech decoding, so the next forward frame interpolates from the noise
    // spectrum.
    g729Copy(st->sidLsp, lspOld, kOrder);
}

}  // namespace g729
