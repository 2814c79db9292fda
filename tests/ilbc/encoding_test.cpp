// The encoder's choices against RFC 3951 section 3, seen through the frames it writes: where the
// start state goes and which end of its pair the scalar part covers (3.5.1), and the first
// stage's gain raised to keep the coded block's energy (3.7); a stage's vector chosen before its
// gain (3.6.4.2).
#include "ilbc.h"
#include "ilbcDsp.h"
#include "ilbcTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace ilbc;

struct EncoderDeleter {
    void operator()(IlbcEncoder* e) const { IlbcEncoderDestroy(e); }
};
struct DecoderDeleter {
    void operator()(IlbcDecoder* d) const { IlbcDecoderDestroy(d); }
};

// RFC 3951 section 3.6.4.2: a stage's vector is chosen by (target . v)^2 / |v|^2 alone, before
// its gain is quantised, among vectors whose gain stays under 1.3 and, in the first stage, is
// positive.
TEST(IlbcEncoding, StageChoosesTheVectorBeforeItsGain) {
    struct Case {
        const char* what;
        int stage;
        std::vector<float> cross;
        std::vector<float> energy; // 0: a vector without energy
        int want;
    };
    const Case cases[] = {
        {"largest match", 1, {0.5f, 0.9f, 0.6f}, {1, 1, 1}, 1},
        {"match counts against energy", 1, {1.0f, 0.8f}, {4, 1}, 1},
        {"gain of 2 left out", 1, {2.0f, 0.5f}, {1, 1}, 1},
        {"gain of exactly 1.3 left out", 1, {1.3f, 0.5f}, {1, 1}, 1},
        {"gain just under 1.3 kept", 1, {1.29f, 0.5f}, {1, 1}, 0},
        {"negative gain in the first stage left out", 0, {0.1f, -0.9f, 0.3f}, {1, 1, 1}, 2},
        {"negative gain in a later stage kept", 1, {0.1f, -0.9f, 0.3f}, {1, 1, 1}, 1},
        {"none qualifies: the first vector", 0, {-1.0f, -2.0f}, {1, 1}, 0},
        {"a vector without energy is never chosen", 2, {0.1f, 0.5f}, {1, 0}, 0},
        {"a tie keeps the earlier vector", 2, {0.1f, 0.5f, 0.5f}, {1, 1, 1}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<float> inv;
        for (float e : c.energy)
            inv.push_back(e > 0 ? 1.0f / e : 0.0f);
        EXPECT_EQ(ChooseVector(c.stage, c.cross.data(), inv.data(), static_cast<int>(inv.size())),
                  c.want);
    }
}

TEST(IlbcEncoding, FirstGainRisesTowardsTheTargetEnergyAtMostTwofold) {
    const float* levels = ilbctables::gain_sq5Tbl;
    struct Case {
        const char* what;
        int index;
        float targetEnergy;
        float codedEnergy;
        int want;
    };
    const Case cases[] = {
        // Twice the gain would reach the target exactly (0.375 -> 0.75): one level below it.
        {"a quarter of the energy", 9, 4.0f, 1.0f, 18},
        {"energy matched already", 9, 1.0f, 1.0f, 9},
        {"more energy than the target", 9, 1.0f, 2.0f, 9},
        // Far too little energy: the gain stops at twice its value, 0.75 exactly.
        {"a hundredth of the energy", 9, 100.0f, 1.0f, 19},
        {"nothing coded", 9, 1.0f, 0.0f, 19},
        {"lowest level, its double below the next", 0, 100.0f, 1.0f, 0},
        {"top level", 31, 100.0f, 1.0f, 31},
        {"near the top", 28, 100.0f, 1.0f, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int got = CorrectFirstGain(c.index, c.targetEnergy, c.codedEnergy);
        EXPECT_EQ(got, c.want);
        EXPECT_LE(levels[got], 2.0f * levels[c.index]);
        EXPECT_LE(c.codedEnergy * levels[got] * levels[got],
                  std::max(c.targetEnergy, c.codedEnergy) * levels[c.index] * levels[c.index]);
    }
}

// One frame: quiet noise with an 80-sample burst over the sub-blocks `start` - 1 and `start`,
// 22 samples of it at a quarter of the level at its front (`quietFront`) or at its back.
std::vector<int16_t> Burst(int start, bool quietFront, std::mt19937& rng) {
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> pcm(kIlbcFrameSamples);
    const int pair = (start - 1) * kSubl;
    for (int n = 0; n < kIlbcFrameSamples; ++n) {
        double level = 30.0;
        if (n >= pair && n < pair + kStateLen) {
            int inPair = n - pair;
            bool quiet = quietFront ? inPair < kSegment : inPair >= kStateShort;
            level = quiet ? 1000.0 : 4000.0;
        }
        pcm[static_cast<size_t>(n)] = static_cast<int16_t>(std::lrint(level * noise(rng)));
    }
    return pcm;
}

TEST(IlbcEncoding, StartStateSitsOnTheLoudestPairAndItsLouderEnd) {
    std::mt19937 rng(21);
    for (int start = 1; start <= 5; ++start) {
        for (bool quietFront : {true, false}) {
            SCOPED_TRACE(testing::Message()
                         << "pair " << start << (quietFront ? " quiet front" : " quiet back"));
            std::unique_ptr<IlbcEncoder, EncoderDeleter> enc(IlbcEncoderCreate());
            auto pcm = Burst(start, quietFront, rng);
            uint8_t frame[kFrameBytes];
            ASSERT_TRUE(IlbcEncode(enc.get(), pcm.data(), frame));
            FrameParams p;
            ASSERT_TRUE(UnpackFrame(frame, p));
            EXPECT_EQ(p.start, start);
            // The scalar part covers the 58 loud samples: the pair's back when its front is
            // quiet.
            EXPECT_EQ(p.stateFirst, quietFront ? 0 : 1);
        }
    }
}

double Rms(const std::vector<int16_t>& x, size_t from) {
    double sum = 0.0;
    for (size_t i = from; i < x.size(); ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(x.size() - from));
}

TEST(IlbcEncoding, NoiseKeepsItsLevel) {
    // White noise matches the codebooks poorly, and a plain squared-error search codes it about
    // 3 dB too quiet (a level ratio of 0.70 on this input); the gain correction brings the
    // codebook-coded blocks back towards the start state's level. Measured: 0.91.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 3000.0);
    constexpr int kFrames = 30;
    std::vector<int16_t> pcm(kFrames * kIlbcFrameSamples);
    for (int16_t& s : pcm)
        s = static_cast<int16_t>(std::lrint(noise(rng)));
    std::unique_ptr<IlbcEncoder, EncoderDeleter> enc(IlbcEncoderCreate());
    std::unique_ptr<IlbcDecoder, DecoderDeleter> dec(IlbcDecoderCreate(false));
    std::vector<int16_t> out(pcm.size());
    for (size_t f = 0; f < kFrames; ++f) {
        uint8_t frame[kFrameBytes];
        ASSERT_TRUE(IlbcEncode(enc.get(), &pcm[f * kIlbcFrameSamples], frame));
        ASSERT_TRUE(IlbcDecode(dec.get(), frame, &out[f * kIlbcFrameSamples]));
    }
    const size_t settled = 5 * kIlbcFrameSamples;
    double ratio = Rms(out, settled) / Rms(pcm, settled);
    std::printf("noise level ratio %.3f\n", ratio);
    EXPECT_GT(ratio, 0.85);
    EXPECT_LT(ratio, 1.1);
}

} // namespace
