// The 11.8 kbit/s algebraic codebook searches: the joint pair search against an exhaustive
// one, and the recovery of known 10- and 12-pulse code vectors through the decoder's index.
#include "g729.h"
#include "g729EncoderParts.h"
#include "g729TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

using namespace g729;

namespace {

using Rng = g729test::Rng;

// A short decaying response: pulses on different positions barely interact.
void decayingResponse(float* h)
{
    for (int n = 0; n < kSubframe; n++)
        h[n] = n < 6 ? std::pow(0.55f, static_cast<float>(n)) : 0.0f;
}

void filter(const float* h, const float* code, float* y)
{
    for (int n = 0; n < kSubframe; n++) {
        y[n] = 0.0f;
        for (int k = 0; k <= n; k++)
            y[n] += code[k] * h[n - k];
    }
}

}  // namespace

TEST(G729CodebookE, PairSearchFindsTheBestOfAllPositionPairs)
{
    Rng rng;
    float h[kSubframe];
    for (int n = 0; n < kSubframe; n++)
        h[n] = rng.next() * std::pow(0.8f, static_cast<float>(n));
    h[0] = 1.0f;
    for (int trial = 0; trial < 20; trial++) {
        float d[kSubframe];
        float res[kSubframe];
        for (int n = 0; n < kSubframe; n++) {
            d[n] = rng.next();
            res[n] = rng.next();
        }
        CodebookSearchData s;
        g729PulseSigns(d, res, &s);
        g729ImpulseCorrelations5(h, &s);
        // A placed pulse pair on other tracks, then the search on the pair of tracks tx, tx + 1.
        int tx = trial % kTracks;
        int ty = (tx + 1) % kTracks;
        int placed[2] = {(tx + 2) % kTracks + 5 * (trial % 8),
                         (tx + 3) % kTracks + 5 * ((trial * 3) % 8)};
        float vec[kSubframe] = {};
        float ps0 = 0.0f;
        float code[kSubframe] = {};
        for (int p : placed) {
            ps0 += s.d[p];
            code[p] += s.sign[p];
        }
        filter(h, code, vec);
        float alp0 = 0.0f;
        for (float v : vec)
            alp0 += v * v;
        float corX[kTrackPositions];
        float corY[kTrackPositions];
        g729TrackCorrelation(h, vec, tx, s.sign, s.rrDiag[tx], corX);
        g729TrackCorrelation(h, vec, ty, s.sign, s.rrDiag[ty], corY);
        float ps = ps0;
        float alp = alp0;
        int ix = -1;
        int iy = -1;
        g729PairSearch(s, tx, corX, corY, &ps, &alp, &ix, &iy);

        // Exhaustively: energies of the filtered code vectors built outright.
        double best = -1e30;
        int bx = -1;
        int by = -1;
        for (int i = 0; i < kTrackPositions; i++) {
            for (int j = 0; j < kTrackPositions; j++) {
                float c[kSubframe];
                for (int n = 0; n < kSubframe; n++)
                    c[n] = code[n];
                c[tx + 5 * i] += s.sign[tx + 5 * i];
                c[ty + 5 * j] += s.sign[ty + 5 * j];
                float y[kSubframe];
                filter(h, c, y);
                double e = 0.0;
                for (float v : y)
                    e += static_cast<double>(v) * v;
                double corr = ps0 + s.d[tx + 5 * i] + s.d[ty + 5 * j];
                double crit = corr * std::fabs(corr) / e;
                EXPECT_NEAR(alp0 + corX[i] + corY[j] + 2.0f * s.rrPair[tx][i][j], e, 1e-3 * e);
                if (crit > best) {
                    best = crit;
                    bx = i;
                    by = j;
                }
            }
        }
        EXPECT_EQ(ix, bx) << "trial " << trial;
        EXPECT_EQ(iy, by) << "trial " << trial;
        EXPECT_NEAR(ps, ps0 + s.d[tx + 5 * bx] + s.d[ty + 5 * by], 1e-4f);
    }
}

