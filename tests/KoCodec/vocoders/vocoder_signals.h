// Synthetic test signals for the vocoders: a vowel-like pulse train through two resonances.
#pragma once
#include <cmath>
#include <cstdint>
#include <vector>

inline std::vector<int16_t> SyntheticVowel(int samples, int period, double amplitude = 8000) {
    std::vector<double> raw(samples);
    // Two-pole resonators near 700 Hz and 1200 Hz, excited once per period.
    const double r = 0.95, pi = 3.14159265358979;
    double a1 = 2 * r * std::cos(2 * pi * 700 / 8000), a2 = -r * r;
    double b1 = 2 * r * std::cos(2 * pi * 1200 / 8000);
    double y1 = 0, y2 = 0, z1 = 0, z2 = 0;
    for (int n = 0; n < samples; ++n) {
        double x = (n % period == 0) ? 1.0 : 0.0;
        double y = x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        double z = y + b1 * z1 + a2 * z2;
        z2 = z1;
        z1 = z;
        raw[n] = z;
    }
    double peak = 1e-9;
    for (double z : raw)
        peak = std::fmax(peak, std::fabs(z));
    std::vector<int16_t> out(samples);
    for (int n = 0; n < samples; ++n)
        out[n] = static_cast<int16_t>(std::lround(raw[n] / peak * amplitude));
    return out;
}

// Autocorrelation pitch estimate [samples] over lags 20..160 of a block.
inline int EstimatePitch(const int16_t* x, int n) {
    int best = 0;
    double bestValue = 0;
    for (int lag = 20; lag <= 160 && lag < n; ++lag) {
        double acc = 0;
        for (int i = lag; i < n; ++i)
            acc += static_cast<double>(x[i]) * x[i - lag];
        if (acc > bestValue) {
            bestValue = acc;
            best = lag;
        }
    }
    return best;
}
