// G.711 known answers, array converters, the saturating mix and the codec table lookup.
#include "KoCodec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(KoG711, ULawKnownAnswers) {
    struct Row {
        int16_t linear;
        uint8_t code;
    };
    // A negative sample mirrors its magnitude: -1 .. -3 are the negative zero, as 1 .. 3
    // are the positive one.
    const Row rows[] = {{0, 0xFF},  {3, 0xFF},     {4, 0xFE},      {-1, 0x7F},    {-3, 0x7F},
                        {-4, 0x7E}, {32767, 0x80}, {-32767, 0x00}, {-32768, 0x00}};
    for (const Row& r : rows)
        EXPECT_EQ(KoLinearToULaw(r.linear), r.code) << r.linear;
    EXPECT_EQ(KoULawToLinear(0xFF), 0);
    EXPECT_EQ(KoULawToLinear(0x00), -32124);
    EXPECT_EQ(KoULawToLinear(0x80), 32124);
    EXPECT_EQ(KoULawToLinear(0x7F), 0); // the negative zero
}

TEST(KoG711, ALawKnownAnswers) {
    struct Row {
        int16_t linear;
        uint8_t code;
    };
    const Row rows[] = {{0, 0xD5}, {-1, 0x55}, {32767, 0xAA}, {-32768, 0x2A}};
    for (const Row& r : rows)
        EXPECT_EQ(KoLinearToALaw(r.linear), r.code) << r.linear;
    EXPECT_EQ(KoALawToLinear(0xD5), 8);
    EXPECT_EQ(KoALawToLinear(0x55), -8);
    EXPECT_EQ(KoALawToLinear(0xAA), 32256);
    EXPECT_EQ(KoALawToLinear(0x2A), -32256);
}

TEST(KoG711, EncodeOfDecodeGivesTheCodeBack) {
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<uint8_t>(c);
        EXPECT_EQ(KoLinearToALaw(KoALawToLinear(code)), code) << c;
        // µ-law 0x7F is minus zero; it decodes to 0, which encodes as plus zero.
        uint8_t expected = c == 0x7F ? 0xFF : code;
        EXPECT_EQ(KoLinearToULaw(KoULawToLinear(code)), expected) << c;
    }
}

// Every linear value falls into the quantisation interval of its code: decoding a code gives
// the middle of its interval, so the encoder must pick the code whose decoded value is
// nearest among the codes of the same sign (ties and interval ends as the law defines them).
TEST(KoG711, EncodingIsMonotonicAndSymmetric) {
    int lastU = 0x00; // -32768 encodes to 0x00, the most negative µ-law code
    for (int x = -32768; x <= 32767; ++x) {
        auto s = static_cast<int16_t>(x);
        int u = KoLinearToULaw(s);
        int a = KoLinearToALaw(s);
        // Decoded values never move backwards as the input rises.
        int du = KoULawToLinear(static_cast<uint8_t>(u));
        int dl = KoULawToLinear(static_cast<uint8_t>(lastU));
        ASSERT_GE(du, dl) << x;
        lastU = u;
        // Each code is within one step of its input: the step at the top of the range is
        // 1024 (µ-law, after the clip at 8159 << 2) and 1024 (A-law).
        ASSERT_LE(std::abs(du - x), 1024 + 132) << x;
        ASSERT_LE(std::abs(KoALawToLinear(static_cast<uint8_t>(a)) - x), 1024) << x;
        if (x > -32768) {
            // x and -x-1 mirror each other in A-law (one's complement sign).
            auto m = static_cast<int16_t>(-x - 1);
            ASSERT_EQ(KoLinearToALaw(m), a ^ 0x80) << x;
        }
    }
}

TEST(KoG711, ArrayConvertersHonourTheCount) {
    const int16_t in[4] = {0, -1, 32767, -32768};
    uint8_t codes[4];
    std::memset(codes, 0x11, sizeof codes);
    EXPECT_EQ(KoULawEncode(in, codes, 0), 0);
    EXPECT_EQ(KoALawEncode(in, codes, -3), -3);
    int16_t back[4] = {7, 7, 7, 7};
    EXPECT_EQ(KoULawDecode(codes, back, 0), 0);
    EXPECT_EQ(KoALawDecode(codes, back, -1), -1);
    for (uint8_t c : codes)
        EXPECT_EQ(c, 0x11);
    for (int16_t b : back)
        EXPECT_EQ(b, 7);

    EXPECT_EQ(KoULawEncode(in, codes, 4), 4);
    const uint8_t expectU[4] = {0xFF, 0x7F, 0x80, 0x00};
    EXPECT_EQ(std::memcmp(codes, expectU, 4), 0);
    EXPECT_EQ(KoULawDecode(codes, back, 4), 4);
    EXPECT_EQ(back[0], 0);
    EXPECT_EQ(back[3], -32124);
    EXPECT_EQ(KoALawEncode(in, codes, 4), 4);
    const uint8_t expectA[4] = {0xD5, 0x55, 0xAA, 0x2A};
    EXPECT_EQ(std::memcmp(codes, expectA, 4), 0);
    EXPECT_EQ(KoALawDecode(codes, back, 2), 2);
    EXPECT_EQ(back[0], 8);
    EXPECT_EQ(back[1], -8);
}

