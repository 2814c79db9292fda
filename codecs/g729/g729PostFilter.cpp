// G.729 adaptive post-filter (long-term with 1/8-sample delay, short-term with tilt
// compensation, adaptive gain control) and the 100 Hz high-pass post-processing.
#include "g729Decoder.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

// Filters decoded speech one subframe at a time to bring out pitch and formants, then offers a
// separate recursive high-pass for the result. The input is turned into a residual, strengthened
// at the pitch delay, passed through the short-term synthesis filter, corrected for tilt and
// scaled back to the input's level. Residual history, filter memory and the last gain live in
// st->post, so subframes must come in order and g729PostFilterInit must run before the first.
void g729PostFilterInit(g729DecoderState* st)
{
    PostFilterState& pf = st->post;
    g729Zero(pf.numerator, kPostImpulseMax);
    g729Zero(pf.memStp, kOrderBwd);
    g729Zero(pf.memZero, kOrderBwd);
    g729Zero(pf.res, kPostResPast + kSubframe);
    pf.gainPrev = 1.0f;
}

namespace {

template <int Taps>
void interpolate(const float* res, int kint, const float* h, float* y)
{
    // Centres the taps on the delay: 16 taps read from 7 samples before n - kint to 8 after it, 4
    // taps from 1 before to 2 after.
    constexpr int first = -(Taps / 2 - 1);
    for (int n = 0; n < kSubframe; n++) {
        const float* x = res + n - kint + first;
        float s = 0.0f;
        for (int j = 0; j < Taps; j++)
            s += h[j] * x[j];
        y[n] = s;
    }
}

// A delayed copy of the residual at delay (kint - 1 + phase/8): phase 0 is the integer delay
// kint, phases 1 to 7 interpolate between kint and kint - 1 with the short or long filter.
void delayed(const float* res, int kint, int phase, bool longFilter, float* y)
{
    if (phase == 0)
        g729Copy(res - kint, y, kSubframe);
    else if (longFilter)
        interpolate<16>(res, kint, &tab_hup_l[(phase - 1) * 16], y);
    else
        interpolate<4>(res, kint, &tab_hup_s[(phase - 1) * 4], y);
}

// The zero defaults mean no usable delay: with num at 0, g729LongTermPostFilter passes the
// residual through.
struct LtpChoice {
    int kint = 0;
    int phase = 0;
    float num = 0.0f;  // correlation with the delayed signal
    float den = 0.0f;  // energy of the delayed signal
};

float score(float num, float den)
{
    // Pseudo-normalised correlation compared squared: num^2/den for positive num.
    return num > 0.0f ? num * num / (den > 0.0f ? den : 1e-30f) : 0.0f;
}

LtpChoice searchDelay(const float* res, int t0)
{
    LtpChoice best;
    float bestCorr = -1e30f;
    // Integer delays around t0 are compared by plain correlation, and the winner is the starting
    // point for the fractional search.
    for (int k = t0 - 1; k <= t0 + 1; k++) {
        float c = g729VecDot(res, res - k, kSubframe);
        if (c > bestCorr) {
            bestCorr = c;
            best.kint = k;
        }
    }
    if (bestCorr <= 0.0f)
        return LtpChoice{};
    float y[kSubframe];
    delayed(res, best.kint, 0, false, y);
    best.num = bestCorr;
    best.den = g729VecDot(y, y, kSubframe);
    float bestScore = score(best.num, best.den);
    // Fractional delays from kint - 7/8 to kint + 7/8.
    for (int kint = best.kint; kint <= best.kint + 1; kint++) {
        for (int phase = 1; phase < 8; phase++) {
            delayed(res, kint, phase, false, y);
            float num = g729VecDot(res, y, kSubframe);
            float den = g729VecDot(y, y, kSubframe);
            float sc = score(num, den);
            // Fractional delays must beat the current best strictly, so on a tie the integer delay
            // stays.
            if (sc > bestScore) {
                bestScore = sc;
                best = LtpChoice{kint, phase, num, den};
            }
        }
    }
    return best;
}

}  // namespace

