// iLBC encoder and decoder end to end: speech round trip quality, repeatability, concealment of
// lost and invalid frames, and decoding of arbitrary bytes.
#include "../KoCodec/SpeechFixture.h"
#include "ilbc.h"
#include "ilbcDsp.h"
#include "ilbcTables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

struct EncoderDeleter {
    void operator()(IlbcEncoder* e) const { IlbcEncoderDestroy(e); }
};
struct DecoderDeleter {
    void operator()(IlbcDecoder* d) const { IlbcDecoderDestroy(d); }
};
using Encoder = std::unique_ptr<IlbcEncoder, EncoderDeleter>;
using Decoder = std::unique_ptr<IlbcDecoder, DecoderDeleter>;

std::vector<int16_t> Speech() {
    auto s = fixture::Speech();
    s.resize(s.size() / kIlbcFrameSamples * kIlbcFrameSamples);
    return s;
}

std::vector<uint8_t> Encode(const std::vector<int16_t>& pcm) {
    Encoder enc(IlbcEncoderCreate());
    std::vector<uint8_t> bits(pcm.size() / kIlbcFrameSamples * kIlbcFrameBytes);
    for (size_t f = 0; f * kIlbcFrameSamples < pcm.size(); ++f)
        EXPECT_TRUE(IlbcEncode(enc.get(), &pcm[f * kIlbcFrameSamples], &bits[f * kIlbcFrameBytes]));
    return bits;
}

// The fixture's frames, encoded once for all tests (the encoder is the slow half).
const std::vector<uint8_t>& SpeechBits() {
    static const std::vector<uint8_t> bits = Encode(Speech());
    return bits;
}

std::vector<int16_t> DecodeAll(const std::vector<uint8_t>& bits, bool enhancer) {
    Decoder dec(IlbcDecoderCreate(enhancer));
    std::vector<int16_t> out(bits.size() / kIlbcFrameBytes * kIlbcFrameSamples);
    for (size_t f = 0; f * kIlbcFrameBytes < bits.size(); ++f)
        EXPECT_TRUE(IlbcDecode(dec.get(), &bits[f * kIlbcFrameBytes], &out[f * kIlbcFrameSamples]));
    return out;
}

// The input through the coder's two high-pass filters (input and output side), the response a
// perfect coder would have: the coding noise is measured against it.
std::vector<int16_t> HighPassed(const std::vector<int16_t>& pcm) {
    std::vector<int16_t> out(pcm.size());
    const float* filters[2][2] = {{ilbctables::hpi_zero_coefsTbl, ilbctables::hpi_pole_coefsTbl},
                                  {ilbctables::hpo_zero_coefsTbl, ilbctables::hpo_pole_coefsTbl}};
    float mem[2][4] = {};
    for (size_t n = 0; n < pcm.size(); ++n) {
        float x = pcm[n];
        for (int f = 0; f < 2; ++f) {
            const float* b = filters[f][0];
            const float* a = filters[f][1];
            float* m = mem[f];
            float y = b[0] * x + b[1] * m[0] + b[2] * m[1] - a[1] * m[2] - a[2] * m[3];
            m[1] = m[0];
            m[0] = x;
            m[3] = m[2];
            m[2] = y;
            x = y;
        }
        out[n] = static_cast<int16_t>(std::lrint(x));
    }
    return out;
}

// The enhanced output moved back by the enhancer's delay, to line up with the input.
std::vector<int16_t> Aligned(const std::vector<int16_t>& enhanced) {
    return std::vector<int16_t>(enhanced.begin() + kIlbcEnhancerDelay, enhanced.end());
}

