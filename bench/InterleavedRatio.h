// Our coder against a reference coder in one loop: blocks of calls of each, alternating (and
// swapping which goes first every round), so that a change of machine load lands on both
// sides instead of on whichever ran second. The median of the rounds' ratios is reported.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace benchratio {

// Runs `call` `calls` times; the time it took [ns].
template <typename Call> double TimeBlock(Call& call, int calls) {
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        call();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start)
        .count();
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// One round per benchmark iteration: `calls` calls of ours and of the reference, each call
// one unit of work (say, one frame encoded and decoded). Counters: "ratio", the median of
// ours / reference (below 1: ours is faster), and the medians of one call of each,
// "ours_ns" and "reference_ns".
template <typename Ours, typename Reference>
void Interleave(benchmark::State& state, Ours& ours, Reference& reference, int calls) {
    std::vector<double> ratios, oursNs, referenceNs;
    bool oursFirst = true;
    for (auto _ : state) {
        double a = 0.0;
        double b = 0.0;
        if (oursFirst) {
            a = TimeBlock(ours, calls);
            b = TimeBlock(reference, calls);
        } else {
            b = TimeBlock(reference, calls);
            a = TimeBlock(ours, calls);
        }
        oursFirst = !oursFirst;
        if (b > 0.0) ratios.push_back(a / b);
        oursNs.push_back(a / calls);
        referenceNs.push_back(b / calls);
    }
    state.counters["ratio"] = Median(ratios);
    state.counters["ours_ns"] = Median(oursNs);
    state.counters["reference_ns"] = Median(referenceNs);
}

} // namespace benchratio
