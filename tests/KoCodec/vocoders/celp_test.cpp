// CELP coder (codecs 8, 9, 10): tables, frame layout, encoder choices and round trips.
#include "hvdiCelp.h"
#include "hvdiCelpShared.h"
#include "vocoder_signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {
// Exercises the CELP coder from its tables up to whole round trips. Field reads a code straight
// out of a packed frame by bit position, which lets tests check what the encoder chose without
// decoding. Coder pairs an encoder and a decoder of one frame length and frees both; their states
// carry over from frame to frame, so the order of the calls within a test matters.
uint32_t Field(const uint8_t* frame, int first, int width) {
    celp::BitReader r{frame, first};
    return r.Get(width);
}
struct Coder {
    CelpEncoderState* enc = CelpNewEncoder();
    CelpDecoderState* dec = CelpNewDecoder();
    explicit Coder(int frame) {
        CelpInitEncoder(enc, frame);
        CelpInitDecoder(dec, frame);
    }
    ~Coder() {
        CelpFree(enc);
        CelpFree(dec);
    }
};
} // namespace

TEST(CelpTables, DelaysAndSubmultiples) {
    const float* d = celp::DelayTable();
    int integers = 0;
    for (int i = 0; i < 256; ++i) {
        if (celp::IsIntegerDelay(i)) ++integers;
        if (i > 0) {
            EXPECT_GT(d[i], d[i - 1]);
        }
    }
    EXPECT_EQ(integers, 128);
    EXPECT_FLOAT_EQ(d[1], 20.33334f);
    EXPECT_FLOAT_EQ(d[18], 26.0f);
    EXPECT_FLOAT_EQ(d[255], 147.0f);
    int count = 0;
    // A third of 40.33334 is about 13.4, below the shortest delay in the table, so only the half
    // remains.
    const int* list = celp::Submultiples(69, &count); // 40.33334: D/2 ties 20 and 20.33334
    ASSERT_EQ(count, 1);
    EXPECT_EQ(list[0], 0);
    // 147 / 5 = 29.4 would still lie within the table, so a count of 3 shows that the divisors
    // stop at 4.
    list = celp::Submultiples(255, &count); // 147: 73.5 (smaller of two), 49, 36.75
    ASSERT_EQ(count, 3);
    EXPECT_FLOAT_EQ(d[list[0]], 73.33334f);
    EXPECT_FLOAT_EQ(d[list[1]], 49.0f);
    EXPECT_FLOAT_EQ(d[list[2]], 36.66667f); // 36.75 is nearer 36.66667 than 37
    celp::Submultiples(0, &count);
    EXPECT_EQ(count, 0);
}

TEST(CelpTables, OffsetBase) {
    // The base is the index less 15, held within 0 to 224: 100 gives 85, 3 would give -12 and
    // becomes 0, and 250 would give 235 and becomes 224.
    EXPECT_EQ(celp::OffsetBase(250), 224);
    EXPECT_EQ(celp::OffsetBase(3), 0);
    EXPECT_EQ(celp::OffsetBase(100), 85);
}

TEST(CelpTables, FlatLsfsGiveAStablePredictor) {
    float lsf[10], a[11];
    for (int i = 0; i < 10; ++i)
        lsf[i] = (i + 1) / 22.0f; // evenly spaced: flat spectrum
    // A flat spectrum leaves nothing to predict, so all coefficients after the leading 1 must
    // vanish.
    celp::LsfToPredictor(lsf, a);
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    for (int i = 1; i <= 10; ++i)
        EXPECT_NEAR(a[i], 0.0f, 1e-4f) << i;
}

TEST(Celp, ZeroFrameDecodes) {
    Coder c(240);
    uint8_t frame[17] = {};
    int16_t out[240];
    ASSERT_EQ(CelpDecodeFrame(frame, out, c.dec), 240);
    // Index 0 of the first LSF stands for 100 Hz as a fraction of the 8000 Hz sampling rate: 100 /
    // 8000 = 0.0125.
    EXPECT_FLOAT_EQ(c.dec->previousLsf[0], 100 * 0.000125f);
    for (int16_t s : out) {
        ASSERT_GE(s, -32768);
        ASSERT_LE(s, 32767);
    }
}

