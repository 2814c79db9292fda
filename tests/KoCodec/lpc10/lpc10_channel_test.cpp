// LPC-10e channel bits and quantisation: the frame layout bit by bit, the sync bit, and the
// parameter codes in both directions.
#include "hvdiLpc10.h"
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace hvdi_lpc10;

namespace {
// The frame layout: which code bit each frame bit carries ("0" for the spare bits).
const char* const kLayout[7][8] = {
    {"RC1.0", "RC2.0", "RC3.0", "P.0", "R.0", "RC1.1", "RC2.1", "RC3.1"},
    {"P.1", "R.1", "RC1.2", "RC4.0", "RC3.2", "R.2", "P.2", "RC4.1"},
    {"RC1.3", "RC2.2", "RC3.3", "RC4.2", "R.3", "RC1.4", "RC2.3", "RC3.4"},
    {"RC4.3", "R.4", "P.3", "RC2.4", "RC7.0", "RC8.0", "P.4", "RC4.4"},
    {"RC5.0", "RC6.0", "RC7.1", "RC10.0", "RC8.1", "RC5.1", "RC6.1", "RC7.2"},
    {"RC9.0", "P.5", "RC5.2", "RC6.2", "RC10.1", "RC8.2", "P.6", "RC9.1"},
    {"RC5.3", "RC6.3", "RC7.3", "RC9.2", "RC8.3", "S", "0", "0"},
};
constexpr int kRcWidth[10] = {5, 5, 5, 5, 4, 4, 4, 4, 3, 2};

// Codes with only the named bit set; an RC code's top bit is its sign.
Codes OneBit(const std::string& name) {
    Codes c;
    const size_t dot = name.find('.');
    const std::string field = name.substr(0, dot);
    const int bit = std::stoi(name.substr(dot + 1));
    if (field == "P") {
        c.pitch = 1 << bit;
    } else if (field == "R") {
        c.rms = 1 << bit;
    } else {
        const int i = std::stoi(field.substr(2)) - 1;
        c.rc[i] = bit == kRcWidth[i] - 1 ? -(1 << bit) : 1 << bit;
    }
    return c;
}

bool SameCodes(const Codes& a, const Codes& b) {
    if (a.pitch != b.pitch || a.rms != b.rms) return false;
    for (int i = 0; i < 10; ++i) {
        if (a.rc[i] != b.rc[i]) return false;
    }
    return true;
}

Codes QuantiseOne(float rms, float rc1, int index = 0, float rc = 0) {
    Params p;
    p.rms = rms;
    p.rc[0] = rc1;
    p.rc[index] = index == 0 ? rc1 : rc;
    Codes c;
    Quantise(p, &c);
    return c;
}
} // namespace

TEST(Lpc10Channel, EveryCodeBitLandsWhereTheLayoutSays) {
    for (int byte = 0; byte < 7; ++byte) {
        for (int bit = 0; bit < 8; ++bit) {
            const std::string name = kLayout[byte][bit];
            if (name == "0") continue;
            const bool sync = name == "S";
            const Codes codes = sync ? Codes{} : OneBit(name);
            uint8_t frame[7];
            PackFrame(codes, sync ? 1 : 0, frame);
            for (int b = 0; b < 7; ++b) {
                EXPECT_EQ(frame[b], b == byte ? 1 << bit : 0) << name << " byte " << b;
            }
            Codes back;
            EXPECT_EQ(UnpackFrame(frame, &back), sync ? 1 : 0) << name;
            EXPECT_TRUE(SameCodes(back, codes)) << name;
        }
    }
}

TEST(Lpc10Channel, AllOnesReadsAsTheNegativeCodes) {
    const uint8_t frame[7] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    Codes c;
    EXPECT_EQ(UnpackFrame(frame, &c), 1);
    EXPECT_EQ(c.pitch, 127);
    EXPECT_EQ(c.rms, 31);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(c.rc[i], -1) << i;
    uint8_t again[7];
    PackFrame(c, 1, again);
    for (int b = 0; b < 6; ++b)
        EXPECT_EQ(again[b], 0xFF);
    EXPECT_EQ(again[6], 0x3F); // the spare bits are never sent
}

TEST(Lpc10Quantise, RmsCodeBracketsTheEnergy) {
    // The decoded level of every whole RMS 0..1023 is one of the two even table entries
    // around it, and the code never decreases with the energy.
    int previous = 0;
    for (int irms = 0; irms <= 1023; ++irms) {
        const int r = QuantiseOne(static_cast<float>(irms), 0).rms;
        ASSERT_GE(r, previous) << irms;
        previous = r;
        const int level = kRmst[(31 - r) * 2];
        int below = -1, above = 4096;
        for (int i = 0; i < 64; i += 2) {
            if (kRmst[i] <= irms) below = std::max(below, kRmst[i]);
            if (kRmst[i] >= irms) above = std::min(above, kRmst[i]);
        }
        EXPECT_TRUE(level == below || level == above) << irms << " -> " << level;
    }
    EXPECT_EQ(QuantiseOne(0, 0).rms, 0);
    EXPECT_EQ(QuantiseOne(3, 0).rms, 1);
    EXPECT_EQ(QuantiseOne(100, 0).rms, 18);
    EXPECT_EQ(QuantiseOne(1023, 0).rms, 31);
    EXPECT_EQ(QuantiseOne(50000, 0).rms, 31); // full scale stops at the top code
    EXPECT_EQ(QuantiseOne(2.5f, 0).rms, 0);   // 2.5 rounds to 2
}

