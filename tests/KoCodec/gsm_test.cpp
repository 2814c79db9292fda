// GSM 06.10 coder: known answers, frame layout, decoder guards, the LTP lag rules, and its
// round trip on the speech fixture.
#include "KoAlloc.h"
#include "KoGsm.h"
#include "KoGsmPrivate.h"
#include "SpeechFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {
// The 76 parameters of a frame, as RFC 3551 section 4.5.8.1 lays them out.
struct Fields {
    int signature = 0;
    int LARc[8] = {};
    int Nc[4] = {};
    int bc[4] = {};
    int Mc[4] = {};
    int xmaxc[4] = {};
    int xMc[4][13] = {};
};

const int kLarWidth[8] = {6, 6, 5, 5, 4, 4, 3, 3};

Fields Unpack(const uint8_t* frame) {
    Fields f;
    int bit = 0;
    auto get = [&](int width) {
        int v = 0;
        for (int i = 0; i < width; ++i, ++bit)
            v = (v << 1) | ((frame[bit / 8] >> (7 - bit % 8)) & 1);
        return v;
    };
    f.signature = get(4);
    for (int i = 0; i < 8; ++i)
        f.LARc[i] = get(kLarWidth[i]);
    for (int s = 0; s < 4; ++s) {
        f.Nc[s] = get(7);
        f.bc[s] = get(2);
        f.Mc[s] = get(2);
        f.xmaxc[s] = get(6);
        for (int i = 0; i < 13; ++i)
            f.xMc[s][i] = get(3);
    }
    return f;
}

std::vector<uint8_t> Pack(const Fields& f) {
    std::vector<uint8_t> frame(33, 0);
    int bit = 0;
    auto put = [&](int v, int width) {
        for (int i = width - 1; i >= 0; --i, ++bit) {
            if ((v >> i) & 1) frame[bit / 8] |= static_cast<uint8_t>(0x80 >> (bit % 8));
        }
    };
    put(f.signature, 4);
    for (int i = 0; i < 8; ++i)
        put(f.LARc[i], kLarWidth[i]);
    for (int s = 0; s < 4; ++s) {
        put(f.Nc[s], 7);
        put(f.bc[s], 2);
        put(f.Mc[s], 2);
        put(f.xmaxc[s], 6);
        for (int i = 0; i < 13; ++i)
            put(f.xMc[s][i], 3);
    }
    return frame;
}

struct StateDeleter {
    void operator()(GsmState* s) const {
        GsmState* p = s;
        KoFree(&p);
    }
};
using StatePtr = std::unique_ptr<GsmState, StateDeleter>;
StatePtr NewState() {
    return StatePtr(GsmNewState());
}

// Frames of the speech fixture from a fresh encoder.
std::vector<std::vector<uint8_t>> SpeechFrames(size_t count, int ltpCut = 0) {
    std::vector<int16_t> pcm = fixture::Speech();
    std::vector<std::vector<uint8_t>> frames;
    StatePtr enc = NewState();
    GsmSetOption(enc.get(), kGsmOptionLtpCut, &ltpCut);
    for (size_t f = 0; f < count && (f + 1) * 160 <= pcm.size(); ++f) {
        std::vector<uint8_t> frame(33);
        EXPECT_EQ(GsmEncodeFrame(enc.get(), &pcm[f * 160], frame.data()), 33);
        frames.push_back(frame);
    }
    return frames;
}

std::vector<int16_t> DecodeAll(GsmState* dec, const std::vector<std::vector<uint8_t>>& frames) {
    std::vector<int16_t> out;
    for (const auto& frame : frames) {
        int16_t pcm[160];
        EXPECT_EQ(GsmDecodeFrame(dec, frame.data(), pcm), 160);
        out.insert(out.end(), pcm, pcm + 160);
    }
    return out;
}
} // namespace

