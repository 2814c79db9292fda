// LPC-10e coder end to end: state lifecycle, the decoder's edge cases, the noise generator,
// output rounding, and round trips of synthetic vowels and speech.
#include "../SpeechFixture.h"
#include "../vocoders/vocoder_signals.h"
#include "hvdiLpc10.h"
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

using namespace hvdi_lpc10;

namespace {
// Takes synthetic and recorded signals through the LPC-10e encoder and decoder in frames of 180
// samples and 7 bytes, and checks the states, the frame bits and the decoded sound. Coder owns one
// state of each kind: it initialises both, releases them with std::free and cannot be copied,
// which would free them twice. Both states carry history, so frames have to be passed in order,
// and a test that needs a fresh start makes a new Coder or resets the decoder.
struct Coder {
    Lpc10EncoderState* enc = Lpc10NewEncoder();
    Lpc10DecoderState* dec = Lpc10NewDecoder();
    Coder() {
        EXPECT_EQ(Lpc10InitEncoder(enc), 0);
        EXPECT_EQ(Lpc10InitDecoder(dec), 0);
    }
    ~Coder() {
        std::free(enc);
        std::free(dec);
    }
    Coder(const Coder&) = delete;
    Coder& operator=(const Coder&) = delete;
};

bool Finite(const float* x, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (!std::isfinite(x[i])) return false;
    }
    return true;
}

// Looks at the state as well as the output, because OutputSample turns NaN into 0: a spoiled state
// could otherwise pass as silence.
bool DecoderFinite(const Lpc10DecoderState* d) {
    return Finite(d->buffer, 360) && Finite(d->exc, 166) && Finite(d->exc2, 166) &&
           Finite(d->rco, 10) && Finite(d->deemp, 5) && std::isfinite(d->rmso) &&
           std::isfinite(d->epochRms);
}

// Sums in double, since the squares of a loud frame exceed 32 bits. n must be above 0.
double Rms(const int16_t* x, int n) {
    double e = 0;
    for (int i = 0; i < n; ++i)
        e += static_cast<double>(x[i]) * x[i];
    return std::sqrt(e / n);
}

Codes Unpacked(const uint8_t* frame) {
    Codes c;
    UnpackFrame(frame, &c);
    return c;
}
} // namespace

TEST(Lpc10Coder, InitialStates) {
    Coder c;
    EXPECT_EQ(c.enc->vwin[2][0], 307);
    EXPECT_EQ(c.enc->vwin[2][1], 462);
    EXPECT_EQ(c.enc->awin[2][0], 307);
    EXPECT_EQ(c.enc->l2ptr1, 1);
    EXPECT_EQ(c.enc->l2ptr2, 9);
    EXPECT_EQ(c.enc->onsetDen, 1.0f);
    EXPECT_EQ(c.enc->dither, 20.0f);
    EXPECT_EQ(c.enc->snr, 1024.0f);
    EXPECT_EQ(c.enc->lbve, 3000);
    EXPECT_EQ(c.enc->fbue, 187);
    EXPECT_EQ(c.enc->slbue, 93);
    EXPECT_EQ(c.enc->sync, 0);
    EXPECT_EQ(c.dec->previousPitch, 60);
    EXPECT_EQ(c.dec->bufferLength, 180);
    EXPECT_EQ(c.dec->rmso, 1.0f);
    EXPECT_EQ(c.dec->first, 1);
    EXPECT_EQ(c.dec->noise.j, 2);
    EXPECT_EQ(c.dec->noise.k, 5);
    EXPECT_EQ(c.dec->noise.y[0], kRandomY[0]);
    EXPECT_EQ(c.dec->noise.y[4], kRandomY[4]);
}

TEST(Lpc10Coder, NoiseGeneratorFollowsItsRing) {
    // y[k] += y[j]; both positions step down, 1 wrapping to 5.
    Lpc10Noise noise;
    // Sums wrap to 16 bits. The sixth draw adds the first (8472) and the fourth (25681): 34153
    // becomes -31383.
    const int16_t expected[12] = {8472,   -31377, -26172, 25681, 18203,  -31383,
                                  -13174, 7981,   12507,  26184, -18876, 13010};
    for (int16_t e : expected)
        EXPECT_EQ(NoiseDraw(&noise), e);
}

