// G.729 pitch analysis of the encoder: open-loop delay on the weighted speech, closed-loop
// search with 1/3 resolution, delay coding and the adaptive-codebook gain.
#include "g729Search.h"
#include "g729Simd.h"
#include "g729Tables.h"

#include <cmath>

namespace g729 {

using namespace g729tables;

float g729InvSqrt(float x)
{
    return 1.0f / std::sqrt(x);
}

namespace {

// Correlations of wsp with itself at the N delays i, i - 1, ..., i - N + 1 (len a multiple of
// 4): the delays share the loads of the current samples, and N independent sums keep the
// additions from waiting on each other.
template <int N>
void correlations(const float* wsp, int len, int i, float* c)
{
    V4 acc[N];
    for (int k = 0; k < N; k++)
        acc[k] = splat(0.0f);
    for (int n = 0; n < len; n += 4) {
        V4 w = load4(wsp + n);
        for (int k = 0; k < N; k++)
            acc[k] += w * load4(wsp + n - i + k);
    }
    for (int k = 0; k < N; k++)
        c[k] = sum4(acc[k]);
}

}  // namespace

int g729MaxCorrelation(const float* wsp, int len, int high, int low, float* best)
{
    float max = -1e38f;
    int t = high;
    int i = high;
    auto keep = [&](const float* c, int count) {
        for (int k = 0; k < count; k++) {
            if (c[k] >= max) {
                max = c[k];
                t = i - k;
            }
        }
    };
    float c[8];
    for (; i - 7 >= low && len % 4 == 0; i -= 8) {
        correlations<8>(wsp, len, i, c);
        keep(c, 8);
    }
    for (; i - 3 >= low && len % 4 == 0; i -= 4) {
        correlations<4>(wsp, len, i, c);
        keep(c, 4);
    }
    for (; i >= low; i--) {
        c[0] = g729VecDot(wsp, wsp - i, static_cast<int16_t>(len));
        keep(c, 1);
    }
    float e = 0.01f + g729VecDot(wsp - t, wsp - t, static_cast<int16_t>(len));
    *best = max * g729InvSqrt(e);
    return t;
}

int g729OpenLoopPitch(const float* wsp, int pitMin, int pitMax, int len)
{
    float max1;
    float max2;
    float max3;
    int t1 = g729MaxCorrelation(wsp, len, pitMax, 4 * pitMin, &max1);
    int t2 = g729MaxCorrelation(wsp, len, 4 * pitMin - 1, 2 * pitMin, &max2);
    int t3 = g729MaxCorrelation(wsp, len, 2 * pitMin - 1, pitMin, &max3);
    // Favour the shorter delays: a submultiple wins with 85 % of the correlation.
    int t = t1;
    float max = max1;
    if (max2 > 0.85f * max) {
        max = max2;
        t = t2;
    }
    if (max3 > 0.85f * max)
        t = t3;
    return t;
}

namespace {

void normalisedCorrelationAnyLength(const float* exc, const float* x, const float* h, int len,
                                    int tMin, int tMax, float* corr)
{
    float excf[kSubframe];
    int k = -tMin;
    g729Convolve(&exc[k], h, excf, len);
    for (int i = tMin; i <= tMax; i++) {
        float e = 0.01f + g729VecDot(excf, excf, static_cast<int16_t>(len));
        corr[i - tMin] = g729VecDot(x, excf, static_cast<int16_t>(len)) * g729InvSqrt(e);
        if (i != tMax) {
            k--;
            for (int j = len - 1; j > 0; j--)
                excf[j] = excf[j - 1] + exc[k] * h[j];
            excf[0] = exc[k];
        }
    }
}

}  // namespace

void g729NormalisedCorrelation(const float* exc, const float* x, const float* h, int len, int tMin,
                               int tMax, float* corr)
{
    // The filtered past excitation moves from one buffer to the other as the delay grows;
    // each buffer has a slot before it so that the shift runs four samples at a time.
    constexpr int kMaxDelays = kPitchMax - kPitchMin + 1 + 2 * 4 + 4;
    int count = tMax - tMin + 1;
    if (len != kSubframe || count <= 0 || count > kMaxDelays - 4) {
        normalisedCorrelationAnyLength(exc, x, h, len, tMin, tMax, corr);
        return;
    }
    alignas(16) float bufA[4 + kSubframe] = {};
    alignas(16) float bufB[4 + kSubframe] = {};
    float* cur = bufA + 4;
    float* next = bufB + 4;
    // Per delay the two partial sums of e.e and x.e, reduced four delays at a time.
    V4 ee[kMaxDelays];
    V4 xe[kMaxDelays];
    int k = -tMin;
    g729Convolve(&exc[k], h, cur, len);
    for (int i = 0; i < count; i++) {
        dot2Partial(cur, x, cur, kSubframe, &ee[i], &xe[i]);
        if (i + 1 < count) {
            k--;
            // The first sample enters in the vector, so that each block is one store.
            V4 e = splat(exc[k]);
            V4 first = load4(cur - 1) + e * load4(h);
            first[0] = exc[k];
            store4(next, first);
            for (int j = 4; j < kSubframe; j += 4)
                store4(next + j, load4(cur + j - 1) + e * load4(h + j));
            float* t = cur;
            cur = next;
            next = t;
        }
    }
    for (int i = count; i % 4 != 0; i++) {
        ee[i] = splat(0.0f);
        xe[i] = splat(0.0f);
    }
    // corr = x.e / sqrt(0.01 + e.e), four delays at a time.
    for (int i = 0; i < count; i += 4) {
        V4 e = splat(0.01f) + sum4x4(ee[i], ee[i + 1], ee[i + 2], ee[i + 3]);
        V4 c = sum4x4(xe[i], xe[i + 1], xe[i + 2], xe[i + 3]) * (splat(1.0f) / sqrt4(e));
        float out[4];
        store4(out, c);
        for (int q = 0; q < 4 && i + q < count; q++)
            corr[i + q] = out[q];
    }
}

float g729Interpolate3(const float* corr, int frac)
{
    const float* x = corr;
    if (frac < 0) {
        frac += 3;
        x--;
    }
    const float* c1 = &inter_3[frac];
    const float* c2 = &inter_3[3 - frac];
    float s = 0.0f;
    for (int i = 0, k = 0; i < 4; i++, k += 3)
        s += x[-i] * c1[k] + x[1 + i] * c2[k];
    return s;
}

namespace {

// Fractions searched at 6.4 kbit/s in the second subframe, by the delay's place in its range.
void fractionRange(int rate, int subframe, int t0, int tMax, int* lo, int* hi)
{
    *lo = -2;
    *hi = 2;
    if (rate != kRate6k4 || subframe == 0)
        return;
    if (t0 == tMax - 4 || t0 == tMax - 5)
        return;
    if (t0 == tMax - 6) {
        *lo = 0;
    } else if (t0 == tMax - 3) {
        *hi = 0;
    } else {
        *lo = 0;
        *hi = 0;
    }
}

}  // namespace

int g729ClosedLoopPitch(const float* exc, const float* x, const float* h, int len, int tMin,
                        int tMax, int subframe, int* frac, int rate)
{
    // Normalised correlations of the delays tMin - 4 to tMax + 4 (the interpolation reaches
    // four delays to either side); corr[i] belongs to delay lo + i.
    float corr[2 * 4 + kPitchMax - kPitchMin + 1];
    int lo = tMin - 4;
    g729NormalisedCorrelation(exc, x, h, len, lo, tMax + 4, corr);
    int t0 = tMin;
    float max = corr[tMin - lo];
    for (int i = tMin + 1; i <= tMax; i++) {
        if (corr[i - lo] >= max) {
            max = corr[i - lo];
            t0 = i;
        }
    }
    if (subframe == 0 && t0 >= 85) {
        *frac = 0;
        return t0;
    }
    int fLo;
    int fHi;
    fractionRange(rate, subframe, t0, tMax, &fLo, &fHi);
    int f = fLo;
    max = g729Interpolate3(&corr[t0 - lo], f);
    for (int i = fLo + 1; i <= fHi; i++) {
        float c = g729Interpolate3(&corr[t0 - lo], i);
        if (c > max) {
            max = c;
            f = i;
        }
    }
    if (f == -2) {
        f = 1;
        t0--;
    } else if (f == 2) {
        f = -1;
        t0++;
    }
    *frac = f;
    return t0;
}

int g729EncodeLag(int t0, int frac, int* tMin, int* tMax, int pitMin, int pitMax, int subframe,
                  int rate)
{
    if (subframe == 0) {
        int index = t0 < 86 ? 3 * t0 + frac - 58 : t0 + 112;
        *tMin = t0 - 5;
        if (*tMin < pitMin)
            *tMin = pitMin;
        *tMax = *tMin + 9;
        if (*tMax > pitMax) {
            *tMax = pitMax;
            *tMin = pitMax - 9;
        }
        return index;
    }
    if (rate != kRate6k4)
        return 3 * (t0 - *tMin) + frac + 2;
    if (t0 < *tMin + 3)
        return t0 - *tMin;
    if (t0 < *tMin + 7)
        return 3 * (t0 - (*tMin + 3)) + frac + 3;
    return t0 - (*tMin + 7) + 13;
}

float g729PitchGain(const float* x, const float* y, float* corr, int len)
{
    float yy = 0.01f + g729VecDot(y, y, static_cast<int16_t>(len));
    float xy = g729VecDot(x, y, static_cast<int16_t>(len));
    corr[0] = yy;
    corr[1] = -2.0f * xy + 0.01f;
    float g = xy / yy;
    return g < 0.0f ? 0.0f : (g > 1.2f ? 1.2f : g);
}

}  // namespace g729