TEST(KoGsm, SilentFrame) {
    StatePtr enc = NewState();
    const int16_t zeros[160] = {};
    uint8_t frame[33];
    ASSERT_EQ(GsmEncodeFrame(enc.get(), zeros, frame), 33);
    EXPECT_EQ(frame[0], 0xD8);
    Fields f = Unpack(frame);
    EXPECT_EQ(f.signature, 0xD);
    const int lar[8] = {32, 32, 20, 11, 8, 5, 3, 2};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(f.LARc[i], lar[i]) << i;
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(f.Nc[s], 40);
        EXPECT_EQ(f.bc[s], 0);
        EXPECT_EQ(f.Mc[s], 0);
        EXPECT_EQ(f.xmaxc[s], 0);
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(f.xMc[s][i], 4);
    }
    // The whole frame, as the reference coder of 06.10 also writes it for silence.
    const uint8_t expect[33] = {0xd8, 0x20, 0xa2, 0xe1, 0x5a, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49,
                                0x24, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49, 0x24, 0x50, 0x00, 0x49,
                                0x24, 0x92, 0x49, 0x24, 0x50, 0x00, 0x49, 0x24, 0x92, 0x49, 0x24};
    EXPECT_EQ(std::memcmp(frame, expect, 33), 0);
    // Pulse code 4 is the smallest positive pulse, so silence decodes to a faint hiss.
    StatePtr dec = NewState();
    int16_t pcm[160];
    ASSERT_EQ(GsmDecodeFrame(dec.get(), frame, pcm), 160);
    for (int16_t v : pcm)
        EXPECT_LE(std::abs(v), 64);
}

TEST(KoGsm, FrameFieldsRoundTripThroughTheLayout) {
    auto frames = SpeechFrames(40);
    ASSERT_EQ(frames.size(), 40u);
    for (const auto& frame : frames)
        EXPECT_EQ(Pack(Unpack(frame.data())), frame);
}

TEST(KoGsm, BadSignatureIsRefusedWithoutSideEffects) {
    auto frames = SpeechFrames(20);
    StatePtr dec = NewState();
    DecodeAll(dec.get(), frames);
    for (uint8_t first : {0xC0, 0xE5, 0x00, 0xFF}) {
        std::vector<uint8_t> bad = frames[5];
        bad[0] = first;
        GsmState before = *dec;
        int16_t pcm[160];
        for (int16_t& v : pcm)
            v = 4321;
        EXPECT_EQ(GsmDecodeFrame(dec.get(), bad.data(), pcm), 0) << int(first);
        EXPECT_EQ(std::memcmp(&before, dec.get(), sizeof before), 0);
        for (int16_t v : pcm)
            ASSERT_EQ(v, 4321);
    }
}

TEST(KoGsm, TopAmplitudeCodesHaveNoRoundingTerm) {
    for (int xmaxc = 56; xmaxc <= 63; ++xmaxc) {
        int32_t exp;
        int32_t mant;
        gsm::ExpMant(xmaxc, &exp, &mant);
        EXPECT_EQ(exp, 6);
        EXPECT_EQ(mant, xmaxc - 56);
        int32_t xMc[13];
        for (int i = 0; i < 13; ++i)
            xMc[i] = i % 8;
        for (int Mc = 0; Mc < 4; ++Mc) {
            int32_t ep[40];
            gsm::RpeDecode(xmaxc, Mc, xMc, ep);
            for (int k = 0; k < 40; ++k) {
                int32_t expect = 0;
                if (k >= Mc && (k - Mc) % 3 == 0 && (k - Mc) / 3 < 13) {
                    int32_t pulse = (xMc[(k - Mc) / 3] * 2 - 7) * 4096;
                    expect = (gsm::kFAC[mant] * pulse) >> 15;
                }
                ASSERT_EQ(ep[k], expect) << xmaxc << " " << Mc << " " << k;
            }
        }
    }
}

