// Encode + decode of one 20 ms frame (160 samples), ours beside the reference coder in one
// run; after the table the ratios ours / reference are printed (below 1: ours is faster).
#include "KoAlloc.h"
#include "KoCodec.h"
#include "KoGsm.h"

#include <gsm.h>
#include <spandsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {
// 20 ms of a voiced, speech-like signal: a few harmonics with a slow vibrato.
std::vector<int16_t> Frame(int index) {
    std::vector<int16_t> pcm(160);
    for (int k = 0; k < 160; ++k) {
        double t = (index * 160 + k) / 8000.0;
        double f0 = 140 + 20 * std::sin(2 * M_PI * 3 * t);
        double v = 0;
        for (int h = 1; h <= 6; ++h)
            v += std::sin(2 * M_PI * f0 * h * t) / h;
        pcm[static_cast<size_t>(k)] = static_cast<int16_t>(6000 * v);
    }
    return pcm;
}

constexpr int kFrames = 50;
const std::vector<std::vector<int16_t>>& Frames() {
    static const std::vector<std::vector<int16_t>> frames = [] {
        std::vector<std::vector<int16_t>> f;
        for (int i = 0; i < kFrames; ++i)
            f.push_back(Frame(i));
        return f;
    }();
    return frames;
}

void BM_Gsm_Ours(benchmark::State& state) {
    GsmState* enc = GsmNewState();
    GsmState* dec = GsmNewState();
    uint8_t frame[33];
    int16_t out[160];
    int i = 0;
    for (auto _ : state) {
        GsmEncodeFrame(enc, Frames()[static_cast<size_t>(i)].data(), frame);
        GsmDecodeFrame(dec, frame, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
    KoFree(&enc);
    KoFree(&dec);
}
BENCHMARK(BM_Gsm_Ours);

void BM_Gsm_Reference(benchmark::State& state) {
    gsm enc = gsm_create();
    gsm dec = gsm_create();
    uint8_t frame[33];
    int16_t out[160];
    int i = 0;
    for (auto _ : state) {
        gsm_encode(enc, const_cast<int16_t*>(Frames()[static_cast<size_t>(i)].data()), frame);
        gsm_decode(dec, frame, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
    gsm_destroy(enc);
    gsm_destroy(dec);
}
BENCHMARK(BM_Gsm_Reference);

void BM_G711_Ours(benchmark::State& state) {
    uint8_t codes[160];
    int16_t out[160];
    int i = 0;
    for (auto _ : state) {
        KoULawEncode(Frames()[static_cast<size_t>(i)].data(), codes, 160);
        KoULawDecode(codes, out, 160);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
}
BENCHMARK(BM_G711_Ours);

void BM_G711_Reference(benchmark::State& state) {
    g711_state_t* g = g711_init(nullptr, G711_ULAW);
    uint8_t codes[160];
    int16_t out[160];
    int i = 0;
    for (auto _ : state) {
        g711_encode(g, codes, Frames()[static_cast<size_t>(i)].data(), 160);
        g711_decode(g, out, codes, 160);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
    g711_free(g);
}
BENCHMARK(BM_G711_Reference);

// Keeps each run's time per iteration so that main can print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> m_times;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            m_times[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char* codec : {"Gsm", "G711"}) {
        auto ours = reporter.m_times.find(std::string("BM_") + codec + "_Ours");
        auto ref = reporter.m_times.find(std::string("BM_") + codec + "_Reference");
        if (ours != reporter.m_times.end() && ref != reporter.m_times.end() && ref->second > 0) {
            std::printf("%s encode+decode per 20 ms frame, ours / reference: %.2f\n", codec,
                        ours->second / ref->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
