// G.711 against spandsp's converters: all 256 decodes and all 65 536 encodes of each law.
#include "KoCodec.h"

#include <spandsp.h>

#include <gtest/gtest.h>

TEST(KoG711Reference, AllDecodesMatch) {
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<uint8_t>(c);
        ASSERT_EQ(KoULawToLinear(code), ulaw_to_linear(code)) << c;
        ASSERT_EQ(KoALawToLinear(code), alaw_to_linear(code)) << c;
    }
}

// A-law: spandsp applies the same rule, so every code must match. µ-law: spandsp takes the
// magnitude of a negative input as -x - 1 where our rule takes -(x >> 2), so only the
// non-negative half is compared with it; the whole table is checked against the rule below.
TEST(KoG711Reference, AllEncodesMatch) {
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(KoLinearToALaw(static_cast<int16_t>(x)), linear_to_alaw(x)) << x;
        if (x >= 0) {
            ASSERT_EQ(KoLinearToULaw(static_cast<int16_t>(x)), linear_to_ulaw(x)) << x;
        }
    }
}

namespace {
// The µ-law rule written with a leading-bit count instead of the segment search: 14-bit
// magnitude, clip at 8159, bias 33, segment = position of the top bit above bit 5; a
// magnitude past the last segment gives the largest code.
uint8_t RuleULaw(int x) {
    int v = x >> 2;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    v = (v > 8159 ? 8159 : v) + 33;
    int top = 31 - __builtin_clz(static_cast<unsigned>(v)); // 5..13
    int seg = top - 5;
    if (seg >= 8) return static_cast<uint8_t>(0x7F ^ mask); // 8159 + 33 = 8192
    return static_cast<uint8_t>(((seg << 4) | ((v >> (seg + 1)) & 0x0F)) ^ mask);
}
} // namespace

TEST(KoG711Reference, ULawEncodeTableFollowsTheRule) {
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(KoLinearToULaw(static_cast<int16_t>(x)), RuleULaw(x)) << x;
    }
}

TEST(KoG711Reference, ArrayFormsMatchTheBlockCoder) {
    int16_t pcm[320];
    for (int i = 0; i < 320; ++i) pcm[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    uint8_t ours[320];
    uint8_t theirs[320];
    for (int law : {G711_ULAW, G711_ALAW}) {
        g711_state_t* st = g711_init(nullptr, law);
        ASSERT_NE(st, nullptr);
        int n = law == G711_ULAW ? KoULawEncode(pcm, ours, 320) : KoALawEncode(pcm, ours, 320);
        EXPECT_EQ(n, 320);
        EXPECT_EQ(g711_encode(st, theirs, pcm, 320), 320);
        for (int i = 0; i < 320; ++i) ASSERT_EQ(ours[i], theirs[i]) << i;
        int16_t a[320];
        int16_t b[320];
        n = law == G711_ULAW ? KoULawDecode(ours, a, 320) : KoALawDecode(ours, a, 320);
        EXPECT_EQ(n, 320);
        EXPECT_EQ(g711_decode(st, b, theirs, 320), 320);
        for (int i = 0; i < 320; ++i) ASSERT_EQ(a[i], b[i]) << i;
        g711_free(st);
    }
}
