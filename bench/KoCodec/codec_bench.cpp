// Encode + decode of one 20 ms frame (160 samples), ours beside the reference coder: each
// alone, and both interleaved in one loop with the median ratio ours / reference as the
// counter "ratio" (below 1: ours is faster).
#include "../InterleavedRatio.h"
#include "KoAlloc.h"
#include "KoCodec.h"
#include "KoGsm.h"

#include <gsm.h>
#include <spandsp.h>

#include <benchmark/benchmark.h>

#include <cmath>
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

// One 20 ms frame encoded and decoded per call, the frames taken in turn.
struct GsmOurs {
    GsmState* enc = GsmNewState();
    GsmState* dec = GsmNewState();
    int i = 0;
    ~GsmOurs() {
        KoFree(&enc);
        KoFree(&dec);
    }
    void operator()() {
        uint8_t frame[33];
        int16_t out[160];
        GsmEncodeFrame(enc, Frames()[static_cast<size_t>(i)].data(), frame);
        GsmDecodeFrame(dec, frame, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
};

struct GsmReference {
    gsm enc = gsm_create();
    gsm dec = gsm_create();
    int i = 0;
    ~GsmReference() {
        gsm_destroy(enc);
        gsm_destroy(dec);
    }
    void operator()() {
        uint8_t frame[33];
        int16_t out[160];
        gsm_encode(enc, const_cast<int16_t*>(Frames()[static_cast<size_t>(i)].data()), frame);
        gsm_decode(dec, frame, out);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
};

struct G711Ours {
    int i = 0;
    void operator()() {
        uint8_t codes[160];
        int16_t out[160];
        KoULawEncode(Frames()[static_cast<size_t>(i)].data(), codes, 160);
        KoULawDecode(codes, out, 160);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
};

struct G711Reference {
    g711_state_t* g = g711_init(nullptr, G711_ULAW);
    int i = 0;
    ~G711Reference() { g711_free(g); }
    void operator()() {
        uint8_t codes[160];
        int16_t out[160];
        g711_encode(g, codes, Frames()[static_cast<size_t>(i)].data(), 160);
        g711_decode(g, out, codes, 160);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % kFrames;
    }
};

// Each coder alone: its time per frame.
template <typename Coder> void BM_Alone(benchmark::State& state) {
    Coder coder;
    for (auto _ : state)
        coder();
}
BENCHMARK(BM_Alone<GsmOurs>)->Name("BM_Gsm_Ours");
BENCHMARK(BM_Alone<GsmReference>)->Name("BM_Gsm_Reference");
BENCHMARK(BM_Alone<G711Ours>)->Name("BM_G711_Ours");
BENCHMARK(BM_Alone<G711Reference>)->Name("BM_G711_Reference");

// Ours against the reference in alternating blocks: "ratio" is ours / reference.
template <typename Ours, typename Reference, int kCalls>
void BM_Interleaved(benchmark::State& state) {
    Ours ours;
    Reference reference;
    benchratio::Interleave(state, ours, reference, kCalls);
}
BENCHMARK_TEMPLATE(BM_Interleaved, GsmOurs, GsmReference, 50)->Name("BM_Gsm_Interleaved");
BENCHMARK_TEMPLATE(BM_Interleaved, G711Ours, G711Reference, 200)->Name("BM_G711_Interleaved");
} // namespace