TEST(IlbcCodec, SpeechRoundTripKeepsItsSegmentalSnr) {
    auto speech = Speech();
    ASSERT_GT(speech.size(), 8000u);
    const auto& bits = SpeechBits();
    // Measured on the fixture against the high-passed input: 12.85 dB without the enhancer and
    // 11.5 dB with it, once its 80-sample delay is taken off (the enhancer trades waveform
    // match for smoother pitch periods; the encoder's gain correction trades 0.1 dB for the
    // level of noise-like blocks). Against the raw input the coder's two high-pass filters
    // alone leave 4.1 dB. An encoder without its third codebook stage, its perceptual
    // weighting or its start-state choice stays below 11.6 dB.
    auto plainOut = DecodeAll(bits, false);
    auto enhancedOut = Aligned(DecodeAll(bits, true));
    auto reference = HighPassed(speech);
    double plain = fixture::SegmentalSnr(reference, plainOut);
    double enhanced = fixture::SegmentalSnr(reference, enhancedOut);
    std::printf("segmental SNR: %.2f dB plain, %.2f dB enhanced; against the raw input %.2f dB "
                "(high-pass alone %.2f dB)\n",
                plain, enhanced, fixture::SegmentalSnr(speech, enhancedOut),
                fixture::SegmentalSnr(speech, reference));
    EXPECT_GT(plain, 12.4);
    EXPECT_GT(enhanced, 11.1);
    // The enhancer changes voiced blocks by a bounded amount: it does act, but the enhanced
    // output stays close to the plain one (15 dB apart on the fixture).
    double change = fixture::SegmentalSnr(plainOut, enhancedOut);
    std::printf("enhanced against plain: %.2f dB\n", change);
    EXPECT_LT(change, 30.0);
    EXPECT_GT(change, 10.0);
}

TEST(IlbcCodec, StatesAreIndependentAcrossThreads) {
    // The first 30 frames, coded by two encoders at once, come out as coded alone.
    auto speech = Speech();
    speech.resize(30 * kIlbcFrameSamples);
    std::vector<uint8_t> expected(SpeechBits().begin(),
                                  SpeechBits().begin() + 30 * kIlbcFrameBytes);
    std::vector<uint8_t> results[2];
    std::thread workers[2];
    for (int t = 0; t < 2; ++t)
        workers[t] = std::thread([&, t] { results[t] = Encode(speech); });
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(results[0], expected);
    EXPECT_EQ(results[1], expected);
}

double Rms(const int16_t* x, int n) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / n);
}

int LargestStep(const int16_t* x, int n) {
    int step = 0;
    for (int i = 1; i < n; ++i)
        step = std::max(step, std::abs(x[i] - x[i - 1]));
    return step;
}

// Frames lost one at a time and in bursts: a concealed frame stays near the level of the speech
// before it, joins its neighbours without a click, and a long burst fades to silence.
// With the enhancer the end of a concealed frame merges into the good frame after it; without
// it the good frame fades in from the concealment.
void CheckLosses(bool enhancer) {
    const auto& bits = SpeechBits();
    size_t frames = bits.size() / kIlbcFrameBytes;
    auto clean = DecodeAll(bits, enhancer);
    Decoder dec(IlbcDecoderCreate(enhancer));
    const int delay = enhancer ? kIlbcEnhancerDelay : 0;
    std::vector<int16_t> out(clean.size());
    std::vector<bool> lost(frames, false);
    for (size_t f = 7; f < frames; f += 9)
        lost[f] = true;
    for (size_t f = 60; f < 72 && f < frames; ++f)
        lost[f] = true; // 360 ms burst
    for (size_t f = 0; f < frames; ++f) {
        int16_t* pcm = &out[f * kIlbcFrameSamples];
        if (lost[f])
            IlbcDecodeLost(dec.get(), pcm);
        else
            EXPECT_TRUE(IlbcDecode(dec.get(), &bits[f * kIlbcFrameBytes], pcm));
    }
    constexpr int kN = kIlbcFrameSamples;
    for (size_t f = 1; f + 2 < frames; ++f) {
        if (!lost[f]) continue;
        SCOPED_TRACE(f);
        // Frame f is played from the enhancer's delay into output frame f.
        const int16_t* at = &out[f * kN + static_cast<size_t>(delay)];
        // Against the last 10 ms played before it (the period that concealment repeats). Its
        // last samples may fade into the next frame when that one arrives, so they are left out.
        double before = Rms(at - kN / 3, kN / 3);
        EXPECT_LE(Rms(at, kN - delay), 1.5 * before + 50.0);
        // The joins into and out of the concealed frame step no further than the speech does.
        int inner = std::max(LargestStep(at - kN, kN), LargestStep(at + kN, kN));
        EXPECT_LE(std::abs(at[0] - at[-1]), inner + 200);
        EXPECT_LE(std::abs(at[kN] - at[kN - 1]), inner + 200);
    }
    if (frames > 72) {
        // By the end of the burst the concealment has gone silent.
        EXPECT_LT(Rms(&out[71 * kN], kN), 1.0);
        EXPECT_GT(fixture::SegmentalSnr(clean, out), 3.0);
    }
}

