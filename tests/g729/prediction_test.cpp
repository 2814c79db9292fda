// Known answers of the shared G.729 prediction routines: LSP/LPC conversion, LSF stability,
// energy quantisation, backward dominance, the Levinson fallback and the excitation decoders.
#include "g729Dsp.h"
#include "g729Tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace g729;

TEST(G729Prediction, InitialLspGivesAStableFilter)
{
    float a[kOrder + 1];
    g729LspToLpc(g729tables::lsp_old, a);
    EXPECT_EQ(a[0], 1.0f);
    // Stable: the Levinson recursion on the filter's own autocorrelation must not fail; a
    // simpler check is that 1/A(z) has a decaying impulse response.
    float h[400] = {1.0f};
    float mem[kOrder] = {};
    g729SynthesisFilter(kOrder, a, h, h, 80, mem, true);
    float tail = 0.0f;
    float x[80] = {};
    // Four passes with zero input carry the response on through mem. With the first block that
    // makes 400 samples, so the tail kept at the end is the magnitude of sample 399.
    for (int k = 0; k < 4; k++) {
        g729SynthesisFilter(kOrder, a, x, h, 80, mem, true);
        tail = std::fabs(h[79]);
    }
    EXPECT_LT(tail, 1e-3f);
}

TEST(G729Prediction, LsfStability)
{
    float lsf[kOrder];
    // Even steps of 0.3 keep all gaps wide, so only the value lowered next breaks a rule and just
    // one warning is expected.
    for (int i = 0; i < kOrder; i++)
        lsf[i] = 0.3f * static_cast<float>(i + 1);
    lsf[0] = 0.001f;
    // The routine reports on standard output. The text is captured and compared in full, so a
    // changed space or a second message fails the test.
    testing::internal::CaptureStdout();
    g729LsfStabilise(lsf);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning LSP Low \n");
    EXPECT_FLOAT_EQ(lsf[0], 0.005f);

    // The first call changed the array in place, so it is rebuilt before the next case.
    for (int i = 0; i < kOrder; i++)
        lsf[i] = 0.3f * static_cast<float>(i + 1);
    // Two faults at once: the top value exceeds 3.135, and entries 4 and 5 coincide. Only the
    // first is reported; the pair is spread to a gap of 0.0392 without a message.
    lsf[9] = 3.2f;
    lsf[4] = lsf[5];
    testing::internal::CaptureStdout();
    g729LsfStabilise(lsf);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "warning LSP High \n");
    EXPECT_FLOAT_EQ(lsf[9], 3.135f);
    EXPECT_NEAR(lsf[5] - lsf[4], 0.0392f, 1e-6f);
}

TEST(G729Prediction, QuantiseEnergy)
{
    struct Case {
        float energy;
        int index;
        float q;
    };
    // In dB the energies are 0, 70, -10, 30 and 10. 70 dB is held at the top level of 66 and -10
    // dB goes to the lowest, -12. From index 13 to 31 the levels rise by 36 dB, which fits steps
    // of 2 dB.
    for (Case c : {Case{1.0f, 2, 0.0f}, Case{1e7f, 31, 66.0f}, Case{0.1f, 0, -12.0f},
                   Case{1e3f, 13, 30.0f}, Case{10.0f, 5, 12.0f}}) {
        float q;
        EXPECT_EQ(g729QuantiseEnergy(c.energy, &q), c.index) << c.energy;
        EXPECT_FLOAT_EQ(q, c.q) << c.energy;
    }
}

TEST(G729Prediction, EnergyDb)
{
    float zero[80] = {};
    // Silence has a finite level; a plain logarithm of zero energy would give minus infinity.
    EXPECT_FLOAT_EQ(g729EnergyDb(zero, 80), 0.005f);
    float big[80];
    for (float& v : big)
        v = 30000.0f;
    // The true sum, 80 * 30000^2 = 7.2e10, would be about 108.6 dB. The expected value is 10
    // log10(2080374784): the energy limited to 31 bits with only the top five bits kept, the same
    // truncation as in the next case.
    EXPECT_FLOAT_EQ(g729EnergyDb(big, 80), 93.1814f);
    float x[80];
    for (float& v : x)
        v = 10.0f;  // E = 8000.0001 -> 8000 & ~((1 << 8) - 1) = 7936
    EXPECT_NEAR(g729EnergyDb(x, 80), 10.0f * std::log10(7936.0f), 1e-4f);
}

TEST(G729Prediction, BackwardDominance)
{
    DominanceCounts counts;
    // Starting from -1 shows that the very first call already writes the flag. It must stay 0 for
    // nine calls and turn 1 on the tenth, with counts carrying the run from call to call.
    int flag = -1;
    for (int i = 0; i < 10; i++) {
        g729BackwardDominance(&flag, 1, &counts);
        EXPECT_EQ(flag, i == 9 ? 1 : 0) << i;
    }
}

TEST(G729Prediction, LevinsonFallsBackToTheLastStableFilter)
{
    LevinsonMemory mem;
    for (int i = 1; i <= kOrder; i++)
        mem.a[i] = 0.01f * static_cast<float>(i);
    mem.rc[0] = 0.25f;
    mem.rc[1] = -0.5f;
    // The first step gives k1 = -0.5 and leaves an error of 1 - 0.25 = 0.75. The second
    // coefficient then reaches magnitude 1, which leaves no error to divide by, so the recursion
    // cannot go on.
    float r[kOrder + 1] = {1.0f, 0.5f, 1.0f};  // k2 = -(1 - 0.25)/0.75 = -1
    float a[kOrder + 1];
    float rc[kOrder];
    // The return value 0.001 marks the fallback; the filter and the first two reflection
    // coefficients must then come from mem unchanged.
    EXPECT_FLOAT_EQ(g729Levinson(kOrder, r, a, rc, &mem), 0.001f);
    for (int i = 0; i <= kOrder; i++)
        EXPECT_EQ(a[i], mem.a[i]);
    EXPECT_EQ(rc[0], 0.25f);
    EXPECT_EQ(rc[1], -0.5f);
}

