// Test helpers for the G.729 suites: the speech fixture (16-bit mono WAV), segmental SNR and
// a small repeatable generator of test signals.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace g729test {

// A linear congruential generator: the same numbers on every run and machine.
struct Rng {
    uint32_t state = 1;
    float next()  // in [-1, 1)
    {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    }
    void fill(float* x, int n, float scale)
    {
        for (int i = 0; i < n; i++)
            x[i] = scale * next();
    }
};

// Samples of a 16-bit PCM mono WAV file; empty when the file is not one.
inline std::vector<int16_t> readWav(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | b[at + 3] << 24);
    };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(&b[8], "WAVE", 4) != 0)
        return {};
    size_t at = 12;
    while (at + 8 <= b.size()) {
        uint32_t len = u32(at + 4);
        if (std::memcmp(&b[at], "data", 4) == 0) {
            size_t n = std::min<size_t>(len, b.size() - at - 8) / 2;
            std::vector<int16_t> s(n);
            for (size_t i = 0; i < n; i++)
                s[i] = static_cast<int16_t>(b[at + 8 + 2 * i] | b[at + 9 + 2 * i] << 8);
            return s;
        }
        at += 8 + len + (len & 1);
    }
    return {};
}

inline std::vector<int16_t> speechFixture()
{
    return readWav(std::string(SOFTDIAL_TEST_DATA) + "/speech_en_8k.wav");
}

// The encoder's look-ahead: decoded speech lags the encoder's input by 40 samples.
constexpr size_t kCodecDelay = 40;

// Mean over 80-sample frames of 10 log10(ref energy / error energy), each frame's value held
// in [-10, 35] dB; frames whose reference is near silence are left out. test[i + delay] is
// compared with ref[i].
inline double segmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& test,
                           size_t delay = 0)
{
    double sum = 0.0;
    int frames = 0;
    for (size_t f = 0; f + 80 <= ref.size() && f + 80 + delay <= test.size(); f += 80) {
        double e = 0.0;
        double d = 0.0;
        for (size_t i = f; i < f + 80; i++) {
            double r = ref[i];
            double t = test[i + delay];
            e += r * r;
            d += (r - t) * (r - t);
        }
        if (e < 80.0 * 100.0 * 100.0)
            continue;  // below about -50 dBFS
        double snr = 10.0 * std::log10(e / (d + 1e-9));
        sum += std::fmin(35.0, std::fmax(-10.0, snr));
        frames++;
    }
    return frames > 0 ? sum / frames : 0.0;
}

}  // namespace g729test