TEST(IlbcCodec, LostFramesAreBoundedAndContinuous) {
    for (bool enhancer : {true, false}) {
        SCOPED_TRACE(enhancer ? "enhancer" : "no enhancer");
        CheckLosses(enhancer);
    }
}

// An invalid frame is decoded exactly as a lost one, and the call says so.
TEST(IlbcCodec, InvalidFrameIsConcealedAsLost) {
    const auto& bits = SpeechBits();
    Decoder a(IlbcDecoderCreate(true));
    Decoder b(IlbcDecoderCreate(true));
    int16_t pa[kIlbcFrameSamples];
    int16_t pb[kIlbcFrameSamples];
    for (size_t f = 0; f < 10; ++f) {
        EXPECT_TRUE(IlbcDecode(a.get(), &bits[f * kIlbcFrameBytes], pa));
        EXPECT_TRUE(IlbcDecode(b.get(), &bits[f * kIlbcFrameBytes], pb));
    }
    uint8_t bad[kIlbcFrameBytes];
    std::copy_n(&bits[10 * kIlbcFrameBytes], kIlbcFrameBytes, bad);
    bad[kIlbcFrameBytes - 1] |= 1; // empty-frame flag
    const uint8_t zeros[kIlbcFrameBytes] = {};
    for (const uint8_t* frame : {static_cast<const uint8_t*>(bad), zeros}) {
        std::fill_n(pa, kIlbcFrameSamples, int16_t{12345});
        EXPECT_FALSE(IlbcDecode(a.get(), frame, pa));
        IlbcDecodeLost(b.get(), pb);
        EXPECT_TRUE(std::equal(pa, pa + kIlbcFrameSamples, pb));
    }
}

TEST(IlbcCodec, RandomFramesDecode) {
    std::mt19937 rng(11);
    Decoder dec(IlbcDecoderCreate(true));
    int16_t pcm[kIlbcFrameSamples];
    int valid = 0;
    for (int f = 0; f < 300; ++f) {
        uint8_t frame[kIlbcFrameBytes];
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(rng());
        valid += IlbcDecode(dec.get(), frame, pcm) ? 1 : 0;
    }
    // Block class 1..5 of 8 codes and a clear empty-frame flag: about 5/16 of random frames.
    EXPECT_GT(valid, 50);
    EXPECT_LT(valid, 150);
}

// Valid frames at the edges of every field: all LSF splits at their ends, the loudest state
// scale, extreme state samples and the largest gains in every stage.
std::vector<std::array<uint8_t, kIlbcFrameBytes>> HostileFrames() {
    std::mt19937 rng(17);
    std::vector<std::array<uint8_t, kIlbcFrameBytes>> frames;
    for (int f = 0; f < 24; ++f) {
        ilbc::FrameParams p;
        for (int i = 0; i < 6; ++i)
            p.lsf[i] = rng() & 1 ? 0 : (i % 3 == 0 ? 63 : 127);
        p.start = 1 + f % 5;
        p.stateFirst = f & 1;
        p.scale = 63;
        for (int& v : p.state)
            v = rng() & 1 ? 7 : 0;
        for (int s = 0; s < 3; ++s) {
            p.segmentCb[s] = static_cast<int>(rng() % 128);
            p.segmentGain[s] = ilbc::GainLevels(s) - 1;
            for (int b = 0; b < 4; ++b) {
                p.cb[b][s] = static_cast<int>(rng() % (b == 0 && s > 0 ? 44 : 256));
                p.gain[b][s] = rng() & 1 ? ilbc::GainLevels(s) - 1 : 0;
            }
        }
        std::array<uint8_t, kIlbcFrameBytes> frame;
        ilbc::PackFrame(p, frame.data());
        frames.push_back(frame);
    }
    return frames;
}