TEST(KoGsm, ExponentAndMantissaOfEveryAmplitudeCode) {
    // Each code stands for the amplitude (8 + mant) << (exp + 1) roughly; what must hold for
    // the quantiser is that exp stays in -4..6, mant in 0..7, and codes 8 apart keep their
    // mantissa from 16 on.
    for (int xmaxc = 0; xmaxc < 64; ++xmaxc) {
        int32_t exp;
        int32_t mant;
        gsm::ExpMant(xmaxc, &exp, &mant);
        EXPECT_GE(exp, -4);
        EXPECT_LE(exp, 6);
        EXPECT_GE(mant, 0);
        EXPECT_LE(mant, 7);
        if (xmaxc >= 16) {
            EXPECT_EQ(mant, xmaxc % 8);
            EXPECT_EQ(exp, xmaxc / 8 - 1);
        }
    }
    int32_t exp;
    int32_t mant;
    gsm::ExpMant(0, &exp, &mant);
    EXPECT_EQ(exp, -4);
    EXPECT_EQ(mant, 7);
}

TEST(KoGsm, InvalidLagTakesThePreviousValidOne) {
    auto frames = SpeechFrames(30);
    Fields speech = Unpack(frames[25].data()); // a voiced frame with excitation
    auto decodeWithLags = [&](GsmState* dec, int a, int b, int c, int d) {
        Fields f = speech;
        f.Nc[0] = a;
        f.Nc[1] = b;
        f.Nc[2] = c;
        f.Nc[3] = d;
        std::vector<uint8_t> frame = Pack(f);
        std::vector<int16_t> pcm(160);
        EXPECT_EQ(GsmDecodeFrame(dec, frame.data(), pcm.data()), 160);
        return pcm;
    };
    StatePtr a = NewState();
    StatePtr b = NewState();
    // Before any valid lag, 40 stands in.
    EXPECT_EQ(decodeWithLags(a.get(), 20, 0, 39, 121), decodeWithLags(b.get(), 40, 40, 40, 40));
    EXPECT_EQ(a->nrp, 40);
    EXPECT_EQ(decodeWithLags(a.get(), 55, 127, 10, 90), decodeWithLags(b.get(), 55, 55, 55, 90));
    EXPECT_EQ(a->nrp, 90);
    EXPECT_EQ(decodeWithLags(a.get(), 121, 120, 39, 40), decodeWithLags(b.get(), 90, 120, 120, 40));
    EXPECT_EQ(a->nrp, 40);
}

TEST(KoGsm, LtpCutSearchesOnTheLargestSample) {
    int32_t history[160] = {};
    int32_t* dp = history + 120;
    int32_t d[40] = {};
    d[5] = 1000;
    d[9] = -1000; // as large, but later: the first one counts
    // Equal products at lags 50 and 70: the smallest lag wins. A larger product through d[9]
    // (lag 45) must be ignored.
    dp[5 - 50] = 7;
    dp[5 - 70] = 7;
    dp[9 - 45] = -100;
    dp[5 - 60] = -50; // negative products never win
    int32_t Nc = 0;
    int32_t bc = 0;
    gsm::LtpParameters(true, d, dp, &bc, &Nc);
    EXPECT_EQ(Nc, 50);
    // Nothing positive: lag 40 and gain code 0.
    int32_t quiet[160] = {};
    quiet[120 + 5 - 80] = -3;
    gsm::LtpParameters(true, d, quiet + 120, &bc, &Nc);
    EXPECT_EQ(Nc, 40);
    EXPECT_EQ(bc, 0);
    // The full search sees the correlation of the whole subframe instead: lag 45.
    gsm::LtpParameters(false, d, dp, &bc, &Nc);
    EXPECT_EQ(Nc, 45);
}

