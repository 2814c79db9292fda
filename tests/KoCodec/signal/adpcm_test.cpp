// IMA ADPCM: known answers and bit-exactness against spandsp's DVI4 coder.
#include "hvdiAdpcm.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <cmath>
#include <vector>

namespace {
// The peak sum is 9000 + 4000 + 12000 = 25000, so the cast to 16 bits cannot overflow. The jump on
// every 97th sample forces large codes between the smooth stretches.
std::vector<int16_t> TestSignal(int n) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(9000 * std::sin(i * 0.07) + 4000 * std::sin(i * 0.9 + 1) +
                                    (i % 97 == 0 ? 12000 : 0));
    return s;
}
} // namespace

TEST(Adpcm, SilenceFromFreshState) {
    int16_t zeros[2] = {0, 0};
    // Preset to all ones, so the 0x00 below shows that the encoder wrote both four-bit codes
    // rather than leaving the byte alone.
    uint8_t byte = 0xFF;
    AdpcmState st;
    ASSERT_EQ(AdpcmEncode(zeros, &byte, 2, &st), 1);
    EXPECT_EQ(byte, 0x00);
    EXPECT_EQ(st.m_nValue, 0);
    EXPECT_EQ(st.m_nIndex, 0);
}

TEST(Adpcm, FullScaleStepClimbsByEightAndStaysInRange) {
    std::vector<int16_t> in(40, 32767);
    std::vector<uint8_t> out(20);
    AdpcmState st;
    int previousIndex = 0;
    for (int i = 0; i < 40; ++i) {
        // One sample per call with the state carried over; the output byte is overwritten each
        // time because only the state matters here.
        AdpcmEncode(&in[i], &out[0], 1, &st);
        // The largest code adds 8 to the index. That holds only while the predictor is still far
        // below the input, since a small difference gives a smaller code, and while the index is
        // clear of its cap of 88.
        if (st.m_nValue < 32767 - 4000 && previousIndex < 80) {
            EXPECT_EQ(st.m_nIndex, previousIndex + 8);
        }
        previousIndex = st.m_nIndex;
    }
    EXPECT_GT(st.m_nValue, 32000);
}

TEST(Adpcm, DecoderTracksEncoderExactly) {
    auto in = TestSignal(800);
    std::vector<uint8_t> coded(400);
    AdpcmState enc, dec;
    std::vector<int16_t> predicted;
    for (int i = 0; i < 800; i += 2) {
        AdpcmEncode(&in[i], &coded[i / 2], 1, &enc);
        predicted.push_back(enc.m_nValue);
        AdpcmEncode(&in[i + 1], &coded[i / 2], 0, &enc); // count 0: nothing
    }
    // Encode the whole block again from a fresh state and decode it.
    enc = AdpcmState{};
    ASSERT_EQ(AdpcmEncode(in.data(), coded.data(), 800, &enc), 400);
    std::vector<int16_t> out(800);
    ASSERT_EQ(AdpcmDecode(coded.data(), out.data(), 400, &dec), 800);
    // Encoder and decoder both started fresh, so equal end states mean the decoder followed the
    // encoder's predictor through all 400 bytes without drifting.
    EXPECT_EQ(dec.m_nValue, enc.m_nValue);
    EXPECT_EQ(dec.m_nIndex, enc.m_nIndex);
    double err = 0, sig = 0;
    for (int i = 0; i < 800; ++i) {
        err += std::pow(in[i] - out[i], 2);
        sig += std::pow(in[i], 2);
    }
    // 15 dB means the error energy is below about 1/32 of the signal energy.
    EXPECT_GT(10 * std::log10(sig / err), 15.0);
}

TEST(Adpcm, BitExactWithSpandspDvi4) {
    auto in = TestSignal(1600);
    // 1600 samples at two per byte make 800 bytes, plus the header for the reference.
    std::vector<uint8_t> ours(800), ref(804);
    AdpcmState st;
    ASSERT_EQ(AdpcmEncode(in.data(), ours.data(), 1600, &st), 800);
    // spandsp's DVI4 block starts with a 4-byte header (predicted value, index, reserved).
    ima_adpcm_state_t* s = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    ASSERT_EQ(ima_adpcm_encode(s, ref.data(), in.data(), 1600), 804);
    EXPECT_EQ(std::vector<uint8_t>(ref.begin() + 4, ref.end()), ours);
    std::vector<int16_t> outOurs(1600), outRef(1600);
    AdpcmState dec;
    // Skipping the header means this decoder starts from its fresh state, while spandsp's is given
    // the whole block.
    AdpcmDecode(ref.data() + 4, outOurs.data(), 800, &dec);
    ima_adpcm_state_t* d = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    ASSERT_EQ(ima_adpcm_decode(d, outRef.data(), ref.data(), 804), 1600);
    EXPECT_EQ(outOurs, outRef);
    ima_adpcm_free(s);
    ima_adpcm_free(d);
}

TEST(Adpcm, HostileStateIndexIsClamped) {
    AdpcmState st;
    st.m_nIndex = 120; // as loaded from a packet
    // Codes 7 and 15 each raise the index by 8 and code 0 lowers it by 1. With the index held at
    // 88 through the six rises, the two falls leave it at 86.
    uint8_t in[4] = {0x77, 0x77, 0xFF, 0x00};
    int16_t out[8];
    EXPECT_EQ(AdpcmDecode(in, out, 4, &st), 8);
    EXPECT_LE(st.m_nIndex, 88);
    // With a count of 0 the null buffers must not be touched.
    EXPECT_EQ(AdpcmEncode(nullptr, nullptr, 0, &st), 0);
}
