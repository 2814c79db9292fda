// G.729 Annex E algebraic codebook searches (11.8 kbit/s): ten pulses, two per track, in 35
// bits (forward LPC) and twelve pulses in 44 bits (backward LPC), five interleaved tracks.
#include "g729EncoderParts.h"

#include <cmath>

namespace g729 {

constexpr int kTracks = 5;

using SearchData = CodebookSearchData;
using Pulses = CodebookPulses;

// Sign of each position from the normalised target correlation and long-term residual.
void g729PulseSigns(const float* d, const float* res, SearchData* s)
{
    float ed = 0.01f;
    float er = 0.01f;
    for (int n = 0; n < kSubframe; n++) {
        ed += d[n] * d[n];
        er += res[n] * res[n];
    }
    float kd = 1.0f / std::sqrt(ed);
    float kr = 1.0f / std::sqrt(er);
    for (int n = 0; n < kSubframe; n++) {
        float v = d[n] * kd + res[n] * kr;
        s->sign[n] = v < 0.0f ? -1.0f : 1.0f;
        s->d[n] = d[n] * s->sign[n];
    }
}

namespace {

float energyWith(const SearchData& s, const Pulses& p, int pos, int skip)
{
    float e = s.rr[pos][pos];
    for (int k = 0; k < p.count; k++) {
        if (k != skip)
            e += 2.0f * s.rr[pos][p.pos[k]];
    }
    return e;
}

// Best position on a track for one more pulse given the others (skip: a pulse left out).
int bestOnTrack(const SearchData& s, const Pulses& p, int track, int skip, float c0, float e0)
{
    int best = track;
    float bestC = -1.0f;
    float bestE = 1.0f;
    for (int pos = track; pos < kSubframe; pos += kTracks) {
        float c = c0 + s.d[pos];
        float e = e0 + energyWith(s, p, pos, skip);
        if (c > 0.0f && c * c * bestE > bestC * bestC * e) {
            bestC = c;
            bestE = e;
            best = pos;
        }
    }
    return best;
}

void addPulse(const SearchData& s, Pulses& p, int track, int pos)
{
    p.energy += energyWith(s, p, pos, -1);
    p.corr += s.d[pos];
    p.pos[p.count] = pos;
    p.track[p.count] = track;
    p.count++;
}

// Greedy placement in track order from the start track, then two passes that move each
// pulse to its best place given all the others.
Pulses placePulses(const SearchData& s, const int* counts, int start)
{
    Pulses p;
    int left[kTracks];
    for (int t = 0; t < kTracks; t++)
        left[t] = counts[(t - start + kTracks) % kTracks];
    for (bool more = true; more;) {
        more = false;
        for (int i = 0; i < kTracks; i++) {
            int t = (start + i) % kTracks;
            if (left[t] == 0)
                continue;
            addPulse(s, p, t, bestOnTrack(s, p, t, -1, p.corr, p.energy));
            left[t]--;
            more = true;
        }
    }
    for (int pass = 0; pass < 2; pass++) {
        for (int k = 0; k < p.count; k++) {
            float c0 = p.corr - s.d[p.pos[k]];
            float e0 = p.energy - energyWith(s, p, p.pos[k], k);
            int pos = bestOnTrack(s, p, p.track[k], k, c0, e0);
            p.pos[k] = pos;
            p.corr = c0 + s.d[pos];
            p.energy = e0 + energyWith(s, p, pos, k);
        }
    }
    return p;
}

float score(const Pulses& p)
{
    return p.corr > 0.0f ? p.corr * p.corr / p.energy : 0.0f;
}

// Two pulses of one track in 7 bits: the second's sign follows from the order of storage.
int encodeTrack2(int pa, float sa, int pb, float sb)
{
    int first = pa;
    int second = pb;
    if ((sa == sb) == (pb > pa)) {
        first = pb;
        second = pa;
        sa = sb;
    }
    return (first / kTracks) | (sa < 0.0f ? 8 : 0) | (second / kTracks) << 4;
}

} // namespace

// Three pulses of one track in 10 bits: the storage order that reproduces the signs.
int g729EncodeTrackPulses3(const int* pos, const float* sgn)
{
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (const auto& o : kOrders) {
        int a = pos[o[0]];
        int b = pos[o[1]];
        int c = pos[o[2]];
        float s1 = sgn[o[0]];
        float s2 = b > a ? -s1 : s1;
        float s3 = c > b ? -s2 : s2;
        if (s2 == sgn[o[1]] && s3 == sgn[o[2]])
            return (a / kTracks) | (s1 < 0.0f ? 8 : 0) | (b / kTracks) << 4 | (c / kTracks) << 7;
    }
    return (pos[0] / kTracks) | (sgn[0] < 0.0f ? 8 : 0);
}

namespace {

void trackIndices(const SearchData& s, const Pulses& p, int lpcMode, int start, int* index)
{
    for (int i = 0; i < kTracks; i++) {
        int t = lpcMode == 1 ? (start + i) % kTracks : i;
        int pos[3] = {};
        float sg[3] = {1.0f, 1.0f, 1.0f};
        int n = 0;
        for (int k = 0; k < p.count && n < 3; k++) {
            if (p.track[k] == t) {
                pos[n] = p.pos[k];
                sg[n] = s.sign[p.pos[k]];
                n++;
            }
        }
        index[i] = n == 3 ? g729EncodeTrackPulses3(pos, sg) : encodeTrack2(pos[0], sg[0], pos[1], sg[1]);
    }
    if (lpcMode == 1)
        index[0] |= start << 10;
}

} // namespace

void g729BuildCode(const SearchData& s, const Pulses& p, const float* h, float* code, float* y)
{
    g729Zero(code, kSubframe);
    g729Zero(y, kSubframe);
    for (int k = 0; k < p.count; k++) {
        int pos = p.pos[k];
        code[pos] += s.sign[pos];
        for (int n = pos; n < kSubframe; n++)
            y[n] += s.sign[pos] * h[n - pos];
    }
}

void g729CodebookSearchE(int lpcMode, const float* x, const float* resLtp, const float* hIn,
                         int t0, float sharp, float* code, float* y, int* p,
                         g729EncoderState* /*st*/)
{
    float h[kSubframe];
    g729Copy(hIn, h, kSubframe);
    if (t0 < kSubframe) {
        for (int n = t0; n < kSubframe; n++)
            h[n] += sharp * h[n - t0];
    }
    float d[kSubframe];
    CorrMatrix rr;
    g729ImpulseCorrelations(h, rr, 0);
    g729TargetCorrelation(h, x, d);
    SearchData s;
    g729PulseSigns(d, resLtp, &s);
    for (int i = 0; i < kSubframe; i++)
        for (int j = 0; j < kSubframe; j++)
            s.rr[i][j] = rr[i][j] * s.sign[i] * s.sign[j];

    static const int kCountsFwd[kTracks] = {2, 2, 2, 2, 2};
    static const int kCountsBwd[kTracks] = {3, 3, 2, 2, 2};
    const int* counts = lpcMode == 1 ? kCountsBwd : kCountsFwd;
    Pulses best;
    int bestStart = 0;
    for (int start = 0; start < kTracks; start++) {
        Pulses cand = placePulses(s, counts, start);
        if (start == 0 || score(cand) > score(best)) {
            best = cand;
            bestStart = start;
        }
    }
    g729BuildCode(s, best, h, code, y);
    if (t0 < kSubframe) {
        for (int n = t0; n < kSubframe; n++)
            code[n] += sharp * code[n - t0];
    }
    trackIndices(s, best, lpcMode, bestStart, p);
}

void g729CodebookSearch35(const float* x, const float* resLtp, const float* h, int t0,
                          float sharp, float* code, float* y, int* index)
{
    g729CodebookSearchE(0, x, resLtp, h, t0, sharp, code, y, index, nullptr);
}

void g729CodebookSearch44(const float* x, const float* resLtp, const float* h, int t0,
                          float sharp, float* code, float* y, int* index)
{
    g729CodebookSearchE(1, x, resLtp, h, t0, sharp, code, y, index, nullptr);
}

} // namespace g729
