// G.729 Annex E algebraic codebook searches (11.8 kbit/s): ten pulses, two per track, in 35
// bits (forward LPC) and twelve pulses in 44 bits (backward LPC), five interleaved tracks.
#include "g729EncoderParts.h"
#include "g729Simd.h"

#include <bit>
#include <cmath>

namespace g729 {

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

// The signs must be set first: the pair correlations carry them.
void g729ImpulseCorrelations5(const float* h, SearchData* s)
{
    CorrMatrix rr;
    g729ImpulseCorrelations(h, rr, 1);  // lower triangle: rr[i][j] for i >= j
    auto at = [&](int i, int j) { return i >= j ? rr[i][j] : rr[j][i]; };
    for (int t = 0; t < kTracks; t++) {
        int u = (t + 1) % kTracks;
        for (int i = 0; i < kTrackPositions; i++) {
            int p = t + kTracks * i;
            s->rrDiag[t][i] = rr[p][p];
            for (int j = 0; j < kTrackPositions; j++) {
                int q = u + kTracks * j;
                s->rrPair[t][i][j] = at(p, q) * s->sign[p] * s->sign[q];
            }
        }
    }
}

void g729TrackCorrelation(const float* h, const float* vec, int track, const float* sign,
                          const float* rrDiag, float* cor)
{
    for (int i = 0; i < kTrackPositions; i++) {
        int p = track + kTracks * i;
        cor[i] = rrDiag[i] + 2.0f * sign[p] * dot(h, vec + p, kSubframe - p);
    }
}

void g729PairSearch(const SearchData& s, int trackX, const float* corX, const float* corY,
                    float* ps, float* alp, int* ix, int* iy)
{
    int trackY = (trackX + 1) % kTracks;
    alignas(16) float dY[kTrackPositions];
    for (int j = 0; j < kTrackPositions; j++)
        dY[j] = s.d[trackY + kTracks * j];
    // The criterion keeps its sign (c·|c| / energy) so that a negative correlation never
    // wins through its square. The first pair is the starting best; a larger value replaces
    // it, in the order of the pairs.
    auto pair = [&](int i, int j, float* c, float* e) {
        *c = (*ps + s.d[trackX + kTracks * i]) + dY[j];
        *e = ((*alp + corX[i]) + corY[j]) + 2.0f * s.rrPair[trackX][i][j];
    };
    float bestC = 0.0f;
    float bestE = 1.0f;
    pair(0, 0, &bestC, &bestE);
    bestC *= std::fabs(bestC);
    int bx = 0;
    int by = 0;
    // Eight pairs at a time; only those above the best on entry can beat it (the values are
    // formed again for them exactly as the vectors formed them).
    for (int i = 0; i < kTrackPositions; i++) {
        V4 c1 = splat(*ps + s.d[trackX + kTracks * i]);
        V4 e1 = splat(*alp + corX[i]);
        unsigned better = 0;
        for (int q = 0; q < kTrackPositions; q += 4) {
            V4 c = c1 + load4(dY + q);
            V4 e = (e1 + load4(corY + q)) + splat(2.0f) * load4(s.rrPair[trackX][i] + q);
            V4 sq = c * (c < splat(0.0f) ? -c : c);
            better |= static_cast<unsigned>(
                          greaterMask4(sq * splat(bestE) - splat(bestC) * e, splat(0.0f)))
                      << q;
        }
        for (; better != 0; better &= better - 1) {
            int j = std::countr_zero(better);
            float c = 0.0f;
            float e = 0.0f;
            pair(i, j, &c, &e);
            float sq = c * std::fabs(c);
            if (sq * bestE > bestC * e) {
                bestC = sq;
                bestE = e;
                bx = i;
                by = j;
            }
        }
    }
    *ps += s.d[trackX + kTracks * bx] + s.d[trackY + kTracks * by];
    *alp = bestE;
    *ix = bx;
    *iy = by;
}

namespace {

void addPulse(const SearchData& s, const float* h, int track, int pos, Pulses& p, float* vec)
{
    p.pos[p.count] = pos;
    p.track[p.count] = track;
    p.count++;
    float sg = s.sign[pos];
    for (int n = pos; n < kSubframe; n++)
        vec[n] += sg * h[n - pos];
}

// One depth-first pass: the pairs of pulses on the listed successive tracks (t, t + 1) are
// chosen in turn, each jointly over its 64 position pairs given the pulses placed before.
Pulses pairSearchPass(const SearchData& s, const float* h, const int* firstTracks, int pairs)
{
    Pulses p;
    float vec[kSubframe] = {};  // filtered code vector of the pulses placed so far
    float ps = 0.0f;
    float alp = 0.0f;
    for (int k = 0; k < pairs; k++) {
        int tx = firstTracks[k];
        int ty = (tx + 1) % kTracks;
        float corX[kTrackPositions];
        float corY[kTrackPositions];
        g729TrackCorrelation(h, vec, tx, s.sign, s.rrDiag[tx], corX);
        g729TrackCorrelation(h, vec, ty, s.sign, s.rrDiag[ty], corY);
        int ix = 0;
        int iy = 0;
        g729PairSearch(s, tx, corX, corY, &ps, &alp, &ix, &iy);
        addPulse(s, h, tx, tx + kTracks * ix, p, vec);
        addPulse(s, h, ty, ty + kTracks * iy, p, vec);
    }
    p.corr = ps;
    p.energy = alp;
    return p;
}

bool better(const Pulses& a, const Pulses& b)
{
    if (a.corr <= 0.0f || a.energy <= 0.0f)
        return false;
    if (b.corr <= 0.0f || b.energy <= 0.0f)
        return true;
    return a.corr * a.corr * b.energy > b.corr * b.corr * a.energy;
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

}  // namespace

// Three pulses of one track in 10 bits: the storage order that reproduces the signs.
int g729EncodeTrackPulses3(const int* pos, const float* sgn)
{
    static const int kOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2},
                                      {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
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
        index[i] =
            n == 3 ? g729EncodeTrackPulses3(pos, sg) : encodeTrack2(pos[0], sg[0], pos[1], sg[1]);
    }
    if (lpcMode == 1)
        index[0] |= start << 10;
}

}  // namespace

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

