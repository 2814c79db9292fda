// Packet-loss concealment.
#include "../SpeechFixture.h"
#include "KoConcealment.h"
#include "KoSignalObjects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
// Owns one reference of a factory-made object.
struct Concealer {
    IKoConcealment* p = KoCreateConcealment(960, 6000);
    ~Concealer() { p->Release(); }
    IKoConcealment* operator->() const { return p; }
    uint32_t Fill() const { return static_cast<CKoConcealmentImpl*>(p)->GetFill(); }
};

std::vector<int16_t> Sine(int n, double step = 0.3, int amp = 8000) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(amp * std::sin(i * step));
    return s;
}
} // namespace

TEST(Concealment, NothingStoredGivesZeros) {
    Concealer c;
    ASSERT_NE(c.p, nullptr);
    std::vector<int16_t> out(160, 5);
    c->Conceal(out.data(), 160);
    for (int16_t s : out)
        EXPECT_EQ(s, 0);
}

TEST(Concealment, ShortHistoryRepeatsThenSearches) {
    Concealer c;
    auto h = Sine(100);
    c->Store(h.data(), 100);
    std::vector<int16_t> out(250);
    c->Conceal(out.data(), 250);
    // Past the splice, the history repeats twice verbatim.
    for (int i = 30; i < 100; ++i)
        EXPECT_EQ(out[i], h[i]) << i;
    for (int i = 100; i < 200; ++i)
        EXPECT_EQ(out[i], h[i - 100]) << i;
}

TEST(Concealment, FullRequestStartsRampAtZero) {
    Concealer c;
    auto h = Sine(960);
    c->Store(h.data(), 960);
    std::vector<int16_t> out(960);
    c->Conceal(out.data(), 960);
    // sin rises from 0 to its first peak near index 5; the ramp runs from 0 to it.
    int turn = 0;
    while (h[turn + 1] >= h[turn])
        ++turn;
    int step = h[turn] / turn;
    for (int j = 0; j < turn; ++j)
        EXPECT_EQ(out[j], (j + 1) * step);
    for (int j = turn; j < 960; ++j)
        EXPECT_EQ(out[j], h[j]);
}

TEST(Concealment, SpliceRampsFromTheLastRealSample) {
    Concealer c;
    auto h = Sine(960, 0.05);
    c->Store(h.data(), 960);
    std::vector<int16_t> out(160);
    c->Conceal(out.data(), 160);
    // The first filler sample continues from the newest stored sample without a jump.
    EXPECT_LT(std::abs(out[0] - h[959]), 800);
    for (int i = 1; i < 160; ++i)
        EXPECT_LT(std::abs(out[i] - out[i - 1]), 800) << i;
}

TEST(Concealment, StoreKeepsOnlyTheNewestHistory) {
    Concealer c;
    std::vector<int16_t> big(2000);
    for (int i = 0; i < 2000; ++i)
        big[i] = static_cast<int16_t>(i);
    c->Store(big.data(), 2000);
    EXPECT_EQ(c.Fill(), 960u);
    std::vector<int16_t> out(960);
    c->Conceal(out.data(), 960);
    // The kept history 1040..1999 rises without a turning point: the whole block ramps
    // from 0 (no search took place) to its last sample.
    EXPECT_EQ(out[959], 1999);
    for (int j = 0; j < 959; ++j)
        ASSERT_EQ(out[j], (j + 1) * (1999 / 959)) << j;
}

TEST(Concealment, OneSampleAndNullInputsAreSafe) {
    Concealer c;
    auto h = Sine(300);
    c->Store(h.data(), 300);
    c->Store(nullptr, 10);
    int16_t one = 0;
    c->Conceal(&one, 1);
    c->Conceal(nullptr, 10);
    EXPECT_EQ(c.Fill(), 300u);
}

TEST(Concealment, SpeechLikeLossStaysBounded) {
    // 20 % of blocks lost: every filler stays within the signal's own peak.
    Concealer c;
    auto sig = Sine(160 * 200, 0.11, 12000);
    for (size_t i = 0; i < sig.size(); i += 7)
        sig[i] = static_cast<int16_t>(sig[i] / 2);
    int peak = 0;
    for (int16_t s : sig)
        peak = std::max(peak, std::abs(static_cast<int>(s)));
    std::vector<int16_t> out(160);
    for (int b = 0; b < 200; ++b) {
        if (b % 5 == 4) {
            c->Conceal(out.data(), 160);
            for (int16_t s : out)
                ASSERT_LE(std::abs(static_cast<int>(s)), peak);
            c->Store(out.data(), 160);
        } else {
            c->Store(&sig[b * 160], 160);
        }
    }
}

TEST(Concealment, SpeechFixtureWithLostBlocksHasNoClicks) {
    // Speech with 5 % and 20 % of its 20 ms blocks lost: fillers stay within the signal's
    // own peak, and no jump at a filler's edges exceeds the largest jump the speech has.
    std::vector<int16_t> speech = fixture::Speech();
    ASSERT_GT(speech.size(), 160u * 50);
    int peak = 0, steepest = 0;
    for (size_t i = 0; i < speech.size(); ++i) {
        peak = std::max(peak, std::abs(static_cast<int>(speech[i])));
        if (i > 0) steepest = std::max(steepest, std::abs(speech[i] - speech[i - 1]));
    }
    for (int lossEvery : {20, 5}) {
        Concealer c;
        std::vector<int16_t> out(speech.size());
        const size_t blocks = speech.size() / 160;
        for (size_t b = 0; b < blocks; ++b) {
            int16_t* block = &out[b * 160];
            if (b % lossEvery == static_cast<size_t>(lossEvery - 1)) {
                c->Conceal(block, 160);
            } else {
                std::copy(&speech[b * 160], &speech[b * 160] + 160, block);
            }
            c->Store(block, 160);
        }
        for (size_t i = 1; i < blocks * 160; ++i) {
            ASSERT_LE(std::abs(static_cast<int>(out[i])), peak) << i;
            ASSERT_LE(std::abs(out[i] - out[i - 1]), steepest) << i;
        }
    }
}
