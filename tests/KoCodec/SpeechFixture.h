// Test helpers: the 8 kHz speech fixture (tests/data/speech_en_us_8k.wav) and segmental SNR.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fixture {

inline uint32_t Le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The samples of a mono 16-bit 8000 Hz PCM WAVE file; empty when the file is not one.
inline std::vector<int16_t> ReadWav(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 ||
        std::memcmp(b.data() + 8, "WAVE", 4) != 0) {
        return pcm;
    }
    bool formatOk = false;
    size_t pos = 12;
    while (pos + 8 <= b.size()) {
        uint32_t size = Le32(&b[pos + 4]);
        size_t body = pos + 8;
        if (size > b.size() - body) break;
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16) {
            formatOk = Le16(&b[body]) == 1 && Le16(&b[body + 2]) == 1 &&
                       Le32(&b[body + 4]) == 8000 && Le16(&b[body + 14]) == 16;
        } else if (std::memcmp(&b[pos], "data", 4) == 0 && formatOk) {
            for (size_t i = 0; i + 1 < size; i += 2) {
                pcm.push_back(static_cast<int16_t>(Le16(&b[body + i])));
            }
            return pcm;
        }
        pos = body + size + (size & 1);
    }
    return pcm;
}

inline std::vector<int16_t> Speech() {
    return ReadWav(std::string(SOFTDIAL_TEST_DATA) + "/speech_en_us_8k.wav");
}

// Segmental SNR in dB of `coded` against `ref` over 160-sample segments, each clamped to
// -10..35 dB; segments whose reference is near silence are left out.
inline double SegmentalSnr(const std::vector<int16_t>& ref, const std::vector<int16_t>& coded) {
    double total = 0;
    int segments = 0;
    size_t n = ref.size() < coded.size() ? ref.size() : coded.size();
    for (size_t start = 0; start + 160 <= n; start += 160) {
        double signal = 0;
        double noise = 0;
        for (size_t i = start; i < start + 160; ++i) {
            double s = ref[i];
            double e = s - coded[i];
            signal += s * s;
            noise += e * e;
        }
        if (signal < 160.0 * 100 * 100) continue; // below about -50 dBFS
        double snr = noise == 0 ? 35 : 10 * std::log10(signal / noise);
        total += snr < -10 ? -10 : (snr > 35 ? 35 : snr);
        ++segments;
    }
    return segments == 0 ? 0 : total / segments;
}

} // namespace fixture
