// What the tests hear: the Goertzel power of one frequency in a block of samples, and runs
// of 20 ms frames told apart as tone or background.
#pragma once
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Power at f [Hz] of count samples at 8000 Hz, normalised so that a full-scale sine gives
// about 0.25 and a sine of amplitude a gives a² / 4 (independent of count).
inline double Goertzel(const int16_t* samples, size_t count, double f) {
    const double w = 2.0 * M_PI * f / 8000.0;
    const double c = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < count; ++i) {
        const double s0 = samples[i] / 32768.0 + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return power / (static_cast<double>(count) * count);
}

inline double Goertzel(const std::vector<int16_t>& samples, double f) {
    return Goertzel(samples.data(), samples.size(), f);
}

// The largest magnitude of a frame.
inline int Peak(const int16_t* frame, size_t count = 160) {
    int peak = 0;
    for (size_t i = 0; i < count; ++i)
        peak = std::max(peak, std::abs(static_cast<int>(frame[i])));
    return peak;
}

// Each 160-sample frame as on (a tone, peak above 100) or off (comfort noise, silence),
// squeezed into runs: {on?, frames}.
inline std::vector<std::pair<bool, int>> Runs(const std::vector<int16_t>& samples) {
    std::vector<std::pair<bool, int>> runs;
    for (size_t at = 0; at + 160 <= samples.size(); at += 160) {
        const bool on = Peak(&samples[at]) > 100;
        if (runs.empty() || runs.back().first != on)
            runs.emplace_back(on, 1);
        else
            ++runs.back().second;
    }
    return runs;
}

inline std::string RunsText(const std::vector<std::pair<bool, int>>& runs) {
    std::string text;
    for (const auto& [on, frames] : runs)
        text.append(text.empty() ? "" : " ").append(on ? "T" : "-").append(std::to_string(frames));
    return text;
}