void g729LongTermPostFilter(const float* res, int t0, float* out, int* voicing, float gammaLtp)
{
    LtpChoice c = searchDelay(res, t0);
    float y[kSubframe];
    delayed(res, c.kint, c.phase, false, y);
    if (c.num > 0.0f && c.phase != 0) {
        // Keep the longer interpolation filter's signal when it correlates better.
        float yl[kSubframe];
        // The search uses the short filter because it is cheap; only the chosen delay is computed
        // again with the long one.
        delayed(res, c.kint, c.phase, true, yl);
        float num = g729VecDot(res, yl, kSubframe);
        float den = g729VecDot(yl, yl, kSubframe);
        if (score(num, den) > score(c.num, c.den)) {
            c.num = num;
            c.den = den;
            g729Copy(yl, y, kSubframe);
        }
    }
    // num^2 / den is the part of the energy that a best-scaled delayed copy explains, and half of
    // it corresponds to 3 dB. With energy 100, num 60 and den 80 it is 45, below 50, so the filter
    // is bypassed.
    float energy = g729VecDot(res, res, kSubframe);
    // Below 3 dB of long-term prediction gain the filter is disabled.
    if (c.num <= 0.0f || c.num * c.num < 0.5f * energy * c.den) {
        g729Copy(res, out, kSubframe);
        *voicing = 0;
        return;
    }
    // The pitch gain num / den is limited to 1, and the two weights add up to 1. With num 40, den
    // 80 and gammaLtp 0.5, g is 0.8 and the delayed signal gets 0.2.
    float g = c.num >= c.den ? 1.0f / (1.0f + gammaLtp) : c.den / (c.den + gammaLtp * c.num);
    for (int n = 0; n < kSubframe; n++)
        out[n] = g * res[n] + (1.0f - g) * y[n];
    *voicing = c.phase == 0 ? c.kint : c.kint - 1;
}

float g729PostFilterTilt(const float* num, const float* den, int m, int len, float* gainSum)
{
    // Impulse response of A(z/gn)/A(z/gd) from a zero memory; its first reflection
    // coefficient is the tilt, the sum of its magnitudes the gain to normalise.
    float h[kPostImpulseMax] = {};
    float mem[kOrderBwd] = {};
    g729Copy(num, h, m + 1);
    g729SynthesisFilter(m, den, h, h, len, mem, false);
    float r0 = 0.0f;
    float r1 = 0.0f;
    float g = 0.0f;
    for (int i = 0; i < len; i++) {
        r0 += h[i] * h[i];
        g += std::fabs(h[i]);
        // The last sample has no successor within len, so it adds to r0 only.
        if (i + 1 < len)
            r1 += h[i] * h[i + 1];
    }
    *gainSum = g;
    // A response dominated by low frequencies has positive r1 and so a negative tilt. The
    // magnitude cannot exceed 1, and an all-zero response gives 0.
    return r0 > 0.0f ? -r1 / r0 : 0.0f;
}

void g729ShortTermPostFilter(float* sig, const float* den, int m, float gainSum, float* mem30)
{
    // Only a gain above 1 is divided out; weaker responses are not amplified.
    if (gainSum > 1.0f) {
        for (int n = 0; n < kSubframe; n++)
            sig[n] /= gainSum;
    }
    g729SynthesisFilter30(m, den, sig, sig, kSubframe, mem30);
}

void g729TiltCompensate(const float* in, float previous, float tilt, float* out)
{
    // Negative tilt is corrected much more strongly than positive. As the tilt lies within -1 to
    // 1, mu stays within 0.9 in magnitude and norm is finite: tilt -0.5 gives mu -0.45 and norm
    // about 1.82.
    float mu = tilt > 0.0f ? 0.2f * tilt : 0.9f * tilt;
    float norm = 1.0f / (1.0f - std::fabs(mu));
    for (int n = 0; n < kSubframe; n++) {
        // Reads the unfiltered previous sample, so in and out must be different buffers.
        float prev = n == 0 ? previous : in[n - 1];
        out[n] = (in[n] + mu * prev) * norm;
    }
}

