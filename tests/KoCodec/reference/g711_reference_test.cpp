// G.711 against spandsp's converters: all 256 decodes and all 65 536 encodes of each law,
// per sample and through the array forms.
#include "KoCodec.h"

#include <spandsp.h>

#include <gtest/gtest.h>

#include <vector>

TEST(KoG711Reference, AllDecodesMatch) {
    for (int c = 0; c < 256; ++c) {
        auto code = static_cast<uint8_t>(c);
        ASSERT_EQ(KoULawToLinear(code), ulaw_to_linear(code)) << c;
        ASSERT_EQ(KoALawToLinear(code), alaw_to_linear(code)) << c;
    }
}

TEST(KoG711Reference, AllEncodesMatch) {
    for (int x = -32768; x <= 32767; ++x) {
        ASSERT_EQ(KoLinearToALaw(static_cast<int16_t>(x)), linear_to_alaw(x)) << x;
        ASSERT_EQ(KoLinearToULaw(static_cast<int16_t>(x)), linear_to_ulaw(x)) << x;
    }
}

namespace {
// The µ-law rule of G.711 written with a leading-bit count instead of the segment search:
// 14-bit magnitude (sign and magnitude: -x for a negative sample, then the two low bits
// dropped), clip at 8159, bias 33,
// segment = position of the top bit above bit 5; a magnitude past the last segment gives
// the largest code.
uint8_t RuleULaw(int x) {
    int v = x;
    int mask = 0xFF;
    if (v < 0) {
        v = -v;
        mask = 0x7F;
    }
    v >>= 2;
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

TEST(KoG711Reference, ArrayFormsMatchEveryInput) {
    std::vector<int16_t> all(65536);
    for (int x = -32768; x <= 32767; ++x)
        all[static_cast<size_t>(x + 32768)] = static_cast<int16_t>(x);
    std::vector<uint8_t> ours(all.size());
    std::vector<uint8_t> theirs(all.size());
    for (int law : {G711_ULAW, G711_ALAW}) {
        g711_state_t* st = g711_init(nullptr, law);
        ASSERT_NE(st, nullptr);
        int n = static_cast<int>(all.size());
        EXPECT_EQ(law == G711_ULAW ? KoULawEncode(all.data(), ours.data(), n)
                                   : KoALawEncode(all.data(), ours.data(), n),
                  n);
        EXPECT_EQ(g711_encode(st, theirs.data(), all.data(), n), n);
        EXPECT_EQ(ours, theirs) << (law == G711_ULAW ? "u-law" : "A-law");
        g711_free(st);
    }
}

TEST(KoG711Reference, ArrayFormsMatchTheBlockCoder) {
    int16_t pcm[320];
    for (int i = 0; i < 320; ++i)
        pcm[i] = static_cast<int16_t>((i * 7919) % 65536 - 32768);
    uint8_t ours[320];
    uint8_t theirs[320];
    for (int law : {G711_ULAW, G711_ALAW}) {
        g711_state_t* st = g711_init(nullptr, law);
        ASSERT_NE(st, nullptr);
        int n = law == G711_ULAW ? KoULawEncode(pcm, ours, 320) : KoALawEncode(pcm, ours, 320);
        EXPECT_EQ(n, 320);
        EXPECT_EQ(g711_encode(st, theirs, pcm, 320), 320);
        for (int i = 0; i < 320; ++i)
            ASSERT_EQ(ours[i], theirs[i]) << i;
        int16_t a[320];
        int16_t b[320];
        n = law == G711_ULAW ? KoULawDecode(ours, a, 320) : KoALawDecode(ours, a, 320);
        EXPECT_EQ(n, 320);
        EXPECT_EQ(g711_decode(st, b, theirs, 320), 320);
        for (int i = 0; i < 320; ++i)
            ASSERT_EQ(a[i], b[i]) << i;
        g711_free(st);
    }
}
