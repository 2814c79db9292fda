// G.729 algebraic codebook searches of the encoder: the 17-bit four-pulse codebook of
// 8 kbit/s (depth-first search with a budget) and the 11-bit two-pulse codebook of 6.4 kbit/s.
#include "g729Search.h"
#include "g729Simd.h"
#include "g729Tables.h"

#include <bit>
#include <cmath>

namespace g729 {

using namespace g729tables;

void g729TargetCorrelation(const float* h, const float* x, float* d)
{
    // d[n] = sum over k of h[k] x[n + k] for n + k < 40, summed k by k. Four outputs at a
    // time accumulate in registers; x is read through a copy with zeros after it, so the
    // terms past an output's end add nothing.
    alignas(16) float xp[kSubframe + 4] = {};
    g729Copy(x, xp, kSubframe);
    for (int n0 = 0; n0 < kSubframe; n0 += 8) {
        V4 d0 = splat(0.0f);
        V4 d1 = d0;
        int k = 0;
        for (; k < kSubframe - n0 - 4; k++) {
            V4 hk = splat(h[k]);
            d0 += hk * load4(xp + n0 + k);
            d1 += hk * load4(xp + n0 + 4 + k);
        }
        for (; k < kSubframe - n0; k++)
            d0 += splat(h[k]) * load4(xp + n0 + k);
        store4(d + n0, d0);
        store4(d + n0 + 4, d1);
    }
}

namespace {

// rr[i][j] = sum over n of h[n - i] h[n - j] for i >= j, times sign[i] sign[j] when signs
// are given. Along each diagonal i - j = d the sums grow by h[t] h[t + d] per step up; all
// the diagonals advance together, filling row 39 - t from its diagonal leftwards. The sums
// stay in place from step to step (four at a time) and reach the row reversed.
void lowerCorrelations(const float* h, const float* sign, CorrMatrix& rr)
{
    alignas(16) float acc[kSubframe] = {};
    for (int t = 0; t < kSubframe; t++) {
        int n = kSubframe - t;
        float ht = h[t];
        int r = kSubframe - 1 - t;
        float* row = rr[r];
        float sr = sign != nullptr ? sign[r] : 1.0f;
        V4 hv = splat(ht);
        int d = 0;
        for (; d + 4 <= n; d += 4) {
            V4 v = load4(acc + d) + hv * load4(h + t + d);
            store4(acc + d, v);
            int m = n - 4 - d;  // row[m..m + 3] takes diagonals d + 3 down to d
            V4 rv = __builtin_shufflevector(v, v, 3, 2, 1, 0);
            if (sign != nullptr)
                rv = rv * (splat(sr) * load4(sign + m));
            store4(row + m, rv);
        }
        for (; d < n; d++) {
            acc[d] += ht * h[t + d];
            int m = n - 1 - d;
            row[m] = sign != nullptr ? acc[d] * (sr * sign[m]) : acc[d];
        }
    }
}

}  // namespace

// Layout 1 fills only the lower triangle (i >= j); layout 0 the full symmetric matrix.
void g729ImpulseCorrelations(const float* h, CorrMatrix& rr, int layout)
{
    lowerCorrelations(h, nullptr, rr);
    if (layout == 1)
        return;
    for (int j = 1; j < kSubframe; j++)
        for (int i = 0; i < j; i++)
            rr[i][j] = rr[j][i];
}

namespace {

void signsOf(float* d, float* sign)
{
    // Without branches: the signs of a target correlation follow no pattern.
    for (int n = 0; n < kSubframe; n++) {
        sign[n] = d[n] < 0.0f ? -1.0f : 1.0f;
        d[n] = std::fabs(d[n]);
    }
}

void sharpen(float* v, int t0, float sharp)
{
    for (int n = t0; n < kSubframe; n++)
        v[n] += sharp * v[n - t0];
}

// Builds the code vector and its filtered version from signed pulses.
void buildCode(const int* pos, const float* sign, int count, const float* h, float* code, float* y)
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

}  // namespace

namespace {

// The signed correlations rr[i][j] sign[i] sign[j] the 17-bit search reads, laid out by
// track position (a, b, c: positions 5a, 5b + 1, 5c + 2 of tracks 0 to 2), and the fourth
// pulse's candidates (track 3, then track 4) contiguously so that each searched triple
// scores all 16 in one pass.
struct Search17 {
    float d[kSubframe] = {};
    float sign[kSubframe] = {};
    float diag[kSubframe] = {};
    float r01[8][8] = {};  // 2 rr(i0, i1)
    float r02[8][8] = {};  // rr(i0, i2)
    float r12[8][8] = {};  // rr(i1, i2)
    int pos3[16] = {};
    alignas(16) float d3[16] = {};
    alignas(16) float diag3[16] = {};
    alignas(16) float row3[3][8][16] = {};  // 2 rr(i3, i) for track t position
    float thres = 0.0f;
};

// d: the magnitudes of the target correlation; rrS: the lower triangle with the signs.
void prepareSearch17(const float* d, const float* sign, const CorrMatrix& rrS, Search17& s)
{
    g729Copy(d, s.d, kSubframe);
    g729Copy(sign, s.sign, kSubframe);
    auto rr = [&](int i, int j) { return i >= j ? rrS[i][j] : rrS[j][i]; };
    for (int i = 0; i < kSubframe; i++)
        s.diag[i] = rr(i, i);
    for (int a = 0; a < 8; a++) {
        for (int b = 0; b < 8; b++) {
            s.r01[a][b] = 2.0f * rr(5 * a, 5 * b + 1);
            s.r02[a][b] = rr(5 * a, 5 * b + 2);
            s.r12[a][b] = rr(5 * a + 1, 5 * b + 2);
        }
    }
    for (int k = 0; k < 16; k++) {
        s.pos3[k] = k < 8 ? 3 + 5 * k : 4 + 5 * (k - 8);
        s.d3[k] = s.d[s.pos3[k]];
        s.diag3[k] = s.diag[s.pos3[k]];
    }
    // Rows of the first three tracks against tracks 3 and 4: position 5m + 3 or 5m + 4 lies
    // below i = 5a + t exactly when m < a, so each half reads the lower triangle without a
    // test per entry.
    for (int t = 0; t < 3; t++) {
        for (int a = 0; a < 8; a++) {
            int i = 5 * a + t;
            float* row = s.row3[t][a];
            for (int half = 0; half < 2; half++) {
                int track = 3 + half;
                float* out = row + 8 * half;
                for (int m = 0; m < a; m++)
                    out[m] = 2.0f * rrS[i][5 * m + track];
                for (int m = a; m < 8; m++)
                    out[m] = 2.0f * rrS[5 * m + track][i];
            }
        }
    }

    float sum = 0.0f;
    float maxSum = 0.0f;
    for (int t = 0; t < 3; t++) {
        float m = s.d[t];
        for (int n = t; n < kSubframe; n += 5) {
            sum += s.d[n];
            if (s.d[n] > m)
                m = s.d[n];
        }
        maxSum += m;
    }
    float mean = sum / 8.0f;
    s.thres = mean + 0.4f * (maxSum - mean);
}

struct Best17 {
    float psk = 0.0f;  // the best correlation^2 over its energy: 0 over 1e6 to begin with
    float alpk = 1e6f;
    int pos[4] = {0, 1, 2, 3};
};

// Scores the 16 fourth pulses after the triple (i0, i1, i2); row01 holds their energy terms
// of the first two pulses.
inline void scoreFourth(const Search17& s, const float* row01, const float* row2, float ps2,
                        float alp2, int i0, int i1, int i2, Best17& b)
{
    V4 ps2v = splat(ps2);
    V4 alp2v = splat(alp2);
    V4 alpkv = splat(b.alpk);
    V4 pskv = splat(b.psk);
    V4 zero = splat(0.0f);
    unsigned better = 0;
    for (int q = 0; q < 16; q += 4) {
        V4 ps3 = ps2v + load4(s.d3 + q);
        V4 s2 = ps3 * ps3;
        V4 a3 = alp2v + (load4(row01 + q) + load4(row2 + q));
        // Above 0 exactly when the candidate beats the best on entry (a difference of two
        // unequal floats is never 0).
        V4 g = s2 * alpkv - pskv * a3;
        better |= static_cast<unsigned>(greaterMask4(g, zero)) << q;
    }
    // Only those can beat the best as it improves along the candidates; their values are
    // computed again as the vectors did.
    for (; better != 0; better &= better - 1) {
        int k = std::countr_zero(better);
        float ps3 = ps2 + s.d3[k];
        float sq = ps3 * ps3;
        float alp3 = alp2 + (row01[k] + row2[k]);
        if (sq * b.alpk > b.psk * alp3) {
            b.psk = sq;
            b.alpk = alp3;
            b.pos[0] = i0;
            b.pos[1] = i1;
            b.pos[2] = i2;
            b.pos[3] = s.pos3[k];
        }
    }
}

}  // namespace

namespace {

int pulseSearch17(const float* dAbs, const float* sign, const CorrMatrix& rrS, const float* h,
                  float* code, float* y, int* signIndex, int subframe, int* budget)
{
    if (subframe == 0)
        *budget = 30;
    Search17 s;
    prepareSearch17(dAbs, sign, rrS, s);
    alignas(16) float d2[8];
    for (int c = 0; c < 8; c++)
        d2[c] = s.d[5 * c + 2];
    V4 thres = splat(s.thres);

    int time = 75 + *budget;
    Best17 best;
    for (int a = 0; a < 8 && time > 0; a++) {
        int i0 = 5 * a;
        float ps0 = s.d[i0];
        float alp0 = s.diag[i0];
        alignas(16) float row0[16];
        for (int q = 0; q < 16; q += 4)
            store4(row0 + q, load4(s.diag3 + q) + load4(s.row3[0][a] + q));
        for (int b = 0; b < 8 && time > 0; b++) {
            int i1 = 5 * b + 1;
            float ps1 = ps0 + s.d[i1];
            float alp1 = alp0 + s.diag[i1] + s.r01[a][b];
            // Third pulses whose correlation passes the threshold, one bit each, taken
            // lowest first (the search order).
            V4 ps1v = splat(ps1);
            unsigned pass = static_cast<unsigned>(greaterMask4(ps1v + load4(d2), thres) |
                                                  greaterMask4(ps1v + load4(d2 + 4), thres) << 4);
            if (pass == 0)
                continue;
            alignas(16) float row01[16];
            for (int q = 0; q < 16; q += 4)
                store4(row01 + q, load4(row0 + q) + load4(s.row3[1][b] + q));
            for (; pass != 0 && time > 0; pass &= pass - 1) {
                int c = std::countr_zero(pass);
                int i2 = 5 * c + 2;
                float ps2 = ps1 + s.d[i2];
                float alp2 = alp1 + s.diag[i2] + 2.0f * (s.r02[a][c] + s.r12[b][c]);
                scoreFourth(s, row01, s.row3[2][c], ps2, alp2, i0, i1, i2, best);
                time--;
            }
        }
    }
    *budget = time;
    buildCode(best.pos, s.sign, 4, h, code, y);
    int sg = 0;
    for (int k = 0; k < 4; k++)
        sg |= (s.sign[best.pos[k]] > 0.0f ? 1 : 0) << k;
    *signIndex = sg;
    const int* p = best.pos;
    int j = p[3] % 5 == 4 ? 1 : 0;
    return (p[0] / 5) | (p[1] / 5) << 3 | (p[2] / 5) << 6 | j << 9 | (p[3] / 5) << 10;
}

}  // namespace

int g729PulseSearch17(const float* dIn, const CorrMatrix& rrIn, const float* h, float* code,
                      float* y, int* signIndex, int subframe, int* budget)
{
    float d[kSubframe];
    float sign[kSubframe];
    g729Copy(dIn, d, kSubframe);
    signsOf(d, sign);
    CorrMatrix rrS;
    for (int i = 0; i < kSubframe; i++)
        for (int j = 0; j <= i; j++)
            rrS[i][j] = rrIn[i][j] * (sign[i] * sign[j]);
    return pulseSearch17(d, sign, rrS, h, code, y, signIndex, subframe, budget);
}

int g729CodebookSearch17(const float* x, const float* hIn, int t0, float sharp, int subframe,
                         float* code, float* y, int* sign, int* budget)
{
    float h[kSubframe];
    g729Copy(hIn, h, kSubframe);
    if (t0 < kSubframe)
        sharpen(h, t0, sharp);
    // The signs first, so that the correlation matrix is built with them.
    float d[kSubframe];
    float dSign[kSubframe];
    g729TargetCorrelation(h, x, d);
    signsOf(d, dSign);
    CorrMatrix rr;
    lowerCorrelations(h, dSign, rr);
    int index = pulseSearch17(d, dSign, rr, h, code, y, sign, subframe, budget);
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

}  // namespace g729