TEST(G729CodebookE, SearchesRecoverAKnownCodeVector)
{
    // Signed pulses as (position, sign); the target is exactly their filtered response.
    struct Pulse {
        int pos;
        float sign;
    };
    struct Case {
        int lpcMode;
        std::vector<Pulse> pulses;
    };
    const Case cases[] = {
        // 35 bits: two pulses on each track.
        {0,
         {{0, 1},
          {20, -1},
          {6, -1},
          {31, 1},
          {12, 1},
          {37, 1},
          {3, -1},
          {28, -1},
          {14, 1},
          {24, 1}}},
        // Two pulses of one track on one position (amplitude 2).
        {0,
         {{10, -1},
          {10, -1},
          {1, 1},
          {36, -1},
          {17, 1},
          {22, 1},
          {8, 1},
          {33, -1},
          {4, -1},
          {39, 1}}},
        // 44 bits: three pulses on tracks 3 and 4 (the start track 3 and the next).
        {1,
         {{3, 1},
          {18, -1},
          {33, 1},
          {9, -1},
          {24, 1},
          {39, -1},
          {0, 1},
          {30, -1},
          {11, 1},
          {21, 1},
          {7, -1},
          {27, -1}}},
        // 44 bits starting on track 0; a same-sign run on track 1.
        {1,
         {{0, -1},
          {15, 1},
          {35, 1},
          {1, 1},
          {16, 1},
          {31, 1},
          {7, 1},
          {22, -1},
          {13, -1},
          {38, 1},
          {4, 1},
          {29, -1}}},
    };
    float h[kSubframe];
    decayingResponse(h);
    for (const Case& c : cases) {
        float want[kSubframe] = {};
        for (const Pulse& p : c.pulses)
            want[p.pos] += p.sign;
        float x[kSubframe];
        filter(h, want, x);
        float code[kSubframe];
        float y[kSubframe];
        int index[5] = {};
        // A delay of 41 leaves the vectors unsharpened; the residual agrees in sign.
        if (c.lpcMode == 1)
            g729CodebookSearch44(x, want, h, 41, 0.5f, code, y, index);
        else
            g729CodebookSearch35(x, want, h, 41, 0.5f, code, y, index);
        float decoded[kSubframe];
        if (c.lpcMode == 1)
            g729DecodeCodebook44(index, decoded);
        else
            g729DecodeCodebook35(index, decoded);
        for (int n = 0; n < kSubframe; n++) {
            EXPECT_EQ(code[n], want[n]) << "mode " << c.lpcMode << " position " << n;
            EXPECT_EQ(decoded[n], want[n]) << "mode " << c.lpcMode << " position " << n;
            EXPECT_NEAR(y[n], x[n], 1e-5f) << "mode " << c.lpcMode << " position " << n;
        }
    }
}

TEST(G729CodebookE, ThreePulsesOfATrackKeepEverySignPattern)
{
    // Every sign pattern of three pulses on track 2, with distinct and with equal positions.
    const int positions[][3] = {{2, 17, 32}, {32, 7, 22}, {12, 12, 37}, {27, 27, 27}};
    for (const auto& pos : positions) {
        for (int pattern = 0; pattern < 8; pattern++) {
            float sign[3];
            for (int k = 0; k < 3; k++)
                sign[k] = (pattern >> k & 1) ? -1.0f : 1.0f;
            if ((pos[0] == pos[1] && sign[0] != sign[1]) ||
                (pos[1] == pos[2] && sign[1] != sign[2]))
                continue;  // one position has one sign
            float want[kSubframe] = {};
            for (int k = 0; k < 3; k++)
                want[pos[k]] += sign[k];
            float got[kSubframe] = {};
            g729DecodeTrackPulses(g729EncodeTrackPulses3(pos, sign), 2, 3, got);
            for (int n = 0; n < kSubframe; n++)
                EXPECT_EQ(got[n], want[n]) << "pattern " << pattern << " position " << n;
        }
    }
}