TEST(Lpc10Quantise, ReflectionCoefficientCodes) {
    struct Row {
        int index; // 0-based coefficient
        float rc;
        int code;
    };
    const Row rows[] = {
        {0, 0.0f, 0},
        {0, 0.999f, 15}, // magnitude entry 63 at most
        {0, -0.999f, -15},
        {1, 0.5f, kEntab6[32]},
        {1, -0.5f, -kEntab6[32]},
        {0, 511.0f / 32768, 0},
        {0, 512.0f / 32768, kEntab6[1]},
        // RC3: ((0 / 2) - 1152) x 0.0112 = -12.9 -> -13, -13 / 8 = -1, less one: -2
        {2, 0.0f, -2},
        // v exactly -8: -8 / 8 = -1, still less one
        {2, 876.0f / 32768, -2},
        {2, 0.999f, 15},   // v clamped to 127: 127 / 8
        {2, -0.999f, -16}, // v clamped to -127
        {9, 0.999f, 1},    // RC10: 127 / 64
        {9, -0.999f, -2},
        {6, 0.0f, 1}, // RC7: bias 1280 x 0.0147 = 18.8 -> 19, / 16
    };
    for (const Row& r : rows) {
        const Codes c = QuantiseOne(0, r.index == 0 ? r.rc : 0, r.index, r.rc);
        EXPECT_EQ(c.rc[r.index], r.code) << "RC" << r.index + 1 << " " << r.rc;
    }
}

TEST(Lpc10Quantise, PitchAndVoicingCode) {
    Params p;
    Codes c;
    for (int index = 1; index <= 60; ++index) {
        p.voice[0] = p.voice[1] = 1;
        p.pitch = index;
        Quantise(p, &c);
        EXPECT_EQ(c.pitch, kEntau[index - 1]);
    }
    const int halves[3][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 2}};
    for (int i = 0; i < 3; ++i) {
        p.voice[0] = halves[i][0];
        p.voice[1] = halves[i][1];
        p.pitch = 30;
        Quantise(p, &c);
        EXPECT_EQ(c.pitch, halves[i][2]);
    }
}

TEST(Lpc10Dequantise, PitchVoicingAndThePreviousPitch) {
    struct Row {
        int p;
        int v1, v2, pitch, previousAfter;
    };
    // Start from a previous pitch of 60 each time.
    const Row rows[] = {
        {0, 0, 0, 60, 60},
        {1, 0, 1, 60, 60},
        {2, 1, 0, 60, 60},
        {kEntau[10], 1, 1, 30, 30},
        {3, 1, 1, 60, 60},   // an illegal code (lag 3) keeps the previous pitch
        {127, 1, 1, 60, 60}, // lag 1
        {kEntau[59], 1, 1, 156, 156},
    };
    for (const Row& r : rows) {
        Codes c;
        c.pitch = r.p;
        int previous = 60;
        Params out;
        Dequantise(c, &previous, &out);
        EXPECT_EQ(out.voice[0], r.v1) << r.p;
        EXPECT_EQ(out.voice[1], r.v2) << r.p;
        EXPECT_EQ(out.pitch, r.pitch) << r.p;
        EXPECT_EQ(previous, r.previousAfter) << r.p;
    }
    // Every legal code decodes to its lag.
    for (int i = 0; i < 60; ++i) {
        Codes c;
        c.pitch = kEntau[i];
        int previous = 60;
        Params out;
        Dequantise(c, &previous, &out);
        EXPECT_EQ(out.pitch, kTau[i]);
    }
}

TEST(Lpc10Dequantise, EnergyAndCoefficients) {
    Codes c;
    int previous = 60;
    Params out;
    for (int r = 0; r < 32; ++r) {
        c.rms = r;
        Dequantise(c, &previous, &out);
        EXPECT_EQ(out.rms, static_cast<float>(kRmst[(31 - r) * 2]));
    }
    c = Codes{};
    c.rc[0] = -16; // cannot be sent by an encoder: the negated first entry
    c.rc[1] = 15;
    c.rc[2] = 0;
    Dequantise(c, &previous, &out);
    EXPECT_FLOAT_EQ(out.rc[0], -4 * 128 / 16384.0f);
    EXPECT_FLOAT_EQ(out.rc[1], 127 * 128 / 16384.0f);
    EXPECT_FLOAT_EQ(out.rc[2], 1507 / 16384.0f); // 511 x 0.6953 + 1152, truncated
}

TEST(Lpc10Quantise, CodesComeBackNearTheCoefficient) {
    // Coefficient -> code -> coefficient: non-decreasing, and inside the range the codes can
    // express within one step of the nearest level.
    for (int i = 0; i < 10; ++i) {
        std::vector<float> levels;
        for (int code = -(1 << (kRcWidth[i] - 1)); code < (1 << (kRcWidth[i] - 1)); ++code) {
            Codes c;
            c.rc[i] = code;
            int previous = 60;
            Params back;
            Dequantise(c, &previous, &back);
            levels.push_back(back.rc[i]);
        }
        std::sort(levels.begin(), levels.end());
        float step = 0;
        for (size_t k = 1; k < levels.size(); ++k)
            step = std::max(step, levels[k] - levels[k - 1]);
        float last = -2;
        for (float rc = -0.99f; rc <= 0.99f; rc += 0.005f) {
            Params p;
            p.rc[i] = rc;
            Codes c;
            Quantise(p, &c);
            int previous = 60;
            Params back;
            Dequantise(c, &previous, &back);
            EXPECT_GE(back.rc[i], last) << "RC" << i + 1 << " at " << rc;
            last = back.rc[i];
            // RC1 and RC2 code 0 has no sign: small negative values come back as the first
            // positive level, a quarter step further.
            if (rc >= levels.front() && rc <= levels.back()) {
                EXPECT_NEAR(back.rc[i], rc, step * 1.25f) << "RC" << i + 1;
            }
        }
    }
}
