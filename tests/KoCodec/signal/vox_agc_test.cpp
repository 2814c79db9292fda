// Voice-operated switch and automatic gain control.
#include "KoSignalObjects.h"
#include "hvdiVox.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
// Drives the voice switch and the gain control with blocks whose level is known in advance. Block
// puts alternating +tenth and -tenth on every tenth sample and other elsewhere, so the measured
// level can be set apart from the rest of the signal. Results are read from return values, state
// fields and the samples that hvdiAGC rewrites in place.
std::vector<int16_t> Block(int tenth, int other = 0, int n = 160) {
    std::vector<int16_t> b(n, static_cast<int16_t>(other));
    for (int i = 0; i < n; i += 10)
        b[i] = static_cast<int16_t>(i % 20 == 0 ? tenth : -tenth);
    return b;
}
} // namespace

TEST(Vox, LevelIsMeanOfEveryTenthSampleAndThresholdIsStrict) {
    // Counting the 31000 samples would swamp the mean, and keeping the signs would cancel +100
    // against -100; only magnitudes at every tenth sample give 100.
    auto b = Block(100, 31000);
    hvdiVoxState* v = hvdiNewVOX(480, 75);
    int level = -1;
    EXPECT_EQ(hvdiVOX(v, b.data(), 160, &level), 1);
    EXPECT_EQ(level, 100);
    hvdiDeleteVOX(v);
    v = hvdiNewVOX(480, 100);
    EXPECT_EQ(hvdiVOX(v, b.data(), 160, nullptr), 0);
    EXPECT_EQ(hvdiVOX(v, b.data(), 0, &level), 0);
    EXPECT_EQ(level, 0);
    hvdiDeleteVOX(v);
    hvdiDeleteVOX(nullptr);
}

TEST(Vox, HangoverRunsThreeBlocksOf160For480) {
    auto loud = Block(1000), quiet = Block(0);
    hvdiVoxState* v = hvdiNewVOX(480, 75);
    EXPECT_EQ(hvdiVOX(v, loud.data(), 160, nullptr), 1);
    // The quiet blocks find 480, 320 and 160 samples of hangover left and still count as voice;
    // the fourth finds 0.
    int expected[] = {1, 1, 1, 0, 0};
    for (int e : expected)
        EXPECT_EQ(hvdiVOX(v, quiet.data(), 160, nullptr), e);
    // A length of 0 selects the configured 480; a non-zero length, such as 960 below, replaces it.
    KohvdiVOX_ForceLastWasVoice(v, true, 0);
    EXPECT_EQ(v->m_nRemaining, 480);
    EXPECT_EQ(hvdiVOXSilence(v, 160), 1);
    KohvdiVOX_ForceLastWasVoice(v, false, 0);
    EXPECT_EQ(hvdiVOX(v, quiet.data(), 160, nullptr), 0);
    KohvdiVOX_ForceLastWasVoice(v, true, 960);
    EXPECT_EQ(v->m_nRemaining, 960);
    EXPECT_EQ(hvdiVOXSilence(v, 960), 1);
    EXPECT_EQ(hvdiVOXSilence(v, 160), 0);
    hvdiDeleteVOX(v);
}

TEST(Agc, TargetIsClamped) {
    // 0.3 is raised to 0.5 (16383.5 of 32767) and 2.0 is cut to 1.0, while 0.8 passes unchanged.
    struct {
        float level, target;
    } rows[] = {{0.3f, 16383.5f}, {2.0f, 32767.0f}, {0.8f, 0.8f * 32767.0f}};
    for (auto r : rows) {
        hvdiAgcState* a = hvdiNewAGC(r.level);
        EXPECT_FLOAT_EQ(a->m_fTarget, r.target);
        hvdiDeleteAGC(a);
    }
}

TEST(Agc, LoudSampleDropsTheGainAtOnce) {
    hvdiAgcState* a = hvdiNewAGC(0.8f);
    int16_t s = 30000;
    hvdiAGC(a, &s, 1);
    // 26213.6 / 30000 * 0.95 is about 0.830. The new gain already applies to the sample that
    // caused it, giving 24902 after truncation.
    float gain = (0.8f * 32767.0f / 30000.0f) * 0.95f;
    EXPECT_FLOAT_EQ(a->m_fGain, gain);
    EXPECT_EQ(s, static_cast<int16_t>(30000.0f * gain));
    hvdiDeleteAGC(a);
}

TEST(Agc, QuietWindowsLowerOnlyAGainAboveOne) {
    hvdiAgcState* a = hvdiNewAGC(1.0f);
    a->m_fGain = 2.0f;
    auto quietWindow = [a] {
        std::vector<int16_t> quiet(800, 100); // scaled in place, so fresh each time
        hvdiAGC(a, quiet.data(), 800);
    };
    for (int w = 0; w < 19; ++w)
        quietWindow();
    EXPECT_FLOAT_EQ(a->m_fGain, 2.0f);
    quietWindow(); // the 20th quiet window
    EXPECT_FLOAT_EQ(a->m_fGain, 2.0f * 0.95f);
    a->m_fGain = 1.0f;
    quietWindow();
    EXPECT_FLOAT_EQ(a->m_fGain, 1.0f);
    hvdiDeleteAGC(a);
}

TEST(Agc, NeverClipsFullScale) {
    hvdiAgcState* a = hvdiNewAGC(1.0f);
    a->m_fGain = 3.0f;
    std::vector<int16_t> s = {-32768, 32767, -32768, 20000};
    hvdiAGC(a, s.data(), 4);
    for (int16_t x : s)
        EXPECT_LE(std::abs(x), 32767);
    hvdiDeleteAGC(a);
}

TEST(SignalObjects, VoxAndAgcObjectsWrapTheStates) {
    IKoVox* vox = KoCreateVox(480, 75);
    ASSERT_NE(vox, nullptr);
    auto loud = Block(1000), quiet = Block(0);
    int level = 0;
    EXPECT_TRUE(vox->IsVoice(loud.data(), 160, &level));
    EXPECT_EQ(level, 1000);
    EXPECT_TRUE(vox->Silence(160));
    vox->ForceLastWasVoice(false, 0);
    EXPECT_FALSE(vox->IsVoice(quiet.data(), 160, nullptr));
    void* unknown = nullptr;
    // The single Release below is expected to return 0, so the pointer handed out here carries no
    // reference of its own.
    EXPECT_EQ(vox->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_NE(unknown, nullptr);
    EXPECT_EQ(vox->Release(), 0u);

    IKoAgc* agc = KoCreateAgc(0.8f);
    ASSERT_NE(agc, nullptr);
    int16_t s = 30000;
    EXPECT_TRUE(agc->Process(&s, 1));
    EXPECT_LT(s, 30000);
    agc->AddRef();
    EXPECT_EQ(agc->Release(), 1u);
    EXPECT_EQ(agc->Release(), 0u);
}
