// G.729 encoder: codecLib encoding with partial frames, the pre-processing rule, silent
// input, pitch of pulse trains, and the round trip through our decoder at every rate.
#include "codecLib.h"
#include "g729.h"
#include "g729Decoder.h"
#include "g729Encoder.h"
#include "g729TestAudio.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

using namespace g729;

namespace {

// Frees the encoder state through the library when the pointer goes out of scope, early ASSERT
// returns included.
struct EncoderDeleter {
    void operator()(g729EncoderState* st) const { g729EncoderFree(st); }
};
using Encoder = std::unique_ptr<g729EncoderState, EncoderDeleter>;

struct Handle {
    codecLibHandle* h = nullptr;
    ~Handle()
    {
        if (h != nullptr)
            codecLibClose(h, 0);
    }
};

// A sine of amplitude 3000 at 0.05 radians per sample, so one period lasts about 126 samples.
std::vector<int16_t> tone(size_t n)
{
    std::vector<int16_t> s(n);
    for (size_t i = 0; i < n; i++)
        s[i] = static_cast<int16_t>(3000.0 * std::sin(0.05 * static_cast<double>(i)));
    return s;
}

}  // namespace

TEST(G729Encoder, CodecLibBuffersPartialFrames)
{
    Handle e;
    ASSERT_EQ(codecLibOpen(&e.h, 0, 0, 0, 0), 0);
    codecLibOptions opt;
    codecLibQuery(0, 0, nullptr, &opt, 0);
    auto pcm = tone(400);
    uint8_t out[64];

    // n counts samples here while buffered counts bytes: 79 samples are 158 bytes, one sample
    // short of the 160 a frame needs.
    int32_t n = 79;
    int32_t cap = 64;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data(), &n, out, &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(e.h->buffered, 158);
    n = 1;
    cap = 64;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data() + 79, &n, out, &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 10);
    EXPECT_EQ(e.h->buffered, 0);

    // 200 samples are two frames and 40 samples over. The 30 bytes of room would take three
    // frames, so the input sets the limit: 20 bytes come out and 80 bytes stay.
    n = 200;
    cap = 30;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data(), &n, out, &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 20);
    EXPECT_EQ(e.h->buffered, 80);
    // With the 40 samples held, 40 more complete a frame, but 9 bytes cannot take its 10. The new
    // samples are not stored, so a caller has to offer them again.
    n = 40;
    cap = 9;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data(), &n, out, &cap, &opt, 0), kCodecLibOutputTooSmall);
    EXPECT_EQ(cap, 9);
    EXPECT_EQ(e.h->buffered, 80) << "buffer unchanged";
}

TEST(G729Encoder, CodecLibKeepsWhatDoesNotFitTheOutput)
{
    Handle e;
    ASSERT_EQ(codecLibOpen(&e.h, 0, 0, 0, 0), 0);
    codecLibOptions opt;
    auto pcm = tone(9000);
    uint8_t out[16];
    // Room for 15 bytes holds one whole frame. The other 120 samples stay in the handle and the
    // result is still 0, whereas the decoder reports kCodecLibDecodeFull in the like case.
    int32_t n = 200;
    int32_t cap = 15;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data(), &n, out, &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 10);
    EXPECT_EQ(e.h->buffered, 240) << "120 samples kept";
    n = 8100;
    cap = 16;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data(), &n, out, &cap, &opt, 0), kCodecLibInputTooLarge);
    EXPECT_EQ(e.h->buffered, 240);
    // A negative count gets the same code as one that is too large.
    n = -5;
    EXPECT_EQ(codecLibEncode(e.h, pcm.data(), &n, out, &cap, &opt, 0), kCodecLibInputTooLarge);
}

