// G.729 LSP quantiser of the encoder: weighted two-stage split VQ with switched MA prediction
// (one first-stage and two half second-stage codebooks, both predictors tried).
#include "g729Search.h"
#include "g729Simd.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

// Quantises an LSF vector to two index words by trying both moving-average predictors and keeping
// the one with the smaller weighted error. For each predictor the prediction is removed, a
// first-stage entry is picked by plain distance, and the low and high halves are refined
// separately with weights. The winner is rebuilt with the decoder's own g729LspFromIndices, so
// both sides arrive at the same LSF as long as their histories agree. The scans use a transposed
// copy of the codebooks.
void g729LspWeights(const float* lsf, float* w)
{
    constexpr float kPi = 3.14159265358979f;
    float d[kOrder];
    // The end values have one neighbour only, so 0.04 pi and 0.92 pi stand in for the missing
    // ones.
    d[0] = lsf[1] - 0.04f * kPi - 1.0f;
    for (int i = 1; i < kOrder - 1; i++)
        d[i] = lsf[i + 1] - lsf[i - 1] - 1.0f;
    d[kOrder - 1] = 0.92f * kPi - 1.0f - lsf[kOrder - 2];
    // Values whose neighbours are close weigh more: a distance of 0.5 between them gives d = -0.5
    // and a weight of 3.5, a distance above 1 gives 1.
    for (int i = 0; i < kOrder; i++)
        w[i] = d[i] > 0.0f ? 1.0f : 10.0f * d[i] * d[i] + 1.0f;
    w[4] *= 1.2f;
    w[5] *= 1.2f;
}

void g729LspQuantiserReset(float (*history)[kOrder])
{
    // These are the rows g729LspDecoderReset loads; different starting rows would make encoder and
    // decoder predict differently.
    for (int k = 0; k < kMaPast; k++)
        g729Copy(freq_prev_reset, history[k], kOrder);
}

namespace {

typedef int V4i __attribute__((vector_size(16)));

// The LSP codebooks dimension by dimension, so that four entries are scored at a time.
struct TransposedBooks {
    alignas(16) float cb1[kOrder][128] = {};
    alignas(16) float cb2[kOrder][32] = {};
};

const TransposedBooks& transposedBooks()
{
    // Built on the first call and then shared; the language guarantees that a static local is
    // initialised once, even with several threads.
    static const TransposedBooks books = [] {
        TransposedBooks t;
        for (int j = 0; j < kOrder; j++) {
            for (int i = 0; i < 128; i++)
                t.cb1[j][i] = lspcb1[i][j];
            for (int i = 0; i < 32; i++)
                t.cb2[j][i] = lspcb2[i][j];
        }
        return t;
    }();
    return books;
}

// Running minimum of entries scored four at a time (lane l holds entry 4q + l); the first
// smallest wins, as a scan in entry order with a strict comparison would choose.
struct ArgMin4 {
    V4 best = splat(1e38f);
    V4i index = {0, 0, 0, 0};
    void add(V4 dist, int first)
    {
        V4i idx = {first, first + 1, first + 2, first + 3};
        // The strict comparison keeps the earlier entry within a lane, and NaN distances never
        // replace the index.
        auto less = dist < best;
        best = less ? dist : best;
        index = less ? idx : index;
    }
    int result() const
    {
        int k = 0;
        for (int l = 1; l < 4; l++) {
            // Lanes advance separately, so a tie between them needs the index: if lane 0 holds
            // entry 8 and lane 3 entry 3 at the same distance, 3 wins.
            if (best[l] < best[k] || (best[l] == best[k] && index[l] < index[k]))
                k = l;
        }
        return index[k];
    }
};

int selectHalf(const float* target, const float* first, const float* w, int lo, int hi)
{
    const TransposedBooks& tb = transposedBooks();
    float buf[kOrder];
    // The second stage codes only what the first-stage entry leaves over, within dimensions lo to
    // hi - 1.
    for (int j = lo; j < hi; j++)
        buf[j] = target[j] - first[j];
    ArgMin4 m;
    for (int k = 0; k < 32; k += 4) {
        V4 dist = splat(0.0f);
        for (int j = lo; j < hi; j++) {
            V4 t = splat(buf[j]) - load4(tb.cb2[j] + k);
            dist += splat(w[j]) * t * t;
        }
        m.add(dist, k);
    }
    return m.result();
}

}  // namespace

