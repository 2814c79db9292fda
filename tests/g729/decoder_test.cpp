// G.729 decoder paths: every frame type and rate, erasures, the parity rule, post-filter
// factors, float-to-PCM conversion and the prediction helpers' known answers.
#include "g729.h"
#include "g729Decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

using namespace g729;

namespace {

// Lets unique_ptr release the state through the library's own function, also when an ASSERT leaves
// the test early.
struct DecoderDeleter {
    void operator()(g729DecoderState* st) const { g729DecoderFree(st); }
};
using Decoder = std::unique_ptr<g729DecoderState, DecoderDeleter>;

Decoder newDecoder()
{
    return Decoder(g729DecoderCreate());
}

// ASSERT stops at the first bad sample, but it returns from this helper alone; the calling test is
// marked failed and runs on.
void expectFinite(const float* x, int n, const std::string& what)
{
    for (int i = 0; i < n; i++)
        ASSERT_TRUE(std::isfinite(x[i])) << what << " sample " << i;
}

// Small generator with a fixed seed, so a failing frame comes up again on the next run. It hands
// out bits 16 to 23 because the low bits of such a generator repeat after short periods.
struct Lcg {
    uint32_t s = 12345;
    uint8_t next()
    {
        s = s * 1103515245u + 12345u;
        return static_cast<uint8_t>(s >> 16);
    }
};

// Decodes n frames of random bytes of the given size; every sample must be finite.
void decodeRandom(g729DecoderState* st, int size, int n, Lcg& rng, int bfiEvery = 0)
{
    // Size 0 still allocates one byte, since data() of an empty vector may be null.
    std::vector<uint8_t> bytes(static_cast<size_t>(size > 0 ? size : 1));
    float out[kFrame];
    for (int f = 0; f < n; f++) {
        for (auto& b : bytes)
            b = rng.next();
        // With bfiEvery = 4 frames 3, 7, 11 and so on are marked erased; with 1 each frame is;
        // with 0 none is, and the first test keeps the modulo from dividing by zero.
        int bfi = bfiEvery > 0 && f % bfiEvery == bfiEvery - 1 ? 1 : 0;
        g729DecodeFrame(bytes.data(), out, size, bfi, st);
        expectFinite(out, kFrame, "size " + std::to_string(size) + " frame " + std::to_string(f));
    }
}

}  // namespace

TEST(G729Decoder, EveryFrameSizeDecodesToFiniteSamples)
{
    // Random frames often fail the parity check, which prints a message; capturing keeps the test
    // log readable.
    testing::internal::CaptureStdout();
    Lcg rng;
    // Sizes 5, 11 and 1 are not used by the mixed run below; they too must give finite samples.
    for (int size : {10, 2, 0, 15, 5, 11, 1}) {
        auto st = newDecoder();
        decodeRandom(st.get(), size, 60, rng);
        decodeRandom(st.get(), size, 30, rng, 4);
    }
    // Mixed sizes on one decoder: speech, SID, no data, 11.8 kbit/s, erasures.
    auto st = newDecoder();
    // The decoder's memory carries over from one frame type to the next. Rounds 0, 3, 6 up to 18
    // are erased throughout, so the run also begins with erasures on a fresh decoder.
    for (int round = 0; round < 20; round++) {
        for (int size : {10, 10, 2, 0, 0, 15, 15, 10})
            decodeRandom(st.get(), size, 1, rng, round % 3 == 0 ? 1 : 0);
    }
    testing::internal::GetCapturedStdout();
}

TEST(G729Decoder, ZeroFrameFailsParityAndUsesThePreviousDelay)
{
    auto st = newDecoder();
    // For a delay index of 0 the matching parity bit is 1, so a frame of zeros carries the wrong
    // one.
    const uint8_t zero[10] = {};
    float out[kFrame];
    testing::internal::CaptureStdout();
    g729DecodeFrame(zero, out, 10, 0, st.get());
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find(" ! Wrong Pitch 1st subfr. !   "), std::string::npos);
    expectFinite(out, kFrame, "zero frame");
    EXPECT_EQ(st->params[5], 1) << "parity result replaces P0";
    // Second subframe index 0 relative to delay 60: range starts at 55, delay 55 + (-1).
    EXPECT_EQ(st->oldT0, 54);
}