void g729CodebookSearchE(int lpcMode, const float* x, const float* resLtp, const float* hIn, int t0,
                         float sharp, float* code, float* y, int* p, g729EncoderState* /*st*/)
{
    float h[kSubframe];
    g729Copy(hIn, h, kSubframe);
    if (t0 < kSubframe) {
        for (int n = t0; n < kSubframe; n++)
            h[n] += sharp * h[n - t0];
    }
    float d[kSubframe];
    g729TargetCorrelation(h, x, d);
    SearchData s;
    g729PulseSigns(d, resLtp, &s);
    g729ImpulseCorrelations5(h, &s);

    // Each iteration starts on another track. At 35 bits every track gets two pulses (five
    // pairs); at 44 bits the start track and the next get a third (a sixth pair), so the
    // iterations cover every start track the index can carry.
    int pairs = lpcMode == 1 ? 6 : 5;
    Pulses best;
    int bestStart = 0;
    for (int start = 0; start < kTracks; start++) {
        int firstTracks[6];
        for (int k = 0; k < pairs; k++)
            firstTracks[k] = (start + 2 * k) % kTracks;
        Pulses cand = pairSearchPass(s, h, firstTracks, pairs);
        if (start == 0 || better(cand, best)) {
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

void g729CodebookSearch35(const float* x, const float* resLtp, const float* h, int t0, float sharp,
                          float* code, float* y, int* index)
{
    g729CodebookSearchE(0, x, resLtp, h, t0, sharp, code, y, index, nullptr);
}

void g729CodebookSearch44(const float* x, const float* resLtp, const float* h, int t0, float sharp,
                          float* code, float* y, int* index)
{
    g729CodebookSearchE(1, x, resLtp, h, t0, sharp, code, y, index, nullptr);
}

}  // namespace g729
