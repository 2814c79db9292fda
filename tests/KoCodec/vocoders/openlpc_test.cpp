// OpenLPC vocoder (codecs 6 and 7): frame layout, silence, gain ramp, pitch and bounds.
#include "hvdiOpenLpc.h"
#include "vocoder_signals.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {
// Exercises the OpenLPC coder at its two frame lengths, 320 and 250 samples, both packed into 7
// bytes. Coder builds a matching encoder and decoder and owns both states, so it must not be
// copied, or they would be freed twice. Its constructor uses EXPECT because the ASSERT macros
// return from the function and cannot be used there.
struct Coder {
    OpenLpcEncoderState* enc = OpenLpcNewEncoder();
    OpenLpcDecoderState* dec = OpenLpcNewDecoder();
    explicit Coder(int frame) {
        EXPECT_EQ(OpenLpcInitEncoder(enc, frame), 0);
        EXPECT_EQ(OpenLpcInitDecoder(dec, frame), 0);
    }
    ~Coder() {
        std::free(enc);
        std::free(dec);
    }
};
} // namespace

TEST(OpenLpc, RefusesOtherFrameLengths) {
    Coder c(320);
    EXPECT_EQ(OpenLpcInitEncoder(c.enc, 160), -1);
    EXPECT_EQ(OpenLpcInitDecoder(c.dec, 0), -1);
    Coder c7(250);
    // The analysis buffer is one and a half frames long: 250 + 125 = 375.
    EXPECT_EQ(c7.enc->bufferLength, 375);
}

TEST(OpenLpc, SilenceEncodesAsZeroBytesAndDecodesSilent) {
    for (int frameLength : {320, 250}) {
        Coder c(frameLength);
        // The output starts as ones, so the zeros checked below must have been written by the
        // decoder.
        std::vector<int16_t> silence(frameLength, 0), out(frameLength, 1);
        uint8_t frame[7];
        ASSERT_EQ(OpenLpcEncodeFrame(silence.data(), frame, c.enc), 7);
        for (uint8_t b : frame)
            EXPECT_EQ(b, 0);
        ASSERT_EQ(OpenLpcDecodeFrame(frame, out.data(), c.dec), frameLength);
        for (int16_t s : out)
            EXPECT_EQ(s, 0);
    }
}

TEST(OpenLpc, VowelKeepsItsPitchAndGainRampsUp) {
    for (int frameLength : {320, 250}) {
        Coder c(frameLength);
        auto vowel = SyntheticVowel(frameLength * 12, 64, 12000);
        std::vector<int16_t> out(vowel.size());
        uint8_t frame[7];
        for (int f = 0; f < 12; ++f) {
            OpenLpcEncodeFrame(&vowel[f * frameLength], frame, c.enc);
            // The top two bits of the last byte are unused and stay 0.
            EXPECT_EQ(frame[6] & 0xC0, 0);
            OpenLpcDecodeFrame(frame, &out[f * frameLength], c.dec);
            if (f == 0) {
                // The first half ramps the gain up from 0: its start is quieter than its end.
                int head = 0, tail = 0;
                for (int i = 0; i < 40; ++i)
                    head = std::max(head, std::abs(static_cast<int>(out[i])));
                for (int i = frameLength - 40; i < frameLength; ++i)
                    tail = std::max(tail, std::abs(static_cast<int>(out[i])));
                EXPECT_LE(head, tail);
            }
        }
        // After the loop, frame still holds the last of the 12 frames, so only that one is checked
        // for voicing.
        EXPECT_EQ(frame[1] & 3, 3); // both halves voiced
        // Starts at frame 8, past the gain ramp, and spans three frames: 960 or 750 samples, at
        // least 11 periods of 64.
        int pitch = EstimatePitch(&out[frameLength * 8], frameLength * 3);
        EXPECT_NEAR(pitch, 64, 4) << frameLength;
    }
}

TEST(OpenLpc, AnyFrameDecodesBounded) {
    Coder c(320);
    std::srand(3);
    uint8_t frame[7];
    std::vector<int16_t> out(320);
    for (int n = 0; n < 300; ++n) {
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(std::rand());
        OpenLpcDecodeFrame(frame, out.data(), c.dec);
        for (int16_t s : out)
            ASSERT_LE(std::abs(static_cast<int>(s)), 32764);
    }
}

TEST(OpenLpc, PeriodCodeLimits) {
    // Decoding: code 255 is about 25 x 8^(255/256), just under 200 samples.
    Coder c(320);
    // The first byte is the period code, and the low two bits of the second mark both halves as
    // voiced, as in the vowel test.
    uint8_t frame[7] = {255, 0x80 | 3, 0, 0, 0, 0, 0};
    std::vector<int16_t> out(320);
    OpenLpcDecodeFrame(frame, out.data(), c.dec);
    // 8^(255/256) is about 7.935, which gives a period of about 198.4.
    EXPECT_NEAR(c.dec->period, 25 * std::pow(8.0, 255.0 / 256), 0.01);
}
