// G.729 LSP quantiser of the encoder: weighted two-stage split VQ with switched MA prediction
// (one first-stage and two half second-stage codebooks, both predictors tried).
#include "g729Search.h"
#include "g729Simd.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

void g729LspWeights(const float* lsf, float* w)
{
    constexpr float kPi = 3.14159265358979f;
    float d[kOrder];
    d[0] = lsf[1] - 0.04f * kPi - 1.0f;
    for (int i = 1; i < kOrder - 1; i++)
        d[i] = lsf[i + 1] - lsf[i - 1] - 1.0f;
    d[kOrder - 1] = 0.92f * kPi - 1.0f - lsf[kOrder - 2];
    for (int i = 0; i < kOrder; i++)
        w[i] = d[i] > 0.0f ? 1.0f : 10.0f * d[i] * d[i] + 1.0f;
    w[4] *= 1.2f;
    w[5] *= 1.2f;
}

void g729LspQuantiserReset(float (*history)[kOrder])
{
    for (int k = 0; k < kMaPast; k++)
        g729Copy(freq_prev_reset, history[k], kOrder);
}

int g729LspPreselect(const float* target)
{
    int best = 0;
    float bestDist = 1e38f;
    V4 t0 = load4(target);
    V4 t1 = load4(target + 4);
    for (int i = 0; i < 128; i++) {
        const float* cb = lspcb1[i];
        V4 e0 = t0 - load4(cb);
        V4 e1 = t1 - load4(cb + 4);
        float e8 = target[8] - cb[8];
        float e9 = target[9] - cb[9];
        float dist = sum4(e0 * e0 + e1 * e1) + (e8 * e8 + e9 * e9);
        if (dist < bestDist) {
            bestDist = dist;
            best = i;
        }
    }
    return best;
}

namespace {

int selectHalf(const float* target, const float* first, const float* w, int lo, int hi)
{
    float buf[kOrder];
    for (int j = lo; j < hi; j++)
        buf[j] = target[j] - first[j];
    int best = 0;
    float bestDist = 1e38f;
    for (int k = 0; k < 32; k++) {
        float dist = 0.0f;
        for (int j = lo; j < hi; j++) {
            float t = buf[j] - lspcb2[k][j];
            dist += w[j] * t * t;
        }
        if (dist < bestDist) {
            bestDist = dist;
            best = k;
        }
    }
    return best;
}

} // namespace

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
        float t = (q[j] - target[j]) * sum[j];
        dist += w[j] * t * t;
    }
    return dist;
}

int g729LspChoosePredictor(const float* dist)
{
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
        g729LspSpreadHigh(buf, kGap1);
        g729LspSpread(buf, kGap2);
        dist[mode] = g729LspDistance(w, buf, target, fg_sum[mode]);
    }
    int mode = g729LspChoosePredictor(dist);
    index[0] = (mode << 7) | first[mode];
    index[1] = (low[mode] << 5) | high[mode];
    g729LspFromIndices(lspcb1, lspcb2, first[mode], low[mode], high[mode], fg[mode], history, lsfq,
                       fg_sum[mode], residual);
}

void g729LspQuantiseLsf(const float* lsf, float* lspq, int* index,
                        const float (*history)[kOrder], float* residual)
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

} // namespace g729
