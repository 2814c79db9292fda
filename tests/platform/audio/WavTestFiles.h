// WAV files for sound tests: a temporary folder, a writer of any PCM layout, and a reader
// that checks the header it finds.
#pragma once
#include "PlatformWav.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// A fresh folder under /tmp, removed with its files at the end of the scope.
class TempFolder {
public:
    TempFolder() {
        char templ[] = "/tmp/softdial-audio-XXXXXX";
        if (mkdtemp(templ) != nullptr) m_path = templ;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void PutLe(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i)));
}

// A PCM WAV file with the given layout; samples are written as they are (interleaved).
inline void WriteWavFile(const std::string& path, uint32_t rate, uint16_t channels, uint16_t bits,
                         const std::vector<int16_t>& samples) {
    std::string data;
    for (int16_t s : samples)
        PutLe(data, static_cast<uint16_t>(s), bits / 8);
    std::string file = "RIFF";
    PutLe(file, static_cast<uint32_t>(36 + data.size()), 4);
    file += "WAVEfmt ";
    PutLe(file, 16, 4);
    PutLe(file, 1, 2);
    PutLe(file, channels, 2);
    PutLe(file, rate, 4);
    PutLe(file, rate * channels * bits / 8, 4);
    PutLe(file, channels * bits / 8, 2);
    PutLe(file, bits, 2);
    file += "data";
    PutLe(file, static_cast<uint32_t>(data.size()), 4);
    file += data;
    std::ofstream(path, std::ios::binary) << file;
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The samples of a mono 16-bit file as its header describes them; empty (and a test
// failure) when the header does not read.
inline std::vector<int16_t> ReadWavSamples(const std::string& path, uint32_t* rate = nullptr) {
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    platform::WavInfo info;
    if (!platform::ParseWavHeader(bytes.data(), bytes.size(), bytes.size(), &info)) {
        ADD_FAILURE() << path << " has no valid WAV header";
        return {};
    }
    EXPECT_EQ(info.wChannels, 1);
    EXPECT_EQ(info.wBits, 16);
    if (rate != nullptr) *rate = info.dwRate;
    std::vector<int16_t> samples(info.qwDataBytes / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        const size_t at = info.qwDataOffset + 2 * i;
        samples[i] = static_cast<int16_t>(bytes[at] | (bytes[at + 1] << 8));
    }
    return samples;
}
