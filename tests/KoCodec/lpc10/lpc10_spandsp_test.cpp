// LPC-10e against spandsp's LPC-10 (test only): the parameters of the same input (voicing,
// pitch, energy) and the speech decoded from the same frames. spandsp sends the same 54
// channel bits, most significant bit of each byte first, and truncates where this coder
// rounds, so the two agree within the tolerances below rather than bit for bit.
#include "../SpeechFixture.h"
#include "../vocoders/vocoder_signals.h"
#include "hvdiLpc10.h"
#include "hvdiLpc10Stages.h"
#include "hvdiLpc10Tables.inc"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

using namespace hvdi_lpc10;

namespace {
// spandsp frame -> this coder's frame: the same bits, the other way round in each byte.
void FromSpandsp(const uint8_t* in, uint8_t* out) {
    for (int b = 0; b < 7; ++b)
        out[b] = 0;
    for (int n = 0; n < 54; ++n)
        out[n / 8] |= static_cast<uint8_t>(((in[n / 8] >> (7 - n % 8)) & 1) << (n % 8));
}
void ToSpandsp(const uint8_t* in, uint8_t* out) {
    for (int b = 0; b < 7; ++b)
        out[b] = 0;
    for (int n = 0; n < 54; ++n)
        out[n / 8] |= static_cast<uint8_t>(((in[n / 8] >> (n % 8)) & 1) << (7 - n % 8));
}

struct Agreement {
    int frames = 0;
    int voicing = 0;    // both half-frame decisions equal
    int bothVoiced = 0; // frames voiced in both coders
    int pitch = 0;      // ... with the same lag
    int pitchNear = 0;  // ... with lags within 5 %
    int rmsExact = 0;   // equal energy codes
    int rmsNear = 0;    // energy codes within 1
    int rmsWorst = 0;   // largest energy code difference
};

// Encodes pcm with both coders and compares the frames' parameters.
Agreement CompareAnalysis(const std::vector<int16_t>& pcm) {
    Agreement a;
    Lpc10EncoderState* ours = Lpc10NewEncoder();
    Lpc10InitEncoder(ours);
    lpc10_encode_state_t* theirs = lpc10_encode_init(nullptr, 0);
    for (size_t at = 0; at + 180 <= pcm.size(); at += 180) {
        uint8_t mine[7], raw[7], other[7];
        Lpc10EncodeFrame(&pcm[at], mine, ours);
        lpc10_encode(theirs, raw, &pcm[at], 180);
        FromSpandsp(raw, other);
        Codes cm, co;
        UnpackFrame(mine, &cm);
        UnpackFrame(other, &co);
        int pm = 60, po = 60;
        Params vm, vo;
        Dequantise(cm, &pm, &vm);
        Dequantise(co, &po, &vo);
        ++a.frames;
        if (vm.voice[0] == vo.voice[0] && vm.voice[1] == vo.voice[1]) ++a.voicing;
        if (vm.voice[0] + vm.voice[1] == 2 && vo.voice[0] + vo.voice[1] == 2) {
            ++a.bothVoiced;
            if (vm.pitch == vo.pitch) ++a.pitch;
            if (std::abs(vm.pitch - vo.pitch) * 20 <= vo.pitch) ++a.pitchNear;
        }
        const int dr = std::abs(cm.rms - co.rms);
        if (dr == 0) ++a.rmsExact;
        if (dr <= 1) ++a.rmsNear;
        a.rmsWorst = std::max(a.rmsWorst, dr);
    }
    lpc10_encode_free(theirs);
    std::free(ours);
    return a;
}

double Percent(int part, int whole) {
    return whole == 0 ? 100.0 : 100.0 * part / whole;
}

std::vector<int16_t> Fixture(const char* name) {
    return fixture::ReadWav(std::string(SOFTDIAL_TEST_DATA) + "/" + name);
}
} // namespace

