// G.729 algebraic codebook searches of the encoder: the 17-bit four-pulse codebook of
// 8 kbit/s (depth-first search with a budget) and the 11-bit two-pulse codebook of 6.4 kbit/s.
#include "g729Search.h"
#include "g729Simd.h"
#include "g729Tables.h"

namespace g729 {

using namespace g729tables;

void g729TargetCorrelation(const float* h, const float* x, float* d)
{
    // d[n] = sum over k of h[k] x[n + k], accumulated k by k so the inner loop runs over n.
    g729Zero(d, kSubframe);
    for (int k = 0; k < kSubframe; k++) {
        float hk = h[k];
        for (int n = 0; n < kSubframe - k; n++)
            d[n] += hk * x[n + k];
    }
}

// rr[i][j] = sum over n of h[n - i] h[n - j]. Layout 1 fills only the lower triangle
// (i >= j, read by the 17-bit search); layout 0 the full symmetric matrix.
void g729ImpulseCorrelations(const float* h, CorrMatrix& rr, int layout)
{
    // Along each diagonal j - i = d the sums grow by h[t] h[t + d] per step up; all the
    // diagonals advance together, filling row j = 39 - t from its diagonal leftwards.
    float acc[kSubframe] = {};
    for (int t = 0; t < kSubframe; t++) {
        int n = kSubframe - t;
        float ht = h[t];
        for (int d = 0; d < n; d++)
            acc[d] += ht * h[t + d];
        float* row = rr[kSubframe - 1 - t];
        for (int d = 0; d < n; d++)
            row[n - 1 - d] = acc[d];
    }
    if (layout == 1)
        return;
    for (int j = 1; j < kSubframe; j++)
        for (int i = 0; i < j; i++)
            rr[i][j] = rr[j][i];
}

namespace {

void signsOf(float* d, float* sign)
{
    for (int n = 0; n < kSubframe; n++) {
        sign[n] = d[n] < 0.0f ? -1.0f : 1.0f;
        if (d[n] < 0.0f)
            d[n] = -d[n];
    }
}

void sharpen(float* v, int t0, float sharp)
{
    for (int n = t0; n < kSubframe; n++)
        v[n] += sharp * v[n - t0];
}

// Builds the code vector and its filtered version from signed pulses.
void buildCode(const int* pos, const float* sign, int count, const float* h, float* code,
               float* y)
{
    g729Zero(code, kSubframe);
    g729Zero(y, kSubframe);
    for (int k = 0; k < count; k++) {
        float s = sign[pos[k]];
        code[pos[k]] += s;
        for (int n = pos[k]; n < kSubframe; n++)
            y[n] += s * h[n - pos[k]];
    }
}

} // namespace

int g729PulseSearch17(const float* dIn, const CorrMatrix& rrIn, const float* h, float* code,
                      float* y, int* signIndex, int subframe, int* budget)
{
    if (subframe == 0)
        *budget = 30;
    float d[kSubframe];
    float sign[kSubframe];
    g729Copy(dIn, d, kSubframe);
    signsOf(d, sign);
    // Signed correlations rr[i][j] sign[i] sign[j], read from the lower triangle.
    auto rr = [&](int i, int j) {
        return (i >= j ? rrIn[i][j] : rrIn[j][i]) * (sign[i] * sign[j]);
    };

    float sum = 0.0f;
    float maxSum = 0.0f;
    for (int t = 0; t < 3; t++) {
        float m = d[t];
        for (int n = t; n < kSubframe; n += 5) {
            sum += d[n];
            if (d[n] > m)
                m = d[n];
        }
        maxSum += m;
    }
    float mean = sum / 8.0f;
    float thres = mean + 0.4f * (maxSum - mean);

    // Fourth pulse candidates (track 3, then track 4) with their rows of the signed matrix
    // laid out contiguously, so that each searched triple scores all 16 in one pass.
    int pos3[16];
    alignas(16) float d3[16];
    alignas(16) float diag3[16];
    alignas(16) float row3[kSubframe][16];
    for (int k = 0; k < 16; k++) {
        pos3[k] = k < 8 ? 3 + 5 * k : 4 + 5 * (k - 8);
        d3[k] = d[pos3[k]];
        diag3[k] = rr(pos3[k], pos3[k]);
    }
    // Only the first three pulses' positions (tracks 0 to 2) need their rows.
    for (int i = 0; i < kSubframe; i++) {
        if (i % 5 > 2)
            continue;
        for (int k = 0; k < 16; k++)
            row3[i][k] = 2.0f * rr(pos3[k], i);
    }

    int time = 75 + *budget;
    float psk = 0.0f;  // the best correlation^2 over its energy: 0 over 1e6 to begin with
    float alpk = 1e6f;
    int best[4] = {0, 1, 2, 3};
    for (int i0 = 0; i0 < kSubframe && time > 0; i0 += 5) {
        float ps0 = d[i0];
        float alp0 = rr(i0, i0);
        for (int i1 = 1; i1 < kSubframe && time > 0; i1 += 5) {
            float ps1 = ps0 + d[i1];
            float alp1 = alp0 + rr(i1, i1) + 2.0f * rr(i0, i1);
            // Third pulses whose correlation passes the threshold, in search order.
            int pass[8];
            int n = 0;
            for (int i2 = 2; i2 < kSubframe; i2 += 5) {
                pass[n] = i2;
                n += ps1 + d[i2] > thres ? 1 : 0;
            }
            alignas(16) float row01[16];
            if (n > 0) {
                for (int k = 0; k < 16; k++)
                    row01[k] = diag3[k] + row3[i0][k] + row3[i1][k];
            }
            for (int j = 0; j < n && time > 0; j++) {
                int i2 = pass[j];
                float ps2 = ps1 + d[i2];
                float alp2 = alp1 + rr(i2, i2) + 2.0f * (rr(i0, i2) + rr(i1, i2));
                // The 16 candidates four at a time; any gain above 0 beats the best so far.
                alignas(16) float sq[16];
                alignas(16) float alp3[16];
                V4 gain = {0.0f, 0.0f, 0.0f, 0.0f};
                V4 ps2v = splat(ps2);
                V4 alp2v = splat(alp2);
                V4 alpkv = splat(alpk);
                V4 pskv = splat(psk);
                for (int q = 0; q < 16; q += 4) {
                    V4 ps3 = ps2v + load4(d3 + q);
                    V4 s2 = ps3 * ps3;
                    V4 a3 = alp2v + (load4(row01 + q) + load4(row3[i2] + q));
                    store4(sq + q, s2);
                    store4(alp3 + q, a3);
                    V4 g = s2 * alpkv - pskv * a3;
                    gain = g > gain ? g : gain;
                }
                bool better = gain[0] > 0.0f || gain[1] > 0.0f || gain[2] > 0.0f || gain[3] > 0.0f;
                for (int k = 0; better && k < 16; k++) {
                    if (sq[k] * alpk > psk * alp3[k]) {
                        psk = sq[k];
                        alpk = alp3[k];
                        best[0] = i0;
                        best[1] = i1;
                        best[2] = i2;
                        best[3] = pos3[k];
                    }
                }
                time--;
            }
        }
    }
    *budget = time;
    buildCode(best, sign, 4, h, code, y);
    int s = 0;
    for (int k = 0; k < 4; k++)
        s |= (sign[best[k]] > 0.0f ? 1 : 0) << k;
    *signIndex = s;
    int j = best[3] % 5 == 4 ? 1 : 0;
    return (best[0] / 5) | (best[1] / 5) << 3 | (best[2] / 5) << 6 | j << 9 | (best[3] / 5) << 10;
}

int g729CodebookSearch17(const float* x, const float* hIn, int t0, float sharp, int subframe,
                         float* code, float* y, int* sign, int* budget)
{
    float h[kSubframe];
    g729Copy(hIn, h, kSubframe);
    if (t0 < kSubframe)
        sharpen(h, t0, sharp);
    float d[kSubframe];
    CorrMatrix rr;
    g729ImpulseCorrelations(h, rr, 1);
    g729TargetCorrelation(h, x, d);
    int index = g729PulseSearch17(d, rr, h, code, y, sign, subframe, budget);
    if (t0 < kSubframe)
        sharpen(code, t0, sharp);
    return index;
}

int g729CodebookSearch11(const float* x, const float* hIn, int t0, float sharp, float* code,
                         float* y, int* signIndex)
{
    float h[kSubframe];
    g729Copy(hIn, h, kSubframe);
    if (t0 < kSubframe)
        sharpen(h, t0, sharp);
    float d[kSubframe];
    CorrMatrix rr;
    g729ImpulseCorrelations(h, rr, 0);
    g729TargetCorrelation(h, x, d);
    float sign[kSubframe];
    signsOf(d, sign);
    float psk = -1.0f;
    float alpk = 1.0f;
    int b0 = 0;
    int b1 = 0;
    for (int i = 0; i < posSearched[0]; i++) {
        int p0 = trackTable0[i];
        for (int k = 0; k < posSearched[1]; k++) {
            int p1 = trackTable1[k];
            float ps = d[p0] + d[p1];
            float alp = rr[p0][p0] + rr[p1][p1] + 2.0f * sign[p0] * sign[p1] * rr[p0][p1];
            float sq = ps * ps;
            if (sq * alpk > psk * alp) {
                psk = sq;
                alpk = alp;
                b0 = i;
                b1 = k;
            }
        }
    }
    int pos[2] = {trackTable0[b0], trackTable1[b1]};
    buildCode(pos, sign, 2, h, code, y);
    if (t0 < kSubframe)
        sharpen(code, t0, sharp);
    *signIndex = (sign[pos[0]] > 0.0f ? 1 : 0) | (sign[pos[1]] > 0.0f ? 2 : 0);
    return grayEncode[b0] | grayEncode[b1] << 4;
}

} // namespace g729