TEST(G729Encoder, HandlesRefuseTheOtherDirection)
{
    Handle d;
    ASSERT_EQ(codecLibOpen(&d.h, 0, 1, 0, 0), 0);
    codecLibOptions opt;
    auto pcm = tone(160);
    uint8_t out[4000] = {};
    int32_t n = 160;
    int32_t cap = 4000;
    // The result is 0 although nothing is encoded, while decoding on an encoder handle below
    // returns 1. Here cap is what tells the caller that no output was made.
    EXPECT_EQ(codecLibEncode(d.h, pcm.data(), &n, out, &cap, &opt, 0), 0);
    EXPECT_EQ(cap, 0) << "the decoder's encode entry writes nothing";
    Handle e;
    ASSERT_EQ(codecLibOpen(&e.h, 0, 0, 0, 0), 0);
    std::vector<int16_t> samples(800);
    n = 30;
    cap = 800;
    EXPECT_EQ(codecLibDecode(e.h, out, &n, samples.data(), &cap, &opt, 0), 1);
    EXPECT_EQ(cap, 0);
    EXPECT_EQ(e.h->buffered, 0) << "refused input is consumed";
}

TEST(G729Encoder, PreProcessingStoresTinyOutputsAsZero)
{
    Encoder st(g729EncoderCreate());
    // Divided by the filter's first coefficient, so that the first output is 0.4.
    float x[2] = {0.4f / 0.92727435f, 0.0f};
    g729PreProcess(x, 1, st.get());
    // The tiny output is stored as zero, yet the filter memory y1 must keep the true 0.4.
    EXPECT_EQ(x[0], 0.0f);
    EXPECT_NEAR(st->pre.y1, 0.4f, 1e-6f);
    // The second input is 0, so its output comes from memory alone: about -0.800 + 0.762 = -0.038.
    // Had the zeroed value been fed back, it would be about -0.8.
    float expected = -1.8544941f * (0.4f / 0.92727435f) + 1.9059465f * 0.4f;
    g729PreProcess(x + 1, 1, st.get());
    EXPECT_NEAR(st->pre.y1, expected, 1e-5f);
}

TEST(G729Encoder, SilenceGivesEightKbitFrames)
{
    Encoder st(g729EncoderCreate());
    int16_t zero[80] = {};
    for (int f = 0; f < 5; f++) {
        int prm[20];
        uint8_t out[10];
        EXPECT_EQ(g729EncodeFrame(0, zero, prm, out, st.get(), 0), 10);
        EXPECT_EQ(prm[0], 2) << "type 3 is reported as speech (2)";
    }
    int prm[20];
    // Called directly, g729EncodeParams shows the type as the encoder makes it, 3 for kRate8k;
    // g729EncodeFrame above reports it as 2. Frame number 6 follows the five frames already coded.
    g729EncodeParams(prm, 6, 0, kRate8k, st.get());
    EXPECT_EQ(prm[0], 3);
    // prm[3] is the first subframe's delay index and prm[4] its parity bit, which has to fit even
    // for silence.
    EXPECT_EQ(prm[4], g729PitchParity(prm[3]));
}

TEST(G729Encoder, PitchOfPulseTrains)
{
    for (int period : {40, 57, 90, 120}) {
        Encoder st(g729EncoderCreate());
        // Decaying bursts repeated every period samples, so that every subframe has signal.
        std::vector<int16_t> pcm(80 * 30);
        for (size_t i = 0; i < pcm.size(); i++) {
            double n = static_cast<double>(i % static_cast<size_t>(period));
            // Over one period the burst decays to exp(-1.5), about 0.22 of its size, so some
            // signal is left when the next one starts.
            pcm[i] = static_cast<int16_t>(8000.0 * std::exp(-1.5 * n / period) * std::sin(0.7 * n));
        }
        std::vector<float> delays;
        for (int f = 0; f < 30; f++) {
            int prm[20];
            uint8_t out[10];
            g729EncodeFrame(0, &pcm[static_cast<size_t>(f) * 80], prm, out, st.get(), 0);
            int t0 = 0;
            int frac = 0;
            g729DecodeLag(prm[3], kPitchMin, kPitchMax, 0, &t0, &frac, kRate8k);
            // The first ten frames are left out while the encoder's history fills; 20 delays
            // remain. The fraction counts thirds of a sample.
            if (f >= 10)
                delays.push_back(static_cast<float>(t0) + static_cast<float>(frac) / 3.0f);
        }
        // Frames whose first subframe sees only a burst's tail may pick another delay; the
        // typical (median) delay is the period.
        std::sort(delays.begin(), delays.end());
        // The tolerance lets a third of a sample through but not a whole one: for period 57 it
        // accepts 56.67 to 57.33 and rejects 56 and 58.
        EXPECT_NEAR(delays[delays.size() / 2], static_cast<float>(period), 0.4f)
            << "period " << period;
    }
}