TEST(KoG711, SearchSegment) {
    const int16_t ends[3] = {10, 20, 30};
    EXPECT_EQ(KoSearchSegment(-5, ends, 3), 0);
    EXPECT_EQ(KoSearchSegment(10, ends, 3), 0);
    EXPECT_EQ(KoSearchSegment(11, ends, 3), 1);
    EXPECT_EQ(KoSearchSegment(30, ends, 3), 2);
    EXPECT_EQ(KoSearchSegment(31, ends, 3), 3);
    EXPECT_EQ(KoSearchSegment(1, ends, 0), 0);
}

TEST(KoMix, SaturatesAndAllowsAliasing) {
    int16_t a[4] = {30000, -30000, 100, -5};
    const int16_t b[4] = {10000, -10000, -300, 5};
    int16_t out[4] = {1, 1, 1, 1};
    KoMixSamples(out, a, b, 0);
    for (int16_t v : out)
        EXPECT_EQ(v, 1);
    KoMixSamples(out, a, b, 4);
    EXPECT_EQ(out[0], 32767);
    EXPECT_EQ(out[1], -32768);
    EXPECT_EQ(out[2], -200);
    EXPECT_EQ(out[3], 0);
    KoMixSamples(a, a, b, 4); // in place
    EXPECT_EQ(std::memcmp(a, out, sizeof out), 0);
}

TEST(KoCodecTable, LookupByCodecId) {
    struct Row {
        int id;
        const char* name;
        uint32_t codecId;
        uint8_t available;
    };
    const Row rows[] = {
        {5, "u-law", 5, 1},       {11, "a-law", 11, 1},     {1, "lpc-10", 1, 1},
        {2, "lpc", 2, 1},         {3, "Gsm", 3, 1},         {4, "adpcm", 4, 1},
        {6, "OpenLPC 1.4", 6, 1}, {7, "OpenLPC 1.8", 7, 1}, {8, "CELP 4.5", 8, 1},
        {9, "CELP 3.0", 9, 1},    {10, "CELP 2.3", 10, 1},  {0, "Unknown", 0, 0},
        {12, "Unknown", 0, 0},    {-1, "Unknown", 0, 0},    {259, "Unknown", 0, 0},
    };
    for (const Row& r : rows) {
        const STKoCodecDescriptor* d = KoGetCodecDescriptor(r.id);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d->m_pszName), r.name) << r.id;
        EXPECT_EQ(d->m_dwCodecID, r.codecId) << r.id;
        EXPECT_EQ(d->m_bAvailable, r.available) << r.id;
    }
    EXPECT_EQ(std::string(KoGetCodecDescriptor(3)->m_pszDescription), "GSM 13.2 Kbps codec");
    EXPECT_EQ(std::string(KoGetCodecDescriptor(11)->m_pszDescription), "G.711 u-law 64 Kbps codec");
}

TEST(KoCodecModule, PointerAndEmptyTables) {
    EXPECT_EQ(KoCodecGetModule(), nullptr);
    auto* fake = reinterpret_cast<CKoCodecModule*>(0x1000);
    EXPECT_EQ(KoCodecSetModule(fake), fake);
    EXPECT_EQ(KoCodecGetModule(), fake);
    EXPECT_EQ(KoCodecSetModule(nullptr), nullptr);
    EXPECT_EQ(KoCodecGetModule(), nullptr);
    ASSERT_NE(KoCodecGetErrorCodeMap(), nullptr);
    EXPECT_EQ(KoCodecGetErrorCodeMap()[0].m_hrCode, 0);
    ASSERT_NE(KoCodecGetErrorMessages(), nullptr);
    EXPECT_EQ(KoCodecGetErrorMessages()[0].m_dwMessageId, 0u);
    EXPECT_EQ(KoCodecGetErrorMessages()[0].m_pszText, nullptr);
}
