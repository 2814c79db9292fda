// Known answers of the G.729 bitstream: pitch parity, speech and SID packing, the ITU serial
// format of every frame type, and the random generator.
#include "g729Dsp.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>

using namespace g729;

TEST(G729Bitstream, PitchParity)
{
    struct Case {
        int index;
        int parity;
    };
    for (Case c :
         {Case{0, 1}, Case{2, 1}, Case{4, 0}, Case{0xFF, 1}, Case{0x0C, 1}, Case{0x80, 0}}) {
        EXPECT_EQ(g729PitchParity(c.index), c.parity) << c.index;
        EXPECT_EQ(g729CheckPitchParity(c.index, c.parity), 0);
        EXPECT_EQ(g729CheckPitchParity(c.index, 1 - c.parity), 1);
    }
}

TEST(G729Bitstream, PackSpeechKnownAnswers)
{
    const int all[11] = {255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127};
    std::array<uint8_t, 10> out{};
    g729PackSpeech(all, out.data());
    for (uint8_t b : out)
        EXPECT_EQ(b, 0xFF);
    const int first[11] = {128, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    g729PackSpeech(first, out.data());
    EXPECT_EQ(out[0], 0x80);
    for (size_t i = 1; i < out.size(); i++)
        EXPECT_EQ(out[i], 0);
}

TEST(G729Bitstream, SpeechAndSidRoundTrip)
{
    const int prm[11] = {0xA5, 0x2C3, 0x7E, 1, 0x1234, 9, 0x55, 17, 0x0F0F, 6, 0x2A};
    uint8_t frame[10];
    g729PackSpeech(prm, frame);
    int back[11];
    g729UnpackSpeech(frame, back);
    for (int i = 0; i < 11; i++)
        EXPECT_EQ(back[i], prm[i]) << i;
    // L2 occupies bits 8-12: 0x2C3 >> 5 = 22 lands in the top five bits of byte 1.
    EXPECT_EQ(frame[0], 0xA5);
    EXPECT_EQ(frame[1] >> 3, 0x2C3 >> 5);

    const int sid[5] = {1, 21, 9, 30, 1};
    uint8_t two[2];
    g729PackSid(sid, two);
    EXPECT_EQ(two[1] & 1, 0) << "fill bit forced to 0";
    int sidBack[5];
    g729UnpackSid(two, sidBack);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(sidBack[i], sid[i]);
    EXPECT_EQ(sidBack[4], 0);
}

TEST(G729Bitstream, SerialFormatOfEveryFrameType)
{
    struct Case {
        std::array<int, 20> prm;
        int bits;
    };
    const Case cases[] = {
        {{0}, 0},
        {{1, 1, 17, 3, 29}, 16},
        {{2, 200, 900, 100, 300, 3, 40, 9, 511, 1, 63}, 64},
        {{3, 255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127}, 80},
        {{4, 0, 12, 34, 56, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 118},
        {{4, 1, 200, 0, 8000, 1000, 100, 90, 80, 70, 30, 7000, 900, 60, 50, 40, 20}, 118},
    };
    for (const Case& c : cases) {
        std::array<uint16_t, 2 + kSerialMaxBits> serial{};
        int words = g729ParamsToSerial(c.prm.data(), serial.data());
        ASSERT_EQ(words, 2 + c.bits);
        EXPECT_EQ(serial[0], kSerialSync);
        EXPECT_EQ(serial[1], c.bits);
        for (int i = 0; i < c.bits; i++)
            ASSERT_TRUE(serial[2 + i] == kSerialZero || serial[2 + i] == kSerialOne);
        std::array<int, 20> back{};
        ASSERT_EQ(g729SerialToParams(serial.data() + 1, back.data()), 0);
        for (size_t i = 0; i < back.size(); i++)
            EXPECT_EQ(back[i], c.prm[i]) << "type " << c.prm[0] << " value " << i;
    }
    EXPECT_EQ(g729ParamsToSerial(std::array<int, 1>{5}.data(), std::array<uint16_t, 2>{}.data()),
              0);
}

TEST(G729Bitstream, DifferingModeBitsGiveZeroParameters)
{
    std::array<uint16_t, 1 + kSerialMaxBits> serial{};
    serial[0] = kSerialMaxBits;
    for (int i = 1; i <= kSerialMaxBits; i++)
        serial[i] = kSerialOne;
    serial[2] = kSerialZero;  // mode bits 1, 0
    std::array<int, 20> prm{};
    prm.fill(-1);
    ASSERT_EQ(g729SerialToParams(serial.data(), prm.data()), 0);
    EXPECT_EQ(prm[0], 4);
    EXPECT_EQ(prm[1], 1);
    for (int i = 2; i < 17; i++)
        EXPECT_EQ(prm[i], 0) << i;
    serial[0] = 81;
    EXPECT_EQ(g729SerialToParams(serial.data(), prm.data()), -1);
}

TEST(G729Bitstream, RandomGenerator)
{
    int16_t seed = 0;
    EXPECT_EQ(g729Random(&seed), 13849);
    EXPECT_EQ(seed, 13849);
    // (13849 * 31821 + 13849) mod 65536 = 5050 ... as signed 16 bits.
    int16_t expected =
        static_cast<int16_t>(static_cast<uint16_t>((13849u * 31821u + 13849u) & 0xFFFF));
    EXPECT_EQ(g729Random(&seed), expected);
    int16_t a = 11111;
    int16_t b = 11111;
    float g = g729Gauss(&a);
    for (int i = 0; i < 12; i++)
        g729Random(&b);
    EXPECT_EQ(a, b) << "one Gaussian value takes 12 steps";
    EXPECT_TRUE(g > -64.0f && g < 64.0f);
}