int g729LspPreselect(const float* target)
{
    // Per entry: (d0^2 + d4^2, d1^2 + d5^2, d2^2 + d6^2, d3^2 + d7^2) summed in pairs, then
    // d8^2 + d9^2 (the order of the sums of a one-entry scan).
    const TransposedBooks& tb = transposedBooks();
    ArgMin4 m;
    for (int i = 0; i < 128; i += 4) {
        V4 e[kOrder];
        for (int j = 0; j < kOrder; j++)
            e[j] = splat(target[j]) - load4(tb.cb1[j] + i);
        V4 p0 = e[0] * e[0] + e[4] * e[4];
        V4 p1 = e[1] * e[1] + e[5] * e[5];
        V4 p2 = e[2] * e[2] + e[6] * e[6];
        V4 p3 = e[3] * e[3] + e[7] * e[7];
        // Keep this grouping: float addition is not associative, and another order could change
        // which of two nearly equal entries wins.
        V4 dist = ((p0 + p1) + (p2 + p3)) + (e[8] * e[8] + e[9] * e[9]);
        m.add(dist, i);
    }
    return m.result();
}

int g729LspSelectLow(const float* target, const float* first, const float* w)
{
    return selectHalf(target, first, w, 0, 5);
}

int g729LspSelectHigh(const float* target, const float* first, const float* w)
{
    return selectHalf(target, first, w, 5, kOrder);
}

float g729LspDistance(const float* w, const float* q, const float* target, const float* sum)
{
    float dist = 0.0f;
    for (int j = 0; j < kOrder; j++) {
        // The target was divided by the predictor's sum, so multiplying by it brings the error
        // back to the LSF scale, where the two predictors can be compared.
        float t = (q[j] - target[j]) * sum[j];
        dist += w[j] * t * t;
    }
    return dist;
}

int g729LspChoosePredictor(const float* dist)
{
    // A tie goes to predictor 0.
    return dist[1] < dist[0] ? 1 : 0;
}

void g729LspSearch(const float* lsf, const float* w, float* lsfq, const float (*history)[kOrder],
                   int* index, float* residual)
{
    int first[2];
    int low[2];
    int high[2];
    float dist[2];
    for (int mode = 0; mode < 2; mode++) {
        float target[kOrder];
        g729LspPredictExtract(lsf, target, fg[mode], history, fg_sum_inv[mode]);
        first[mode] = g729LspPreselect(target);
        const float* cb = lspcb1[first[mode]];
        low[mode] = g729LspSelectLow(target, cb, w);
        high[mode] = g729LspSelectHigh(target, cb, w);
        float buf[kOrder];
        for (int j = 0; j < 5; j++)
            buf[j] = cb[j] + lspcb2[low[mode]][j];
        g729LspSpreadLow(buf, kGap1);
        for (int j = 5; j < kOrder; j++)
            buf[j] = cb[j] + lspcb2[high[mode]][j];
        // This also checks the pair at 4 and 5. The low and high passes together equal one full
        // kGap1 pass, so buf goes through the same steps as in g729LspFromIndices.
        g729LspSpreadHigh(buf, kGap1);
        g729LspSpread(buf, kGap2);
        dist[mode] = g729LspDistance(w, buf, target, fg_sum[mode]);
    }
    int mode = g729LspChoosePredictor(dist);
    // The layout must match g729LspDequantise: mode 1 with first 72 gives 200, low 3 with high 4
    // gives 100.
    index[0] = (mode << 7) | first[mode];
    index[1] = (low[mode] << 5) | high[mode];
    // The history is only read here; residual returns the codevector that has to enter it before
    // the next frame.
    g729LspFromIndices(lspcb1, lspcb2, first[mode], low[mode], high[mode], fg[mode], history, lsfq,
                       fg_sum[mode], residual);
}

void g729LspQuantiseLsf(const float* lsf, float* lspq, int* index, const float (*history)[kOrder],
                        float* residual)
{
    float w[kOrder];
    float lsfq[kOrder];
    g729LspWeights(lsf, w);
    g729LspSearch(lsf, w, lsfq, history, index, residual);
    g729LsfToLsp(lsfq, lspq, kOrder);
}

void g729LspQuantise(const float* lsp, float* lspq, int* index, const float (*history)[kOrder],
                     float* residual)
{
    float lsf[kOrder];
    g729LspToLsf(lsp, lsf, kOrder);
    g729LspQuantiseLsf(lsf, lspq, index, history, residual);
}

}  // namespace g729