void g729PostFilterGain(const float* in, float* sig, float* gainPrev)
{
    float sIn = 0.0f;
    float sOut = 0.0f;
    for (int i = 0; i < kSubframe; i++) {
        sIn += std::fabs(in[i]);
        sOut += std::fabs(sig[i]);
    }
    // A silent output leaves no ratio to form; the gain restarts from 0 and climbs again in the
    // next subframe with signal.
    if (sOut == 0.0f) {
        *gainPrev = 0.0f;
        return;
    }
    // The factor 0.0125 is 1 - 0.9875, so the smoothed gain settles at sIn / sOut. With a ratio of
    // 2 and a previous gain of 1, the first sample gets 1.0125.
    float g = sIn == 0.0f ? 0.0f : 0.0125f * sIn / sOut;
    float gain = *gainPrev;
    for (int i = 0; i < kSubframe; i++) {
        gain = 0.9875f * gain + g;
        sig[i] *= gain;
    }
    *gainPrev = gain;
}

void g729PostFilter(int t0, const float* in, const float* a, float* out, int* voicing,
                    float gammaDen, float gammaNum, float gammaLtp, int impulseLen, int m, int vad,
                    g729DecoderState* st)
{
    PostFilterState& pf = st->post;
    float den[kOrderBwd + 1];
    g729WeightLpc(a, gammaDen, m, den);
    g729WeightLpc(a, gammaNum, m, pf.numerator);
    g729Zero(&pf.numerator[m + 1], kPostImpulseMax - (m + 1));
    // The subframe is placed behind the kept past residual, so the delay search can read backwards
    // from res.
    float* res = pf.res + kPostResPast;
    g729Residual(m, pf.numerator, in, res, kSubframe);

    float ltp[kSubframe];
    if (vad >= 2) {
        g729LongTermPostFilter(res, t0, ltp, voicing, gammaLtp);
    } else {
        // Without the long-term stage the residual is still computed and stored, so the history
        // has no hole when the stage is used again.
        g729Copy(res, ltp, kSubframe);
        *voicing = 0;
    }
    float gainSum;
    float tilt = g729PostFilterTilt(pf.numerator, den, m, impulseLen, &gainSum);
    // Must be read before g729ShortTermPostFilter runs on memStp, because the tilt filter needs
    // the last sample of the previous subframe.
    float previous = pf.memStp[kOrderBwd - 1];
    g729ShortTermPostFilter(ltp, den, m, gainSum, pf.memStp);
    g729TiltCompensate(ltp, previous, tilt, out);
    g729PostFilterGain(in, out, &pf.gainPrev);
    // Moves the history on by one subframe, so the residual just computed becomes the newest past.
    g729Copy(pf.res + kSubframe, pf.res, kPostResPast);
}

void g729PostProcessInit(g729DecoderState* st)
{
    st->postProc = PostProcessState{};
}

// Works in place and carries its state between calls, so a signal may be split into blocks of any
// length. The feedback terms are added, so a100 must hold them with that sign.
void g729PostProcess(float* x, int n, g729DecoderState* st)
{
    PostProcessState& p = st->postProc;
    for (int i = 0; i < n; i++) {
        // Only the a100[1] term waits for the previous output.
        float y =
            (b100[0] * x[i] + b100[1] * p.x1 + b100[2] * p.x2 + a100[2] * p.y2) + a100[1] * p.y1;
        // The older slot is filled first, and x[i] is saved before the output overwrites it;
        // another order would lose a sample.
        p.x2 = p.x1;
        p.x1 = x[i];
        p.y2 = p.y1;
        p.y1 = y;
        x[i] = y;
    }
}

}  // namespace g729
