// LPC 4.8 vocoder: frame codes, silence, first-frame delay, bounded output and pitch.
#include "hvdiLpc.h"
#include "vocoder_signals.h"

#include <gtest/gtest.h>

#include <cstdlib>

// Tests the scalar codes of the LPC 4.8 vocoder directly, then runs 160-sample blocks through
// 12-byte frames. Encoder and decoder states persist between frames, so output depends on what
// went before. They are released with std::free.
TEST(Lpc48, PeriodAndGainCodes) {
    EXPECT_EQ(hvdi_lpc::PeriodCode(0), 0);
    EXPECT_EQ(hvdi_lpc::PeriodCode(25.3f), 0); // decodes as unvoiced
    EXPECT_EQ(hvdi_lpc::PeriodCode(100), 79);  // 80 in exact arithmetic, just below in float
    // The code is rounded down, so a round trip loses a little: 100 becomes 79 and returns as
    // about 98.3.
    EXPECT_NEAR(hvdi_lpc::PeriodFromCode(79), 98.3f, 0.1f);
    EXPECT_EQ(hvdi_lpc::GainCode(0), 0);
    // Codes near the top are capped at 252.
    for (float g = 1; g < 40000; g *= 1.01f) {
        uint8_t c = hvdi_lpc::GainCode(g);
        // Multiples of 4 keep the low two bits clear, and 252 is the largest of them that fits a
        // byte.
        ASSERT_EQ(c % 4, 0);
        ASSERT_LE(c, 252);
    }
    EXPECT_EQ(hvdi_lpc::GainCode(1e9f), 252);
}

TEST(Lpc48, SilenceGivesAnEmptyFrame) {
    LpcEncoderState* enc = LpcNewEncoder();
    LpcInitEncoder(enc);
    int16_t silence[160] = {};
    uint8_t frame[12];
    ASSERT_EQ(LpcEncodeFrame(silence, frame, enc), 12);
    for (uint8_t b : frame)
        EXPECT_EQ(b, 0);
    std::free(enc);
}

TEST(Lpc48, FirstDecodedFrameIsSilentThenSounds) {
    LpcEncoderState* enc = LpcNewEncoder();
    LpcDecoderState* dec = LpcNewDecoder();
    LpcInitEncoder(enc);
    LpcInitDecoder(dec);
    auto vowel = SyntheticVowel(160 * 30, 80);
    std::vector<int16_t> out(vowel.size());
    uint8_t frame[12];
    for (size_t f = 0; f * 160 < vowel.size(); ++f) {
        LpcEncodeFrame(&vowel[f * 160], frame, enc);
        ASSERT_EQ(LpcDecodeFrame(frame, &out[f * 160], dec), 160);
    }
    // The decoder runs one frame behind: the first call returns 160 zeros although its frame
    // already holds vowel.
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(out[i], 0);
    // The sum fits even a 32-bit long: 4800 samples of at most 32764 give 157267200.
    long energy = 0;
    for (int16_t s : out) {
        ASSERT_LE(std::abs(static_cast<int>(s)), 32764);
        energy += std::abs(static_cast<int>(s));
    }
    EXPECT_GT(energy, 0);
    // The decoded vowel keeps its pitch (80 samples: 100 Hz) within a few samples.
    int pitch = EstimatePitch(&out[160 * 20], 480);
    EXPECT_NEAR(pitch, 80, 4);
    std::free(enc);
    std::free(dec);
}

TEST(Lpc48, AnyFrameDecodesBounded) {
    LpcDecoderState* dec = LpcNewDecoder();
    LpcInitDecoder(dec);
    uint8_t frame[12];
    int16_t out[160];
    // A fixed seed repeats the same frames on a given C library. One decoder takes all 300, so the
    // bound must also hold for state left by earlier random frames.
    std::srand(7);
    for (int n = 0; n < 300; ++n) {
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(std::rand());
        LpcDecodeFrame(frame, out, dec);
        for (int16_t s : out)
            ASSERT_LE(std::abs(static_cast<int>(s)), 32764);
    }
    std::free(dec);
}