TEST(KoGsm, LtpGainCodes) {
    // A past residual that repeats the subframe exactly at lag 60, scaled by g: the gain
    // code follows the decision levels 0.2, 0.5 and 0.8.
    struct Row {
        double g;
        int bc;
    };
    const Row rows[] = {{0.1, 0}, {0.3, 1}, {0.6, 2}, {0.95, 3}, {2.0, 3}};
    for (const Row& r : rows) {
        int32_t history[160] = {};
        int32_t d[40];
        for (int k = 0; k < 40; ++k) {
            d[k] = static_cast<int32_t>(3000 * std::sin(k * 0.7) + 1500 * std::cos(k * 1.9));
            history[120 + k - 60] = static_cast<int32_t>(d[k] / r.g);
        }
        int32_t Nc = 0;
        int32_t bc = -1;
        gsm::LtpParameters(false, d, history + 120, &bc, &Nc);
        EXPECT_EQ(Nc, 60) << r.g;
        EXPECT_EQ(bc, r.bc) << r.g;
    }
}

TEST(KoGsm, Options) {
    StatePtr st = NewState();
    EXPECT_EQ(st->nrp, 40);
    EXPECT_EQ(GsmSetOption(st.get(), kGsmOptionLtpCut, nullptr), 0);
    int one = 1;
    EXPECT_EQ(GsmSetOption(st.get(), kGsmOptionLtpCut, &one), 0);
    EXPECT_EQ(GsmSetOption(st.get(), kGsmOptionLtpCut, nullptr), 1);
    EXPECT_EQ(st->ltp_cut, 1);
    EXPECT_EQ(GsmSetOption(st.get(), 1, &one), -1);
    EXPECT_EQ(GsmSetOption(nullptr, kGsmOptionLtpCut, &one), -1);
}

TEST(KoGsm, ResetReturnsTheStateToItsStart) {
    auto frames = SpeechFrames(10);
    StatePtr dec = NewState();
    DecodeAll(dec.get(), frames);
    GsmResetState(dec.get());
    StatePtr fresh = NewState();
    EXPECT_EQ(std::memcmp(dec.get(), fresh.get(), sizeof(GsmState)), 0);
}

TEST(KoGsm, SpeechRoundTrip) {
    std::vector<int16_t> pcm = fixture::Speech();
    ASSERT_GT(pcm.size(), 8000u * 3);
    size_t frames = pcm.size() / 160;
    for (int cut : {0, 1}) {
        auto coded = SpeechFrames(frames, cut);
        StatePtr dec = NewState();
        std::vector<int16_t> out = DecodeAll(dec.get(), coded);
        double snr = fixture::SegmentalSnr(pcm, out);
        // The full search gives about 10 dB on this fixture, the one-sample search about 8.
        EXPECT_GT(snr, cut ? 7.5 : 9.5) << "ltp cut " << cut;
        for (int16_t v : out)
            ASSERT_EQ(v & 7, 0);
    }
}

TEST(KoGsm, ExtremeInputStaysDefined) {
    // Full-scale square waves and alternating extremes drive every saturation point.
    StatePtr enc = NewState();
    StatePtr dec = NewState();
    int16_t pcm[160];
    uint8_t frame[33];
    for (int f = 0; f < 50; ++f) {
        for (int k = 0; k < 160; ++k) {
            pcm[k] = static_cast<int16_t>(((k / (f % 7 + 1)) & 1) ? 32767 : -32768);
        }
        ASSERT_EQ(GsmEncodeFrame(enc.get(), pcm, frame), 33);
        ASSERT_EQ(GsmDecodeFrame(dec.get(), frame, pcm), 160);
    }
    // Random frames with a valid signature decode without trouble.
    uint32_t seed = 12345;
    for (int f = 0; f < 2000; ++f) {
        for (uint8_t& b : frame) {
            seed = seed * 1103515245u + 12345u;
            b = static_cast<uint8_t>(seed >> 16);
        }
        frame[0] = static_cast<uint8_t>(0xD0 | (frame[0] & 0x0F));
        ASSERT_EQ(GsmDecodeFrame(dec.get(), frame, pcm), 160);
    }
}
