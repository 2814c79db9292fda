// Known answers of the encoder-side G.729 routines: LPC analysis corner cases, the LSP root
// search fallback, weighting hysteresis, delay coding, taming and the 11.8 kbit/s mode rule.
#include "g729.h"
#include "g729Encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace g729;

TEST(G729Search, DigitalSilenceGivesAFlooredAutocorrelation)
{
    float x[kWindow] = {};
    float r[kLagOrder + 1];
    g729Autocorrelation(x, kLagOrder, r);
    // Zero input still gives r[0] = 1, so the recursion below has a nonzero error to divide by.
    // With all other lags zero its coefficients are zero and A(z) stays 1.
    EXPECT_EQ(r[0], 1.0f);
    for (int k = 1; k <= kLagOrder; k++)
        EXPECT_EQ(r[k], 0.0f);
    float a[kOrder + 1];
    float rc[kOrder];
    LevinsonMemory mem;
    g729Levinson(kOrder, r, a, rc, &mem);
    EXPECT_EQ(a[0], 1.0f);
    for (int i = 1; i <= kOrder; i++)
        EXPECT_EQ(a[i], 0.0f);
}

TEST(G729Search, LspSearchKeepsThePreviousVectorWhenRootsAreMissed)
{
    // Four frequencies inside one step of the search grid: two roots of one polynomial fall
    // between the same grid points and are missed.
    float lsf[kOrder] = {0.3f, 0.6f, 1.0f, 1.005f, 1.01f, 1.015f, 1.5f, 2.0f, 2.5f, 2.9f};
    float lsp[kOrder];
    g729LsfToLsp(lsf, lsp, kOrder);
    float a[kOrder + 1];
    g729LspToLpc(lsp, a);
    // A recognisable vector that the search could not produce from this filter. Exact equality
    // below shows that the whole vector is taken over, not just the missing roots.
    float previous[kOrder] = {0.9f, 0.8f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0.0f};
    float out[kOrder];
    g729LpcToLsp(a, out, previous);
    for (int i = 0; i < kOrder; i++)
        EXPECT_EQ(out[i], previous[i]) << i;

    // Well separated frequencies are all found again.
    for (int i = 0; i < kOrder; i++)
        lsf[i] = 0.28f * static_cast<float>(i + 1);
    g729LsfToLsp(lsf, lsp, kOrder);
    g729LspToLpc(lsp, a);
    g729LpcToLsp(a, out, previous);
    for (int i = 0; i < kOrder; i++)
        EXPECT_NEAR(out[i], lsp[i], 2e-3f) << i;
}

TEST(G729Search, EqualPredictorDistancesChooseTheFirst)
{
    const float equal[2] = {1.0f, 1.0f};
    // On a tie the lower index must win, so the comparison has to be strict.
    EXPECT_EQ(g729LspChoosePredictor(equal), 0);
    const float second[2] = {1.0f, 0.5f};
    EXPECT_EQ(g729LspChoosePredictor(second), 1);
}

TEST(G729Search, TiltedSpectrumHysteresis)
{
    float lsf[kOrder];
    for (int i = 0; i < kOrder; i++)
        lsf[i] = 0.28f * static_cast<float>(i + 1);
    WeightingMemory mem;
    float g1[2];
    float g2[2];
    // Inverts the log area ratio log10((1 + rc) / (1 - rc)), so the cases can be written as the
    // values the thresholds apply to. For -1 it gives t = 0.1 and rc of about -0.82.
    auto rcFor = [](float lar) {
        float t = std::pow(10.0f, lar);
        return (t - 1.0f) / (t + 1.0f);
    };
    // Strongly tilted: turns tilted.
    float rc[2] = {rcFor(-1.9f), rcFor(0.8f)};
    // The memory stands for the previous frame. Setting it to the current values means that there
    // is no transition, and both subframes see the same tilt.
    mem.lar[0] = -1.9f;
    mem.lar[1] = 0.8f;
    g729WeightingAdaptive(g1, g2, lsf, lsf, rc, &mem);
    EXPECT_EQ(mem.flat, 0);
    EXPECT_FLOAT_EQ(g1[1], 0.98f);
    // Between -1.74 and -1.52: stays tilted.
    rc[0] = rcFor(-1.6f);
    g729WeightingAdaptive(g1, g2, lsf, lsf, rc, &mem);
    EXPECT_EQ(mem.flat, 0);
    // Above -1.52: flat again.
    rc[0] = rcFor(-1.0f);
    mem.lar[0] = -1.0f;
    g729WeightingAdaptive(g1, g2, lsf, lsf, rc, &mem);
    EXPECT_EQ(mem.flat, 1);
    EXPECT_FLOAT_EQ(g1[1], 0.94f);
    EXPECT_FLOAT_EQ(g2[1], 0.6f);
}