TEST(G729Prediction, PitchDelayDecoding)
{
    struct Case {
        int index, t0, frac;
    };
    // Below 197 the index counts thirds of a sample from 19 1/3, so 196 means 84 2/3, written as
    // 85 with fraction -1. From 197 on the delay is whole, index - 112: 255 gives 143.
    for (Case c : {Case{196, 85, -1}, Case{197, 85, 0}, Case{255, 143, 0}, Case{0, 19, 1}}) {
        int t0 = 0;
        int frac = 0;
        g729DecodeLag(c.index, kPitchMin, kPitchMax, 0, &t0, &frac, kRate8k);
        EXPECT_EQ(t0, c.t0) << c.index;
        EXPECT_EQ(frac, c.frac) << c.index;
    }
    // In the second subframe t0 is both input and output: it brings the first subframe's delay,
    // which fixes the range, and receives the new one. That is why it is set again before the next
    // call.
    int t0 = 22;
    int frac = 0;
    g729DecodeLag(0, kPitchMin, kPitchMax, 40, &t0, &frac, kRate8k);
    EXPECT_EQ(t0, 19);  // range 20..29, index 0: delay 20 - 1 with fraction +1
    EXPECT_EQ(frac, 1);
    t0 = 141;
    // 141 would reach past the maximum, so the ten-delay range is moved down to 134..143 and the
    // last index lands on 143.
    g729DecodeLag(29, kPitchMin, kPitchMax, 40, &t0, &frac, kRate8k);
    EXPECT_EQ(t0, 143);
    EXPECT_EQ(frac, 0);
}

TEST(G729Prediction, CodebookAndGainDecoding)
{
    float code[kSubframe];
    // Set sign bits mean positive pulses, and index 0 puts each pulse at the start of its track.
    g729DecodeCodebook17(0xF, 0, code);
    EXPECT_EQ(code[0], 1.0f);
    EXPECT_EQ(code[1], 1.0f);
    EXPECT_EQ(code[2], 1.0f);
    EXPECT_EQ(code[3], 1.0f);
    // All 13 position bits set: the first three pulses take step 7 of their tracks, 7 * 5 + 0, 1
    // and 2. The fourth moves to track 4 and lands on 39.
    g729DecodeCodebook17(0x0, 0x1FFF, code);
    EXPECT_EQ(code[35], -1.0f);
    EXPECT_EQ(code[36], -1.0f);
    EXPECT_EQ(code[37], -1.0f);
    EXPECT_EQ(code[39], -1.0f);

    float past[4] = {-14.0f, -14.0f, -14.0f, -14.0f};
    g729GainUpdateErasure(past);
    EXPECT_EQ(past[0], -14.0f);
    float gp = 0.8f;
    float gc = 100.0f;
    GainConcealment conceal;
    // On an erased frame gp and gc are read as well as written: each call scales the previous
    // gains by 0.9 and 0.98. The second call therefore continues from 0.72 and 98.
    g729DecodeGains(0, code, kSubframe, 1, &gp, &gc, kRate8k, &conceal, past);
    EXPECT_FLOAT_EQ(gp, 0.72f);
    EXPECT_FLOAT_EQ(gc, 98.0f);
    g729DecodeGains(0, code, kSubframe, 1, &gp, &gc, kRate8k, &conceal, past);
    EXPECT_FLOAT_EQ(gp, 0.648f);
    EXPECT_FLOAT_EQ(gc, 96.04f);
}

TEST(G729Prediction, PhaseDispersionOnset)
{
    PhaseDispersionMemory mem;
    mem.codeGain = 1.0f;
    float code[kSubframe] = {};
    code[3] = 1.0f;
    float exc[kSubframe] = {};
    float out[kSubframe];
    // The code gain rises from 1 to 3, which counts as an onset and sets the counter to 2. The
    // same gain again is no new rise, so the next call only counts down.
    g729PhaseDispersion(exc, out, 3.0f, 0.95f, code, &mem);
    EXPECT_EQ(mem.onset, 2);
    g729PhaseDispersion(exc, out, 3.0f, 0.95f, code, &mem);
    EXPECT_EQ(mem.onset, 1);
    g729PhaseDispersionUpdate(0.5f, 2.0f, &mem);
    EXPECT_EQ(mem.state, 2);
    EXPECT_EQ(mem.onset, 0);
    EXPECT_EQ(mem.pitchGains[0], 0.5f);
}

TEST(G729Prediction, ZeroGainComfortNoise)
{
    float excBuf[kExcHistory + kFrame];
    // Ones in the whole buffer make sure that the zeros checked below were written by the call.
    for (float& v : excBuf)
        v = 1.0f;
    PhaseDispersionMemory pd;
    pd.pitchGains[0] = 0.9f;
    pd.pitchGains[1] = 0.8f;
    int16_t seed = kCngSeedInit;
    g729RandomExcitation(0.0f, excBuf + kExcHistory, &seed, false, &pd, nullptr);
    for (int i = 0; i < kFrame; i++)
        EXPECT_EQ(excBuf[kExcHistory + i], 0.0f);
    EXPECT_EQ(pd.pitchGains[0], 0.0f);
    EXPECT_EQ(pd.pitchGains[1], 0.0f);
    // One frame pushes two gains, one per subframe, so the former newest value 0.9 moves from
    // place 0 to place 2.
    EXPECT_EQ(pd.pitchGains[2], 0.9f);
}