TEST(Lpc10Coder, FirstFrameOfANewOrResetDecoderIsSilent) {
    Coder c;
    // Eight frames are encoded and just the last is used, so the encoder has moved past its start
    // and the frame carries real sound.
    auto vowel = SyntheticVowel(180 * 8, 60, 16000);
    std::vector<uint8_t> frames(7 * 8);
    for (int f = 0; f < 8; ++f)
        Lpc10EncodeFrame(&vowel[f * 180], &frames[f * 7], c.enc);
    int16_t out[180];
    ASSERT_EQ(Lpc10DecodeFrame(&frames[7 * 7], out, c.dec), 180);
    for (int16_t s : out)
        ASSERT_EQ(s, 0);
    // The same frame again is now audible, which shows that the silence came from the new decoder
    // and not from the frame.
    ASSERT_EQ(Lpc10DecodeFrame(&frames[7 * 7], out, c.dec), 180);
    EXPECT_GT(Rms(out, 180), 100);

    // A reset empties the synthesis buffer but leaves the noise generator running.
    const Lpc10Noise noise = c.dec->noise;
    EXPECT_EQ(Lpc10InitDecoder(c.dec), 0);
    EXPECT_EQ(std::memcmp(&c.dec->noise, &noise, sizeof noise), 0);
    EXPECT_EQ(c.dec->first, 1);
    Lpc10DecodeFrame(&frames[7 * 7], out, c.dec);
    for (int16_t s : out)
        ASSERT_EQ(s, 0);
}

TEST(Lpc10Coder, ZeroFrameDecodesUnvoicedNearSilence) {
    Coder c;
    const uint8_t zero[7] = {};
    Codes codes = Unpacked(zero);
    // 77 differs from the initial 60, so finding it in p.pitch shows that an unvoiced frame keeps
    // the previous pitch.
    int previous = 77;
    Params p;
    Dequantise(codes, &previous, &p);
    EXPECT_EQ(p.voice[0], 0);
    EXPECT_EQ(p.voice[1], 0);
    EXPECT_EQ(p.pitch, 77);
    EXPECT_EQ(p.rms, 1.0f);

    int16_t out[180];
    double loudest = 0;
    for (int f = 0; f < 20; ++f) {
        Lpc10DecodeFrame(zero, out, c.dec);
        loudest = std::max(loudest, Rms(out, 180));
    }
    // The limit is four times the nominal level, which leaves room for the variation of the noise.
    EXPECT_LT(loudest, 32.0); // RMS 1 is 8 in 16-bit units
}

TEST(Lpc10Coder, EncodersAgreeAndTheSyncBitAlternates) {
    Coder a, b;
    auto speech = fixture::Speech();
    ASSERT_GE(speech.size(), 180u * 40);
    for (int f = 0; f < 40; ++f) {
        // Separate encoders given the same speech must produce identical frames, so nothing but
        // the input and the encoder's own history may affect the result.
        uint8_t fa[7], fb[7];
        ASSERT_EQ(Lpc10EncodeFrame(&speech[f * 180], fa, a.enc), 7);
        ASSERT_EQ(Lpc10EncodeFrame(&speech[f * 180], fb, b.enc), 7);
        EXPECT_EQ(std::memcmp(fa, fb, 7), 0) << f;
        // The sync bit is bit 5 of the last byte; it is 0 in the first frame and flips with each
        // one after.
        EXPECT_EQ((fa[6] >> 5) & 1, f % 2) << f;
        EXPECT_EQ(fa[6] & 0xC0, 0) << f;
    }
}

TEST(Lpc10Coder, FullScaleInputStaysInsideEveryCode) {
    Coder c;
    std::vector<int16_t> square(180 * 30);
    // The square wave changes sign every 37 samples, a period of 74. The noise that follows runs
    // on the same encoder without a reset.
    for (size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 37) % 2 ? 32767 : -32768;
    std::mt19937 rng(7);
    std::vector<int16_t> noise(180 * 30);
    for (int16_t& s : noise)
        s = static_cast<int16_t>(rng() & 1 ? 32767 : -32768);
    int topRms = 0;
    for (const auto* signal : {&square, &noise}) {
        for (int f = 0; f < 30; ++f) {
            uint8_t frame[7];
            Lpc10EncodeFrame(&(*signal)[f * 180], frame, c.enc);
            const Codes codes = Unpacked(frame);
            topRms = std::max(topRms, codes.rms);
            // Five bits could hold -16, but the first two coefficients are coded as a magnitude of
            // at most 15 and then negated, so -15 is the lowest an encoder sends.
            EXPECT_GE(codes.rc[0], -15);
            EXPECT_GE(codes.rc[1], -15);
            EXPECT_EQ(frame[6] & 0xC0, 0);
        }
    }
    EXPECT_EQ(topRms, 31);
    EXPECT_TRUE(Finite(c.enc->inbuf, 540) && Finite(c.enc->ivbuf, 312) && Finite(c.enc->cost, 60));
}