TEST(G729Search, DelayCoding)
{
    int tMin = 0;
    int tMax = 0;
    // With fractions the index is 3 * t0 - 58 + frac, so 85 gives 197 and 85 - 1/3 gives 196. The
    // call also sets the range for the second subframe: around 22 it would start at 17, so it is
    // moved up to 20..29.
    EXPECT_EQ(g729EncodeLag(85, 0, &tMin, &tMax, kPitchMin, kPitchMax, 0, kRate8k), 197);
    EXPECT_EQ(g729EncodeLag(85, -1, &tMin, &tMax, kPitchMin, kPitchMax, 0, kRate8k), 196);
    EXPECT_EQ(g729EncodeLag(22, 0, &tMin, &tMax, kPitchMin, kPitchMax, 0, kRate8k), 8);
    EXPECT_EQ(tMin, 20);
    EXPECT_EQ(tMax, 29);
    g729EncodeLag(141, 0, &tMin, &tMax, kPitchMin, kPitchMax, 0, kRate8k);
    EXPECT_EQ(tMin, 134);
    EXPECT_EQ(tMax, 143);
    // Second subframe: every delay and fraction of the range decodes back.
    for (int rate : {kRate8k, kRate6k4}) {
        // The range is still 134..143 from the last call. The encoder gets copies of its limits,
        // because it takes them by pointer and the loop depends on them.
        for (int t0 = tMin; t0 <= tMax; t0++) {
            for (int frac = -1; frac <= 1; frac++) {
                // 6.4 kbit/s: fractions only from tMin + 3 (not below it) to tMin + 6 (not above).
                bool sixK = rate == kRate6k4;
                if (sixK && (t0 < tMin + 3 || t0 >= tMin + 7) && frac != 0)
                    continue;
                if (sixK && ((t0 == tMin + 3 && frac < 0) || (t0 == tMin + 6 && frac > 0)))
                    continue;
                int lo = tMin;
                int hi = tMax;
                int index = g729EncodeLag(t0, frac, &lo, &hi, kPitchMin, kPitchMax, 40, rate);
                // The decoder is given the first subframe's delay 141, not the range, and has to
                // derive 134..143 from it by itself. Another value here would shift each decoded
                // delay.
                int back = 141;
                int backFrac = 0;
                g729DecodeLag(index, kPitchMin, kPitchMax, 40, &back, &backFrac, rate);
                // Delay and fraction are compared as one number in thirds of a sample: 140 with
                // fraction 1 is 421.
                EXPECT_EQ(back * 3 + backFrac, t0 * 3 + frac) << rate << " " << t0 << " " << frac;
            }
        }
    }
}

TEST(G729Search, TamingZones)
{
    TamingMemory mem;
    g729TamingInit(&mem);
    // A huge error in zone 1 must not matter for so short a delay, while the same value in zone 0
    // makes the test report it.
    mem.err[1] = 70000.0f;
    EXPECT_EQ(g729TamingTest(20, 1, &mem), 0) << "t = 21 examines zone 0 only";
    mem.err[0] = 70000.0f;
    EXPECT_EQ(g729TamingTest(20, 1, &mem), 1);
    g729TamingInit(&mem);
    // The delay 30 is shorter than a subframe, so the gain acts twice: 1 + 0.5 * 1 = 1.5, then 1 +
    // 0.5 * 1.5 = 1.75. The larger result is kept as the newest entry.
    g729TamingUpdate(0.5f, 30, &mem);
    EXPECT_FLOAT_EQ(mem.err[0], 1.75f);  // max(1 + 0.5, 1 + 0.5 * 1.5)
    EXPECT_FLOAT_EQ(mem.err[1], 1.0f);
}

TEST(G729Search, QuietFramesUseForwardLpcAt11k8)
{
    g729EncoderState* st = g729EncoderCreate();
    std::vector<int16_t> pcm(80 * 40);
    uint32_t seed = 1;
    for (auto& s : pcm) {
        // Unsigned arithmetic wraps by definition, so the noise is the same everywhere. The upper
        // bits modulo 11, less 5, give samples from -5 to 5: quiet, but not digital silence.
        seed = seed * 1103515245u + 12345u;
        s = static_cast<int16_t>(static_cast<int>((seed >> 16) % 11) - 5);
    }
    for (size_t f = 0; f < pcm.size(); f += 80) {
        int prm[20];
        uint8_t out[15];
        // One encoder state runs through all 40 frames, so the rule is also checked once the
        // encoder has built up history. The last argument 2 selects 11.8 kbit/s, whose 118 bits
        // per frame need the 15-byte buffer.
        g729EncodeFrame(0, &pcm[f], prm, out, st, 2);
        EXPECT_EQ(prm[1], 0) << "frame " << f / 80;
    }
    g729EncoderFree(st);
}