// Hostile frames decode to finite, clamped samples, and leave nothing behind: a few frames of
// speech later the decoder plays what a fresh one plays.
TEST(IlbcCodec, HostileFramesLeaveNoTrace) {
    const auto& bits = SpeechBits();
    constexpr size_t kFrames = 40;
    ASSERT_GE(bits.size(), kFrames * kIlbcFrameBytes);
    for (bool enhancer : {true, false}) {
        SCOPED_TRACE(enhancer ? "enhancer" : "no enhancer");
        Decoder dec(IlbcDecoderCreate(enhancer));
        Decoder fresh(IlbcDecoderCreate(enhancer));
        int16_t pcm[kIlbcFrameSamples];
        for (const auto& frame : HostileFrames())
            EXPECT_TRUE(IlbcDecode(dec.get(), frame.data(), pcm));
        std::vector<int16_t> after(kFrames * kIlbcFrameSamples);
        std::vector<int16_t> clean(after.size());
        for (size_t f = 0; f < kFrames; ++f) {
            const uint8_t* frame = &bits[f * kIlbcFrameBytes];
            EXPECT_TRUE(IlbcDecode(dec.get(), frame, &after[f * kIlbcFrameSamples]));
            EXPECT_TRUE(IlbcDecode(fresh.get(), frame, &clean[f * kIlbcFrameSamples]));
        }
        const size_t settled = 5 * kIlbcFrameSamples;
        std::vector<int16_t> tailAfter(after.begin() + settled, after.end());
        std::vector<int16_t> tailClean(clean.begin() + settled, clean.end());
        double snr = fixture::SegmentalSnr(tailClean, tailAfter);
        std::printf("after hostile frames: %.1f dB against a fresh decoder\n", snr);
        EXPECT_GT(snr, 30.0);
    }
}

// Signals far from speech still code to frames the decoder accepts, and a steady tone comes
// back recognisably.
TEST(IlbcCodec, ExtremeSignalsCodeToValidFrames) {
    struct Case {
        const char* name;
        double (*sample)(int n, std::mt19937& rng);
        double minSnr; // checked when positive
    };
    const Case cases[] = {
        {"silence", [](int, std::mt19937&) { return 0.0; }, 0.0},
        {"full-scale square 100 Hz",
         [](int n, std::mt19937&) { return (n / 40) % 2 ? 32767.0 : -32768.0; }, 0.0},
        {"full-scale noise",
         [](int, std::mt19937& r) { return static_cast<double>(static_cast<int16_t>(r())); }, 0.0},
        {"offset 20000", [](int, std::mt19937&) { return 20000.0; }, 0.0},
        {"tone 1 kHz",
         [](int n, std::mt19937&) { return 8000.0 * std::sin(2 * M_PI * 1000.0 * n / 8000.0); },
         5.0},
    };
    constexpr int kFrames = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(3);
        std::vector<int16_t> pcm(kFrames * kIlbcFrameSamples);
        for (size_t n = 0; n < pcm.size(); ++n)
            pcm[n] = static_cast<int16_t>(c.sample(static_cast<int>(n), rng));
        auto bits = Encode(pcm);
        auto out = DecodeAll(bits, true); // each frame must decode as valid
        if (c.minSnr > 0) {
            EXPECT_GT(fixture::SegmentalSnr(HighPassed(pcm), out), c.minSnr);
        }
    }
}

TEST(IlbcCodec, NullArgumentsAreRefused) {
    Encoder enc(IlbcEncoderCreate());
    Decoder dec(IlbcDecoderCreate(false));
    int16_t pcm[kIlbcFrameSamples] = {};
    uint8_t frame[kIlbcFrameBytes] = {};
    EXPECT_FALSE(IlbcEncode(nullptr, pcm, frame));
    EXPECT_FALSE(IlbcEncode(enc.get(), nullptr, frame));
    EXPECT_FALSE(IlbcEncode(enc.get(), pcm, nullptr));
    EXPECT_FALSE(IlbcDecode(dec.get(), nullptr, pcm));
    EXPECT_FALSE(IlbcDecode(nullptr, frame, pcm));
    IlbcDecodeLost(nullptr, pcm);
    IlbcEncoderDestroy(nullptr);
    IlbcDecoderDestroy(nullptr);
}

} // namespace