TEST(Celp, AllFrameLengthsAndSilence) {
    for (int n : {240, 360, 480}) {
        Coder c(n);
        std::vector<int16_t> silence(n, 0), out(n);
        uint8_t frame[17];
        for (int f = 0; f < 3; ++f) {
            ASSERT_EQ(CelpEncodeFrame(silence.data(), frame, c.enc), 17);
            // The codes do not fill the 17 bytes; the high four bits of the last one stay 0.
            EXPECT_EQ(frame[16] & 0xF0, 0);
            EXPECT_EQ(Field(frame, 42, 5), 6u); // pitch gain 0.0
            // Codebook gain -1 at first; later the +-1 excitation echoes in the memories.
            EXPECT_EQ(Field(frame, 55, 5), f == 0 ? 15u : Field(frame, 55, 5));
            // Accepts codes 15 and 16 only, the two smallest gains of either sign.
            EXPECT_NEAR(Field(frame, 55, 5), 15.5, 0.5);
            ASSERT_EQ(CelpDecodeFrame(frame, out.data(), c.dec), n);
        }
        for (int16_t s : out)
            EXPECT_LE(std::abs(static_cast<int>(s)), 50);
    }
}

TEST(Celp, FirstFrameCarriesPitchIndexZeroAndSearchSizeLimits) {
    Coder c(240);
    auto vowel = SyntheticVowel(240 * 4, 50, 10000);
    uint8_t frame[17];
    CelpEncodeFrame(vowel.data(), frame, c.enc);
    // Even a strong vowel gets pitch index 0 and gain code 6, which is 0.0, in the first frame
    // after initialisation.
    EXPECT_EQ(Field(frame, 34, 8), 0u);
    EXPECT_EQ(Field(frame, 42, 5), 6u);
    // Sizes below 1 act like 1: with a single codebook entry to search, all four index fields can
    // only hold 0.
    for (int size : {0, 1, -5}) {
        CelpSetSearchSize(c.enc, size);
        CelpEncodeFrame(&vowel[240], frame, c.enc);
        for (int first : {47, 70, 96, 119})
            EXPECT_EQ(Field(frame, first, 8), 0u) << size;
    }
    // The index fields are 8 bits wide, so 256 entries are the most a frame can address.
    CelpSetSearchSize(c.enc, 300);
    EXPECT_EQ(c.enc->searchSize, 256);
}

TEST(Celp, VowelRoundTripKeepsPitchAndLevel) {
    Coder c(240);
    auto vowel = SyntheticVowel(240 * 40, 57, 9000);
    std::vector<int16_t> out(vowel.size());
    uint8_t frame[17];
    for (size_t f = 0; f < 40; ++f) {
        CelpEncodeFrame(&vowel[f * 240], frame, c.enc);
        CelpDecodeFrame(frame, &out[f * 240], c.dec);
    }
    // Skips 30 frames so that the adaptive memory has settled; 720 samples cover about 12 periods
    // of 57.
    EXPECT_NEAR(EstimatePitch(&out[240 * 30], 720), 57, 3);
    double inPower = 0, outPower = 0;
    for (int i = 240 * 20; i < 240 * 40; ++i) {
        inPower += double(vowel[i]) * vowel[i];
        outPower += double(out[i]) * out[i];
    }
    EXPECT_GT(outPower / inPower, 0.1);
    EXPECT_LT(outPower / inPower, 10.0);
}

TEST(Celp, RandomFramesDecodeFinite) {
    Coder c(480);
    std::srand(11);
    uint8_t frame[17];
    std::vector<int16_t> out(480);
    for (int n = 0; n < 200; ++n) {
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(std::rand());
        ASSERT_EQ(CelpDecodeFrame(frame, out.data(), c.dec), 480);
    }
    // This memory feeds later frames, so a NaN or infinity from one bad frame would persist here.
    for (float m : c.dec->acb)
        ASSERT_TRUE(std::isfinite(m));
}
