// LPC-10e pitch: the average magnitude difference function over the standard's 60 lags with
// its fine and octave refinements, and the two-frame dynamic-programming pitch tracker.
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <algorithm>

namespace hvdi_lpc10 {
namespace {
constexpr int kWindow = kMaxWin; // samples compared at each lag (every fourth one used)
constexpr int kMaxLag = kTau[kLags - 1];
constexpr int kDepth = 2; // frames the tracker looks back

// AMDF of s[0..311] at the given lags; returns the indices of its minimum and maximum.
void DifferenceMagnitude(const float* s, const int* lags, int count, float* amdf, int* minIndex,
                         int* maxIndex) {
    *minIndex = 0;
    *maxIndex = 0;
    for (int i = 0; i < count; ++i) {
        const int lag = lags[i];
        const int n1 = (kMaxLag - lag) / 2; // centres every lag's comparison in the buffer
        float sum = 0;
        for (int j = n1; j < n1 + kWindow; j += 4) {
            const float d = s[j] - s[j + lag];
            sum += d < 0 ? -d : d;
        }
        amdf[i] = sum;
        if (amdf[i] < amdf[*minIndex]) *minIndex = i;
        if (amdf[i] > amdf[*maxIndex]) *maxIndex = i;
    }
}

// The AMDF minimum as the whole number the tracker keeps (truncated; held to int range).
int WholeAmdf(float value) {
    return value < 1.0e9f ? static_cast<int>(value) : 1000000000;
}

// Tries extra lags; takes the best if it beats the current minimum.
bool TryLags(const float* s, const int* lags, int count, int* minLag, int* minValue) {
    float extra[6];
    int minIndex = 0, maxIndex = 0;
    DifferenceMagnitude(s, lags, count, extra, &minIndex, &maxIndex);
    if (extra[minIndex] < static_cast<float>(*minValue)) {
        *minLag = lags[minIndex];
        *minValue = WholeAmdf(extra[minIndex]);
        return true;
    }
    return false;
}
} // namespace

void ComputeAmdf(const float* ivbuf, Amdf* out) {
    int minIndex = 0, maxIndex = 0;
    DifferenceMagnitude(ivbuf, kTau, kLags, out->value, &minIndex, &maxIndex);
    int minLag = kTau[minIndex];
    // The refined minimum is kept as a whole number.
    int minValue = WholeAmdf(out->value[minIndex]);

    // Every lag within 3 of the coarse minimum (41 and above) not already in the table.
    int lags[6];
    int count = 0;
    int ptr = std::max(minIndex - 2, 0);
    for (int lag = std::max(minLag - 3, 41); lag <= std::min(minLag + 3, kMaxLag - 1); ++lag) {
        while (kTau[ptr] < lag)
            ++ptr;
        if (kTau[ptr] != lag && count < 6) lags[count++] = lag;
    }
    if (count > 0) TryLags(ivbuf, lags, count, &minLag, &minValue);

    // One octave up, at the lags about half the minimum's.
    if (minLag >= 80) {
        const int half = minLag / 2;
        if (half % 2 == 0) {
            lags[0] = half - 1;
            lags[1] = half + 1;
            count = 2;
        } else {
            lags[0] = half;
            count = 1;
        }
        if (TryLags(ivbuf, lags, count, &minLag, &minValue)) minIndex -= 20;
    }
    out->value[minIndex] = static_cast<float>(minValue);

    // The maximum within half an octave of the minimum.
    maxIndex = std::max(minIndex - 5, 0);
    const int last = std::min(minIndex + 5, kLags - 1);
    for (int i = maxIndex + 1; i <= last; ++i) {
        if (out->value[i] > out->value[maxIndex]) maxIndex = i;
    }
    out->minIndex = minIndex;
    out->maxIndex = maxIndex;
    out->minLag = minLag;
}

namespace {
// The cheapest earlier cost reachable by each lag with a penalty of alpha per lag step, by
// a forward and a backward pass; p gets each lag's back pointer (counted from 1).
void Seesaw(float* s, int* p, float alpha) {
    p[0] = 1;
    int pbar = 1;
    float sbar = s[0];
    for (int i = 1; i <= kLags; ++i) {
        sbar += alpha;
        if (sbar < s[i - 1]) {
            s[i - 1] = sbar;
            p[i - 1] = pbar;
        } else {
            sbar = s[i - 1];
            p[i - 1] = i;
            pbar = i;
        }
    }
    int i = pbar - 1;
    sbar = s[i];
    while (i >= 1) {
        sbar += alpha;
        if (sbar < s[i - 1]) {
            s[i - 1] = sbar;
            p[i - 1] = pbar;
        } else {
            pbar = p[i - 1];
            i = pbar;
            sbar = s[i - 1];
        }
        --i;
    }
}
} // namespace

// The cost of each lag is its AMDF plus the seesaw of the costs before; back pointers of the
// last two frames let the tracker answer two frames late with the path that proved cheapest.
int TrackPitch(Lpc10EncoderState* st, const float* amdf, int minIndex, int voiced, int* bestIndex) {
    if (voiced == 1)
        st->alpha = 0.75f * st->alpha + amdf[minIndex] / 2.0f;
    else
        st->alpha = (63.0f / 64.0f) * st->alpha;
    float alpha = st->alpha / 16.0f;
    if (voiced == 0 && st->alpha < 128.0f) alpha = 8.0f;

    float* s = st->cost;
    Seesaw(s, st->back[st->ipoint], alpha);

    int best = 1;
    s[0] += amdf[0] / 2.0f;
    float minCost = s[0], maxCost = s[0];
    for (int k = 2; k <= kLags; ++k) {
        s[k - 1] += amdf[k - 1] / 2.0f;
        if (s[k - 1] > maxCost) maxCost = s[k - 1];
        if (s[k - 1] < minCost) {
            best = k;
            minCost = s[k - 1];
        }
    }
    for (int k = 0; k < kLags; ++k)
        s[k] -= minCost;
    maxCost -= minCost;

    // A clear null 20, 30 or 40 lag steps lower is taken as the pitch instead.
    int step = 0;
    for (int k = 20; k <= 40; k += 10) {
        if (best > k && s[best - k - 1] < maxCost / 4.0f) step = k;
    }
    best -= step;
    *bestIndex = best;

    int pitch = best;
    int column = st->ipoint;
    for (int d = 0; d < kDepth; ++d) {
        pitch = std::clamp(st->back[column][pitch - 1], 1, kLags);
        column = (column + 1) % kDepth;
    }
    st->ipoint = (st->ipoint + kDepth - 1) % kDepth;
    return pitch;
}
} // namespace hvdi_lpc10
