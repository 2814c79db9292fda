// G.729 LSP decoding pieces (MA prediction, spacing, stability, erasure rule) and the
// backward-LPC helpers of the 11.8 kbit/s mode (hybrid window, dominance, switching).
#include "g729Dsp.h"
#include "g729Tables.h"

#include <cmath>
#include <cstdio>

namespace g729 {

using namespace g729tables;

namespace {

// Turns codebook indices into line spectral frequencies and supplies the numeric helpers for
// backward LPC. A frame's codevector is spread to minimum gaps, combined with the moving-average
// history, stabilised and converted to LSPs; the codevector, not the finished LSF, then enters the
// history. An erased frame repeats the last LSF and works out the codevector that fits it. The
// backward helpers go from windowed autocorrelation through lag window to the Levinson recursion,
// which keeps its last good filter as a fallback.
void spread(float* lsf, float gap, int first, int last)
{
    for (int j = first; j <= last; j++) {
        // Each neighbour moves by half of what is missing: with gap 0.1, the pair 0.50 and 0.54
        // gives d = 0.03 and becomes 0.47 and 0.57.
        float d = (lsf[j - 1] - lsf[j] + gap) * 0.5f;
        if (d > 0.0f) {
            lsf[j - 1] -= d;
            lsf[j] += d;
        }
    }
}

}  // namespace

void g729LspSpread(float* lsf, float gap)
{
    spread(lsf, gap, 1, kOrder - 1);
}

void g729LspSpreadLow(float* lsf, float gap)
{
    spread(lsf, gap, 1, 4);
}

// Starting at 5 compares lsf[5] with lsf[4], so this call can also move the top value of the low
// half.
void g729LspSpreadHigh(float* lsf, float gap)
{
    spread(lsf, gap, 5, kOrder - 1);
}

void g729LspPredictCompose(const float* out, float* lsf, const float (*ma)[kOrder],
                           const float (*history)[kOrder], const float* sum)
{
    for (int j = 0; j < kOrder; j++) {
        float s = out[j] * sum[j];
        for (int k = 0; k < kMaPast; k++)
            s += ma[k][j] * history[k][j];
        lsf[j] = s;
    }
}

// Solves g729LspPredictCompose for the codevector, provided sumInv[j] is the reciprocal of sum[j]
// for the same predictor.
void g729LspPredictExtract(const float* lsf, float* out, const float (*ma)[kOrder],
                           const float (*history)[kOrder], const float* sumInv)
{
    for (int j = 0; j < kOrder; j++) {
        float s = lsf[j];
        for (int k = 0; k < kMaPast; k++)
            s -= ma[k][j] * history[k][j];
        out[j] = s * sumInv[j];
    }
}

void g729LsfHistoryUpdate(const float* v, float (*history)[kOrder])
{
    // Rows move from the oldest end, so each is copied on before it is overwritten.
    for (int k = kMaPast - 1; k > 0; k--)
        g729Copy(history[k - 1], history[k], kOrder);
    g729Copy(v, history[0], kOrder);
}

void g729LsfStabilise(float* lsf)
{
    // A single pass of swaps carries the largest value to the end but is no full sort; the gap
    // pass below raises whatever is still out of order.
    for (int j = 0; j < kOrder - 1; j++) {
        if (lsf[j + 1] - lsf[j] < 0.0f) {
            float t = lsf[j + 1];
            lsf[j + 1] = lsf[j];
            lsf[j] = t;
        }
    }
    if (lsf[0] < 0.005f) {
        lsf[0] = 0.005f;
        std::printf("warning LSP Low \n");
    }
    for (int j = 0; j < kOrder - 1; j++) {
        if (lsf[j + 1] - lsf[j] < kGap3)
            lsf[j + 1] = lsf[j] + kGap3;
    }
    if (lsf[kOrder - 1] > 3.135f) {
        lsf[kOrder - 1] = 3.135f;
        std::printf("warning LSP High \n");
    }
}

void g729LspFromIndices(const float (*cb1)[kOrder], const float (*cb2)[kOrder], int i0, int i1,
                        int i2, const float (*ma)[kOrder], const float (*history)[kOrder],
                        float* lsf, const float* sum, float* out)
{
    float buf[kOrder];
    for (int j = 0; j < 5; j++)
        buf[j] = cb1[i0][j] + cb2[i1][j];
    for (int j = 5; j < kOrder; j++)
        buf[j] = cb1[i0][j] + cb2[i2][j];
    g729LspSpread(buf, kGap1);
    g729LspSpread(buf, kGap2);
    g729LspPredictCompose(buf, lsf, ma, history, sum);
    // The codevector is handed out before prediction is added, because that is the form the
    // history stores.
    g729Copy(buf, out, kOrder);
    g729LsfStabilise(lsf);
}

void g729LspDecoderReset(LspDecoderMemory* mem)
{
    for (int k = 0; k < kMaPast; k++)
        g729Copy(freq_prev_reset, mem->history[k], kOrder);
    g729Copy(freq_prev_reset, mem->lastLsf, kOrder);
    mem->lastMa = 0;
}

void g729LspDequantise(const int* index, float* lsf, int erased, LspDecoderMemory* mem)
{
    float out[kOrder];
    if (erased == 0) {
        // index[0] holds the predictor bit above 7 first-stage bits, index[1] two 5-bit indices:
        // 200 and 100 give ma 1, i0 72, i1 3 and i2 4.
        int ma = (index[0] >> 7) & 1;
        int i0 = index[0] & 127;
        int i1 = (index[1] >> 5) & 31;
        int i2 = index[1] & 31;
        g729LspFromIndices(lspcb1, lspcb2, i0, i1, i2, fg[ma], mem->history, lsf, fg_sum[ma], out);
        g729Copy(lsf, mem->lastLsf, kOrder);
        mem->lastMa = ma;
    } else {
        // The repeated LSF is run backwards through the last predictor, so the history stays
        // consistent with what was output and the next good frame predicts from it.
        g729Copy(mem->lastLsf, lsf, kOrder);
        g729LspPredictExtract(lsf, out, fg[mem->lastMa], mem->history, fg_sum_inv[mem->lastMa]);
    }
    g729LsfHistoryUpdate(out, mem->history);
}

void g729LspDecode(const int* index, float* lsp, int erased, LspDecoderMemory* mem)
{
    float lsf[kOrder];
    g729LspDequantise(index, lsf, erased, mem);
    g729LsfToLsp(lsf, lsp, kOrder);
}

void g729HybridWindowAutocorr(const float* s, float* r, float* recMem)
{
    float w[kBwdWindow];
    // The table is read in reverse: hw[0] weights the newest sample.
    for (int n = 0; n < kBwdWindow; n++)
        w[n] = s[n] * hw[kBwdWindow - 1 - n];
    for (int k = 0; k <= kOrderBwd; k++) {
        // The recursive part fades by 0.75^4 per call and takes in the 80 samples from 30 to 109.
        // Starting at 30 keeps n - k inside the window for lags up to 30.
        float rec = recMem[k] * 0.31640625f;
        for (int n = 30; n <= 109; n++)
            rec += w[n] * w[n - k];
        recMem[k] = rec;
        float c = rec;
        // The newest samples are added to r only; recMem must not contain them, or they would keep
        // counting in later calls.
        for (int n = 110; n < kBwdWindow; n++)
            c += w[n] * w[n - k];
        r[k] = c;
    }
}

void g729BackwardLagWindow(float* r)
{
    for (int k = 1; k <= kOrderBwd; k++)
        r[k] *= lag_bwd[k - 1];
    // The floor keeps g729Levinson from dividing by zero on a silent window.
    if (r[0] < 1.0f)
        r[0] = 1.0f;
}

void g729BackwardDominance(int* flag, int lpcMode, DominanceCounts* counts)
{
    if (lpcMode == 1)
        counts->backward++;
    else
        counts->forward++;
    int total = counts->backward + counts->forward;
    // Halving both counts roughly keeps their ratio while older frames lose weight. For the flag,
    // 9 backward against 1 forward is enough, 8 against 2 is not.
    if (total >= 100) {
        counts->backward >>= 1;
        counts->forward >>= 1;
        total >>= 1;
    }
    *flag = (total >= 10 && counts->backward > 4 * counts->forward) ? 1 : 0;
}

void g729BackwardSwitchFilter(float* aSub1, float* aSub2, const float* last, float* factor)
{
    float f = *factor - 0.1f;
    if (f < 0.0f)
        f = 0.0f;
    for (int i = 0; i <= kOrderBwd; i++) {
        // aSub1 is the midpoint of last and the already blended aSub2, so the order matters. With
        // f = 0.4, aSub2 has 0.4 of last and aSub1 0.7.
        aSub2[i] = (1.0f - f) * aSub2[i] + f * last[i];
        aSub1[i] = 0.5f * (aSub2[i] + last[i]);
    }
    *factor = f;
}

float g729EnergyDb(const float* x, int n)
{
    double e = 0.0001;
    for (int i = 0; i < n; i++)
        e += static_cast<double>(x[i]) * x[i];
    double bits = std::log10(e) / std::log10(2.0);
    if (bits < 4.0)
        return 0.005f;
    if (e > 2147483648.0)
        return 93.1814f;
    auto v = static_cast<int64_t>(e);
    int keep = static_cast<int>(bits) - 4;
    // Clears all but the top five bits before the logarithm: an energy of 1000 has keep = 5,
    // becomes 992 and gives about 29.97 dB.
    v &= ~((int64_t{1} << keep) - 1);
    return static_cast<float>(10.0 * std::log10(static_cast<double>(v)));
}

float g729Levinson(int m, const float* r, float* a, float* rc, LevinsonMemory* mem)
{
    float rr[kOrderBwd + 1];
    g729Copy(r, rr, m + 1);
    if (rr[1] > rr[0])
        rr[1] = rr[0];
    float k = -rr[1] / rr[0];
    float tmp[kOrderBwd + 1];
    a[0] = 1.0f;
    a[1] = k;
    for (int i = 0; i < m; i++)
        rc[i] = 0.0f;
    rc[0] = k;
    float err = rr[0] + rr[1] * k;
    for (int i = 2; i <= m; i++) {
        float s = 0.0f;
        for (int j = 0; j < i; j++)
            s += rr[i - j] * a[j];
        // A zero error yields k = 1, which takes the exit below on purpose: near 1 in magnitude
        // the filter is close to instability, so the last completed one is returned and mem stays
        // as it was.
        k = err == 0.0f ? 1.0f : -s / err;
        if (std::fabs(k) > 0.999451f) {
            g729Copy(mem->a, a, m + 1);
            rc[0] = mem->rc[0];
            rc[1] = mem->rc[1];
            return 0.001f;
        }
        rc[i - 1] = k;
        // The update reads a from both ends, so writing in place would spoil values still needed.
        for (int j = 1; j < i; j++)
            tmp[j] = a[j] + k * a[i - j];
        for (int j = 1; j < i; j++)
            a[j] = tmp[j];
        a[i] = k;
        err += s * k;
        if (err <= 0.0f)
            err = 0.001f;
    }
    g729Copy(a, mem->a, m + 1);
    mem->rc[0] = rc[0];
    mem->rc[1] = rc[1];
    return err;
}

}  // namespace g729