TEST(G729Encoder, RoundTripAtEveryRate)
{
    auto speech = g729test::speechFixture();
    ASSERT_GT(speech.size(), 8000u);
    testing::internal::CaptureStdout();
    struct Case {
        int rate;
        double minSnr;
    };
    // Measured 5.1 dB at 8 kbit/s, 4.1 dB at 6.4 kbit/s and 5.9 dB at 11.8 kbit/s.
    for (Case c : {Case{kRate8k, 4.5}, Case{kRate6k4, 3.5}, Case{kRate11k8, 5.5}}) {
        Encoder enc(g729EncoderCreate());
        g729DecoderState* dec = g729DecoderCreate();
        std::vector<int16_t> out;
        for (size_t f = 0; f + 80 <= speech.size(); f += 80) {
            // The new frame goes into the last kFrame places of the analysis window and is
            // filtered there in place, before g729EncodeParams reads it.
            float* in = enc->speech + kWindow - kFrame;
            for (int i = 0; i < 80; i++)
                in[i] = speech[f + static_cast<size_t>(i)];
            g729PreProcess(in, 80, enc.get());
            int prm[kEncParamsMax];
            // Frame numbers start at 1.
            g729EncodeParams(prm, static_cast<int>(f / 80) + 1, 0, c.rate, enc.get());
            // The frame type is the rate plus 2, which is how the decoder learns the rate.
            ASSERT_EQ(prm[0], c.rate + 2);
            int* dprm = dec->params;
            // The decoder's array has the bad-frame flag in front, so each encoder parameter moves
            // up by one: prm[3] and prm[4], the delay index and its parity, become dprm[4] and
            // dprm[5].
            dprm[0] = 0;
            for (int i = 0; i < kEncParamsMax - 1; i++)
                dprm[1 + i] = prm[i];
            // The receiver replaces the parity bit by the result of its check.
            if (c.rate == kRate8k)
                dprm[5] = g729CheckPitchParity(dprm[4], dprm[5]);
            if (c.rate == kRate11k8) {
                // dprm[2] is the LPC mode. In mode 0 two more parameters come before the delay
                // index, which is then dprm[5]; otherwise it is dprm[3]. The parity follows it.
                int* p = dprm + 3 + (dprm[2] == 0 ? 2 : 0);
                p[1] = g729CheckPitchParity(p[0], p[1] + ((p[0] >> 1) & 1));
            }
            float a[2 * kFilterStride];
            int t0, dom, order, vad;
            float* synth = dec->synth + kBwdPast;
            g729DecodeParams(dprm, dec->voicing, synth, a, &t0, &dom, &order, &vad, dec);
            int16_t pcm[80];
            g729FloatToPcm(synth, pcm, 80);
            out.insert(out.end(), pcm, pcm + 80);
        }
        g729DecoderFree(dec);
        // The decoded signal lags behind the input, so the comparison has to be given the delay.
        double snr = g729test::segmentalSnr(speech, out, g729test::kCodecDelay);
        // Goes to stderr because stdout is being captured.
        std::fprintf(stderr, "rate %d: segSNR %.2f dB (no post-filter)\n", c.rate, snr);
        // The limits lie 0.4 to 0.6 dB below the measured values, so small numeric differences
        // pass and a real loss of quality fails.
        EXPECT_GT(snr, c.minSnr) << "rate " << c.rate;
    }
    testing::internal::GetCapturedStdout();
}