TEST(Lpc10Coder, OutputRoundingAndLimits) {
    struct Row {
        float scaled; // sample x 32768
        int16_t out;
    };
    // Halves round to the even neighbour: 0.5 gives 0, 1.5 gives 2 and -2.5 gives -2. Values
    // beyond 16 bits are held at the nearer limit.
    const Row rows[] = {{0.5f, 0},         {1.5f, 2},         {-2.5f, -2},
                        {1000.49f, 1000},  {32767.6f, 32767}, {-32768.4f, -32768},
                        {40000.0f, 32767}, {-1.0e9f, -32768}};
    for (const Row& r : rows)
        EXPECT_EQ(OutputSample(r.scaled / 32768.0f), r.out) << r.scaled;
    EXPECT_EQ(OutputSample(std::nanf("")), 0);
}

TEST(Lpc10Coder, VowelsKeepTheirPitch) {
    for (int period : {25, 40, 57, 80, 100, 140}) {
        Coder c;
        const int frames = 30;
        auto vowel = SyntheticVowel(180 * frames, period, 12000);
        std::vector<int16_t> out(vowel.size());
        for (int f = 0; f < frames; ++f) {
            uint8_t frame[7];
            Lpc10EncodeFrame(&vowel[f * 180], frame, c.enc);
            Lpc10DecodeFrame(frame, &out[f * 180], c.dec);
            // The first six frames are left out while the encoder settles.
            if (f >= 6) {
                // Steady vowel: both halves voiced, the lag within one quantiser step.
                const Codes codes = Unpacked(frame);
                // Codes 0 to 2 mean that at least one half is unvoiced and carry no lag, so they
                // must be ruled out before the table lookup.
                ASSERT_GE(codes.pitch, 3) << period << " frame " << f;
                const int lag = kDetau[codes.pitch];
                EXPECT_NEAR(lag, period, period >= 80 ? 4 : 2) << period << " frame " << f;
            }
        }
        ASSERT_TRUE(DecoderFinite(c.dec));
        // Measures the sound itself, not the code, on twelve frames from frame 12 on, clear of the
        // start. The tolerance is 2 samples for short periods and 7 for 140.
        const int decoded = EstimatePitch(&out[180 * 12], 180 * 12);
        EXPECT_NEAR(decoded, period, std::max(2, period / 20)) << period;
        EXPECT_GT(Rms(&out[180 * 12], 180 * 12), 300) << period;
    }
}

TEST(Lpc10Coder, SpeechRoundTripFollowsTheLevel) {
    Coder c;
    auto speech = fixture::Speech();
    const int frames = static_cast<int>(speech.size() / 180);
    ASSERT_GT(frames, 60);
    std::vector<int16_t> out(frames * 180);
    for (int f = 0; f < frames; ++f) {
        uint8_t frame[7];
        Lpc10EncodeFrame(&speech[f * 180], frame, c.enc);
        Lpc10DecodeFrame(frame, &out[f * 180], c.dec);
    }
    ASSERT_TRUE(DecoderFinite(c.dec));
    // Frame levels of the input and of the output move together. The output lags by the
    // analysis look-ahead, the synthesis buffer and the interpolation: about 855 samples.
    const int delay = 855;
    std::vector<double> in, got;
    // 855 samples are 4.75 frames, so the last five input frames have no complete counterpart and
    // are left out: 61 frames give 56 pairs.
    for (int f = 0; (f + 1) * 180 + delay <= frames * 180; ++f) {
        // The logarithm keeps loud frames from dominating, and the added 1 avoids the logarithm of
        // 0 in silence.
        in.push_back(std::log(1 + Rms(&speech[f * 180], 180)));
        got.push_back(std::log(1 + Rms(&out[f * 180 + delay], 180)));
    }
    double mi = 0, mg = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        mi += in[i];
        mg += got[i];
    }
    mi /= in.size();
    mg /= got.size();
    double sxy = 0, sxx = 0, syy = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        sxy += (in[i] - mi) * (got[i] - mg);
        sxx += (in[i] - mi) * (in[i] - mi);
        syy += (got[i] - mg) * (got[i] - mg);
    }
    // This is the correlation coefficient of the two level curves; a constant offset between them,
    // such as an overall gain, does not lower it.
    EXPECT_GT(sxy / std::sqrt(sxx * syy), 0.85);
}

TEST(Lpc10Coder, AnyBytesDecodeBounded) {
    Coder c;
    // A fixed seed makes a failing frame number repeatable.
    std::mt19937 rng(11);
    int16_t out[180];
    for (int n = 0; n < 2000; ++n) {
        uint8_t frame[7];
        for (uint8_t& b : frame)
            b = static_cast<uint8_t>(rng());
        // Resets at frames 0, 97, 194 and so on put the first-frame path in the middle of a
        // running stream.
        if (n % 97 == 0) Lpc10InitDecoder(c.dec);
        ASSERT_EQ(Lpc10DecodeFrame(frame, out, c.dec), 180);
        ASSERT_TRUE(DecoderFinite(c.dec)) << n;
        ASSERT_LE(c.dec->bufferLength, 360);
    }
}
