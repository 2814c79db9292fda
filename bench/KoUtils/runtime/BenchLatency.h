// Percentiles of latency samples for the runtime benchmarks.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>

// The sample at quantile q (0..1) of samples [ns], sorted in place; 0 when empty.
inline double PercentileUs(std::vector<uint64_t>& samples, double q) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    size_t index = static_cast<size_t>(q * static_cast<double>(samples.size() - 1) + 0.5);
    return static_cast<double>(samples[std::min(index, samples.size() - 1)]) / 1000.0;
}