TEST(G729Encoder, VoiceActivityMarksTheFixturesSilenceAndSpeech)
{
    // The fixture: 0.5 s of digital silence, speech, then 0.5 s of silence again.
    auto speech = g729test::speechFixture();
    ASSERT_GT(speech.size(), 8000u);
    Encoder st(g729EncoderCreate());
    g729DecoderState* dec = g729DecoderCreate();
    std::vector<int> types;
    testing::internal::CaptureStdout();
    for (size_t f = 0; f + 80 <= speech.size(); f += 80) {
        int prm[20];
        uint8_t out[16];
        int n = g729EncodeFrame(1, &speech[f], prm, out, st.get(), 1);
        // In this format a type byte precedes the payload, so n is 1, 3 or 11 for types 0, 1 and
        // 2.
        ASSERT_EQ(n, 1 + g729PayloadSize(out[0]));
        types.push_back(out[0]);
        float pcm[80];
        // Skips the type byte. For type 0 the size is 0, and the decoder still has to produce a
        // full frame.
        g729DecodeFrame(out + 1, pcm, n - 1, 0, dec);
        for (float v : pcm)
            ASSERT_TRUE(std::isfinite(v));
    }
    testing::internal::GetCapturedStdout();
    g729DecoderFree(dec);
    size_t frames = types.size();
    // Counts the frames of type 2, speech, from from up to but not including to.
    auto speechFrames = [&](size_t from, size_t to) {
        int n = 0;
        for (size_t i = from; i < to; i++)
            n += types[i] == 2 ? 1 : 0;
        return n;
    };
    EXPECT_EQ(types[0], 1) << "silence from the start: a SID frame first";
    // Half a second is 50 frames; the range 5 to 45 stays clear of the start and of the change to
    // speech.
    EXPECT_EQ(speechFrames(5, 45), 0) << "leading silence";
    // At least 80 percent must be speech, which leaves room for pauses within the talk.
    EXPECT_GE(speechFrames(60, frames - 60), static_cast<int>(frames - 120) * 8 / 10) << "speech";
    // Of the 50 silent frames at the end the first 15 are left to the hangover, and two stray
    // speech frames are allowed in the rest.
    EXPECT_LE(speechFrames(frames - 35, frames), 2) << "trailing silence after the hangover";
    int sid = 0;
    for (int t : types)
        sid += t == 1 ? 1 : 0;
    EXPECT_GE(sid, 2) << "silence starts with a SID frame";
}

TEST(G729Encoder, BackwardLpcOnStationarySignals)
{
    // A steady mix of tones favours the backward-adaptive LPC of the 11.8 kbit/s mode; the
    // 15-byte frames go through our decoder.
    Encoder st(g729EncoderCreate());
    g729DecoderState* dec = g729DecoderCreate();
    std::vector<int16_t> in(80 * 200);
    for (size_t i = 0; i < in.size(); i++) {
        double t = static_cast<double>(i);
        // The amplitudes add up to 12000, so the sum always fits 16 bits.
        in[i] = static_cast<int16_t>(6000 * std::sin(0.3 * t) + 4000 * std::sin(0.71 * t) +
                                     2000 * std::sin(1.9 * t));
    }
    std::vector<int16_t> out;
    int backward = 0;
    testing::internal::CaptureStdout();
    for (size_t f = 0; f + 80 <= in.size(); f += 80) {
        int prm[20];
        uint8_t frame[15];
        ASSERT_EQ(g729EncodeFrame(0, &in[f], prm, frame, st.get(), 2), 15);
        ASSERT_EQ(prm[0], 4);
        // prm[1] is 1 for a backward frame and 0 for a forward one, so the sum counts the backward
        // frames.
        backward += prm[1];
        float pcm[80];
        g729DecodeFrame(frame, pcm, 15, 0, dec);
        // Index 2 against 1 because of the bad-frame flag at the front of the decoder's array.
        EXPECT_EQ(dec->params[2], prm[1]) << "LPC mode survives the framing";
        int16_t s[80];
        g729FloatToPcm(pcm, s, 80);
        out.insert(out.end(), s, s + 80);
    }
    testing::internal::GetCapturedStdout();
    g729DecoderFree(dec);
    // More than half of the 200 frames must be backward, or the test would hardly exercise that
    // mode.
    EXPECT_GT(backward, 100);
    double snr = g729test::segmentalSnr(in, out, g729test::kCodecDelay);
    std::fprintf(stderr, "stationary 11.8 kbit/s: %d backward frames, segSNR %.2f dB\n", backward,
                 snr);
    EXPECT_GT(snr, 5.0);
}