TEST(Lpc10Spandsp, AnalysisOfSpeechAgrees) {
    for (const char* name : {"speech_en_us_8k.wav", "speech_en_8k.wav"}) {
        const auto pcm = Fixture(name);
        ASSERT_GT(pcm.size(), 180u * 100) << name;
        const Agreement a = CompareAnalysis(pcm);
        std::printf("%s: %d frames, voicing %.1f%%, pitch %.1f%% (within 5%% %.1f%%) of %d voiced, "
                    "energy code equal %.1f%% within 1 %.1f%% worst %d\n",
                    name, a.frames, Percent(a.voicing, a.frames), Percent(a.pitch, a.bothVoiced),
                    Percent(a.pitchNear, a.bothVoiced), a.bothVoiced, Percent(a.rmsExact, a.frames),
                    Percent(a.rmsNear, a.frames), a.rmsWorst);
        // Measured: voicing and pitch agree on every frame, energy codes differ by at most 1
        // (spandsp truncates the RMS, this coder rounds it) on 3-4 % of frames.
        EXPECT_GE(Percent(a.voicing, a.frames), 95.0) << name;
        EXPECT_GE(Percent(a.pitch, a.bothVoiced), 95.0) << name;
        EXPECT_GE(Percent(a.rmsExact, a.frames), 90.0) << name;
        EXPECT_GE(Percent(a.rmsNear, a.frames), 98.0) << name;
        EXPECT_LE(a.rmsWorst, 2) << name;
    }
}

TEST(Lpc10Spandsp, AnalysisOfVowelsAgrees) {
    for (int period : {25, 40, 57, 80, 120, 150}) {
        const Agreement a = CompareAnalysis(SyntheticVowel(180 * 40, period, 12000));
        std::printf("vowel %d: voicing %.1f%%, pitch %.1f%% of %d, energy equal %.1f%% worst %d\n",
                    period, Percent(a.voicing, a.frames), Percent(a.pitch, a.bothVoiced),
                    a.bothVoiced, Percent(a.rmsExact, a.frames), a.rmsWorst);
        EXPECT_GE(Percent(a.voicing, a.frames), 95.0) << period;
        EXPECT_GE(Percent(a.pitch, a.bothVoiced), 95.0) << period;
        EXPECT_GT(a.bothVoiced, a.frames / 2) << period;
        EXPECT_LE(a.rmsWorst, 1) << period;
    }
}

TEST(Lpc10Spandsp, SynthesisOfTheSameFramesAgrees) {
    for (const char* name : {"speech_en_us_8k.wav", "speech_en_8k.wav"}) {
        const auto pcm = Fixture(name);
        Lpc10EncoderState* enc = Lpc10NewEncoder();
        Lpc10InitEncoder(enc);
        Lpc10DecoderState* ours = Lpc10NewDecoder();
        Lpc10InitDecoder(ours);
        lpc10_decode_state_t* theirs = lpc10_decode_init(nullptr, 0);
        // Per active frame: the SNR of our samples against spandsp's.
        std::vector<double> snrs;
        for (size_t at = 0; at + 180 <= pcm.size(); at += 180) {
            uint8_t frame[7], other[7];
            Lpc10EncodeFrame(&pcm[at], frame, enc);
            ToSpandsp(frame, other);
            int16_t a[180], b[180];
            Lpc10DecodeFrame(frame, a, ours);
            lpc10_decode(theirs, b, other, 7);
            double signal = 0, error = 0;
            for (int i = 0; i < 180; ++i) {
                signal += static_cast<double>(b[i]) * b[i];
                error += static_cast<double>(a[i] - b[i]) * (a[i] - b[i]);
            }
            if (signal > 180.0 * 100 * 100)
                snrs.push_back(10 * std::log10(signal / std::max(error, 1.0)));
        }
        ASSERT_FALSE(snrs.empty()) << name;
        std::sort(snrs.begin(), snrs.end());
        int above30 = 0;
        for (double v : snrs)
            above30 += v >= 30 ? 1 : 0;
        std::printf(
            "%s: %zu active frames, median SNR %.1f dB, %.1f%% above 30 dB, lowest %.1f dB\n", name,
            snrs.size(), snrs[snrs.size() / 2], Percent(above30, static_cast<int>(snrs.size())),
            snrs.front());
        // Measured: a median near 66 dB; 97-100 % of frames above 30 dB. The rest follow a
        // voicing offset whose transition epoch this coder rounds and spandsp truncates,
        // and the noise, which spandsp scales without truncating.
        EXPECT_GE(snrs[snrs.size() / 2], 50.0) << name;
        EXPECT_GE(Percent(above30, static_cast<int>(snrs.size())), 90.0) << name;
        lpc10_decode_free(theirs);
        std::free(ours);
        std::free(enc);
    }
}
