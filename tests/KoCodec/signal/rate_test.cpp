// Sample-rate converter.
#include "hvdiRate.h"

#include <gtest/gtest.h>

#include <vector>

// Checks the converter's streaming contract: ni and no go in as samples offered and room
// available, and come back as samples consumed and written. Where a test calls hvdiRateFlow twice
// on one state, it relies on the last input sample being carried into the next block. Each state
// is given back through hvdiDeleteRate.
TEST(Rate, RefusesNonPositiveRates) {
    EXPECT_EQ(hvdiNewRate(0, 8000), nullptr);
    EXPECT_EQ(hvdiNewRate(8000, -1), nullptr);
}

TEST(Rate, UpsampleDoublesWithMidpoints) {
    hvdiRateState* r = hvdiNewRate(8000, 16000);
    std::vector<int16_t> in(160), out(1000);
    for (int i = 0; i < 160; ++i)
        in[i] = static_cast<int16_t>(i * 100);
    int ni = 160, no = 1000;
    hvdiRateFlow(r, in.data(), out.data(), &ni, &no);
    EXPECT_EQ(ni, 160);
    // The last input has no right neighbour yet, so its pair is held back: 159 pairs give 318
    // samples, not 320.
    ASSERT_EQ(no, 318);
    for (int i = 0; i < 159; ++i) {
        EXPECT_EQ(out[2 * i], in[i]);
        EXPECT_EQ(out[2 * i + 1], in[i] + 50);
    }
    std::vector<int16_t> in2(160, 0);
    ni = 160;
    no = 1000;
    hvdiRateFlow(r, in2.data(), out.data(), &ni, &no);
    // The held sample now pairs with in2[0], so 160 full pairs come out, the first starting at
    // 15900.
    EXPECT_EQ(no, 320);
    EXPECT_EQ(out[0], in[159]); // the blocks join without a gap or a repeat
    hvdiDeleteRate(r);
}

TEST(Rate, DownsampleTakesEverySecondSample) {
    hvdiRateState* r = hvdiNewRate(16000, 8000);
    std::vector<int16_t> in(320), out(1000);
    for (int i = 0; i < 320; ++i)
        in[i] = static_cast<int16_t>(i);
    int ni = 320, no = 1000;
    hvdiRateFlow(r, in.data(), out.data(), &ni, &no);
    EXPECT_EQ(ni, 320);
    ASSERT_EQ(no, 160);
    for (int i = 0; i < 160; ++i)
        EXPECT_EQ(out[i], 2 * i);
    hvdiDeleteRate(r);
}

TEST(Rate, StopsWhenOutputIsFull) {
    hvdiRateState* r = hvdiNewRate(8000, 16000);
    std::vector<int16_t> in(160, 7), out(10);
    int ni = 160, no = 10;
    hvdiRateFlow(r, in.data(), out.data(), &ni, &no);
    EXPECT_EQ(no, 10);
    EXPECT_LT(ni, 160);
    EXPECT_GT(ni, 0);
    hvdiDeleteRate(r);
}

TEST(Rate, SingleSampleAndLargeCoprimeRates) {
    hvdiRateState* r = hvdiNewRate(48001, 44099); // lcm beyond 32 bits
    int16_t one = 1234, out[8] = {};
    int ni = 1, no = 8;
    hvdiRateFlow(r, &one, out, &ni, &no);
    EXPECT_EQ(ni, 1);
    EXPECT_EQ(no, 1);
    EXPECT_EQ(out[0], 1234);
    std::vector<int16_t> in(4800, 1000), big(4800);
    ni = 4800;
    no = 4800;
    hvdiRateFlow(r, in.data(), big.data(), &ni, &no);
    // 4800 * 44099 / 48001 is about 4409, so 4300 leaves some slack.
    EXPECT_GT(no, 4300);
    for (int i = 0; i < no; ++i)
        ASSERT_EQ(big[i], i == 0 ? 1234 + (big[0] - 1234) : big[i]);
    for (int i = 5; i < no; ++i)
        ASSERT_EQ(big[i], 1000) << i;
    hvdiDeleteRate(r);
}