TEST(G729Decoder, CallerBytesAreNotModified)
{
    auto st = newDecoder();
    std::array<uint8_t, 15> frame{};
    for (size_t i = 0; i < frame.size(); i++)
        frame[i] = static_cast<uint8_t>(0x3C + 17 * i);
    auto copy = frame;
    float out[kFrame];
    testing::internal::CaptureStdout();
    // The 15-byte and the 10-byte formats are both tried on the same array; the second call reads
    // its first ten bytes.
    g729DecodeFrame(frame.data(), out, 15, 0, st.get());
    g729DecodeFrame(frame.data(), out, 10, 0, st.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(frame, copy);
}

TEST(G729Decoder, ErasedFramesAdvanceTheStoredDelay)
{
    auto st = newDecoder();
    // A frame with a valid parity: P1 = 100 gives delay (102/3)+19 = 53.
    int prm[11] = {0, 0, 100, g729PitchParity(100), 0, 0, 0, 16, 0, 0, 0};
    uint8_t frame[10];
    g729PackSpeech(prm, frame);
    float out[kFrame];
    g729DecodeFrame(frame, out, 10, 0, st.get());
    // The stored delay is that of the second subframe. Its index prm[7] = 16 gives (16 + 2) / 3 -
    // 1 = 5 above the range start 53 - 5 = 48, which is 53 again.
    int d = st->oldT0;
    EXPECT_EQ(d, 53);
    g729DecodeFrame(frame, out, 10, 1, st.get());
    // Concealment lengthens the delay by one in each of the two subframes, so the erased frames
    // give 55 and then 57.
    EXPECT_EQ(st->oldT0, d + 2);
    g729DecodeFrame(frame, out, 10, 1, st.get());
    EXPECT_EQ(st->oldT0, d + 4);
    expectFinite(out, kFrame, "erased");
}

// An 11.8 kbit/s frame whose two LPC-mode bits disagree is damaged: it is concealed exactly
// as the same frame marked erased, not decoded as good.
TEST(G729Decoder, DisagreeingModeBitsConcealTheFrame)
{
    testing::internal::CaptureStdout();
    Lcg rng;
    auto marked = newDecoder();
    auto damaged = newDecoder();
    std::array<uint8_t, 15> frame{};
    float a[kFrame];
    float b[kFrame];
    for (int f = 0; f < 8; f++) {
        for (auto& v : frame)
            v = rng.next();
        // Sets the two top bits alike, 00 for even f and 11 for odd f, so these eight frames are
        // good ones and bring both decoders to the same state.
        frame[0] = static_cast<uint8_t>((frame[0] & 0x3F) | ((f & 1) != 0 ? 0xC0 : 0x00));
        g729DecodeFrame(frame.data(), a, 15, 0, marked.get());
        g729DecodeFrame(frame.data(), b, 15, 0, damaged.get());
    }
    std::vector<float> concealed;
    std::vector<float> decoded;
    std::vector<int> badFrame;
    // 10 and 01 are the two ways in which the bits can disagree. The second pass also compares the
    // state that the first concealment left behind.
    for (uint8_t modeBits : {0x80, 0x40}) {
        frame[0] = static_cast<uint8_t>((frame[0] & 0x3F) | modeBits);
        g729DecodeFrame(frame.data(), a, 15, 1, marked.get());
        g729DecodeFrame(frame.data(), b, 15, 0, damaged.get());
        concealed.insert(concealed.end(), a, a + kFrame);
        decoded.insert(decoded.end(), b, b + kFrame);
        // params[0] is the bad-frame flag. The caller passed 0 for this decoder, so a 1 here was
        // set by the decoder itself.
        badFrame.push_back(damaged->params[0]);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(badFrame, (std::vector<int>{1, 1}));
    // Exact float comparison is fine: both decoders run the same code from the same state.
    EXPECT_EQ(decoded, concealed);
}

TEST(G729Decoder, ErasureAfterSidIsNoData)
{
    auto st = newDecoder();
    const uint8_t sid[2] = {0x5A, 0xC4};
    float out[kFrame];
    testing::internal::CaptureStdout();
    g729DecodeFrame(sid, out, 2, 0, st.get());
    // The bytes and size are those of the good SID frame before it, so the erasure flag alone
    // turns this one into type 0.
    g729DecodeFrame(sid, out, 2, 1, st.get());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(st->params[1], 0);
    EXPECT_EQ(st->prevFrameType, 0);
    expectFinite(out, kFrame, "erased SID");
}

TEST(G729Decoder, PostFilterFactorsOf8kFrames)
{
    auto st = newDecoder();
    EXPECT_FLOAT_EQ(st->gammaDen, 0.7f);
    EXPECT_FLOAT_EQ(st->gammaNum, 0.65f);
    EXPECT_FLOAT_EQ(st->gammaLtp, 0.25f);
    Lcg rng;
    testing::internal::CaptureStdout();
    // The 15-byte frames come first and a single 10-byte frame last. The factors checked below
    // differ from the starting ones in gammaNum and gammaLtp, so decoding must have set them.
    decodeRandom(st.get(), 15, 3, rng);
    decodeRandom(st.get(), 10, 1, rng);
    testing::internal::GetCapturedStdout();
    EXPECT_FLOAT_EQ(st->gammaDen, 0.7f);
    EXPECT_FLOAT_EQ(st->gammaNum, 0.55f);
    EXPECT_FLOAT_EQ(st->gammaLtp, 0.5f);
}

TEST(G729Decoder, SixPointFourKbitFramesDecode)
{
    auto st = newDecoder();
    Lcg rng;
    testing::internal::CaptureStdout();
    for (int f = 0; f < 80; f++) {
        // Fills the parameters by hand and calls g729DecodeParams directly, so no packed frame is
        // involved. prm[0] is the bad-frame flag, set on each seventh frame, and prm[1] is the
        // frame type that comes back in vad.
        int* prm = st->params;
        prm[0] = f % 7 == 6 ? 1 : 0;
        prm[1] = 2;
        // The widths add up to 64 bits per 10 ms frame, which is 6.4 kbit/s.
        const int widths[10] = {8, 10, 8, 9, 2, 6, 4, 9, 2, 6};
        for (int i = 0; i < 10; i++)
            prm[2 + i] = (rng.next() << 8 | rng.next()) & ((1 << widths[i]) - 1);
        float a[2 * kFilterStride];
        int t0, dom, order, vad;
        float* synth = st->synth + kBwdPast;
        g729DecodeParams(prm, st->voicing, synth, a, &t0, &dom, &order, &vad, st.get());
        expectFinite(synth, kFrame, "6.4 kbit/s");
        EXPECT_EQ(order, kOrder);
        EXPECT_EQ(vad, 2);
        EXPECT_GE(t0, kPitchMin);
        EXPECT_LE(t0, kPitchMax);
    }
    testing::internal::GetCapturedStdout();
}

TEST(G729Decoder, FloatToPcm)
{
    // Covers clamping at both ends, halves rounded away from zero (2.5 to 3, -2.5 to -3) and NaN,
    // which must become 0 because converting it straight to an integer is undefined.
    const float in[] = {32767.6f, -40000.0f, 2.5f, -2.5f, 0.49f, -0.49f, 40000.0f, NAN};
    int16_t out[8];
    g729FloatToPcm(in, out, 8);
    const int16_t expected[] = {32767, -32768, 3, -3, 0, 0, 32767, 0};
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(G729Decoder, PayloadSize)
{
    EXPECT_EQ(g729PayloadSize(0), 0);
    EXPECT_EQ(g729PayloadSize(1), 2);
    EXPECT_EQ(g729PayloadSize(2), 10);
    testing::internal::CaptureStdout();
    // An unknown type prints the message and falls back to the speech size.
    EXPECT_EQ(g729PayloadSize(7), 10);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "\nThis frame is not a good G.729B 10ms payload !!\n");
}

TEST(G729Decoder, WriteSamples)
{
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    const float in[3] = {1.6f, -2.5f, 40000.0f};
    EXPECT_EQ(g729WriteSamples(in, 3, f), 3);
    EXPECT_EQ(g729WriteSamples(in, 0, f), 0);
    // C requires a repositioning call between writing and reading on the same stream.
    std::rewind(f);
    int16_t back[3] = {};
    EXPECT_EQ(std::fread(back, sizeof(int16_t), 3, f), 3u);
    // The file holds the same rounding and clamping as g729FloatToPcm: 1.6 becomes 2, -2.5 becomes
    // -3 and 40000 becomes 32767.
    EXPECT_EQ(back[0], 2);
    EXPECT_EQ(back[1], -3);
    EXPECT_EQ(back[2], 32767);
    std::fclose(f);
}
