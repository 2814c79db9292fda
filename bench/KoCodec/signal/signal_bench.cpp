// Per-frame cost of the capture path's voice detection and gain control (run on every 20 ms
// microphone frame), and IMA ADPCM beside spandsp's DVI4 coder in the same run, alone and
// interleaved.
#include "../../InterleavedRatio.h"
#include "KoSignalObjects.h"
#include "hvdiAdpcm.h"

#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cmath>
#include <vector>

namespace {
std::vector<int16_t> Frame(int n) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(7000 * std::sin(i * 0.13) + 900 * std::sin(i * 1.7));
    return s;
}

void VoxAndAgcPerFrame(benchmark::State& state) {
    IKoVox* vox = KoCreateVox(960, 300);
    IKoAgc* agc = KoCreateAgc(0.8f);
    auto frame = Frame(160);
    for (auto _ : state) {
        auto work = frame;
        agc->Process(work.data(), 160);
        benchmark::DoNotOptimize(vox->IsVoice(work.data(), 160, nullptr));
    }
    vox->Release();
    agc->Release();
}
BENCHMARK(VoxAndAgcPerFrame);

void AdpcmOurs(benchmark::State& state) {
    auto frame = Frame(160);
    uint8_t coded[80];
    int16_t out[160];
    for (auto _ : state) {
        AdpcmState enc, dec;
        AdpcmEncode(frame.data(), coded, 160, &enc);
        AdpcmDecode(coded, out, 80, &dec);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(AdpcmOurs);

void AdpcmSpandsp(benchmark::State& state) {
    auto frame = Frame(160);
    uint8_t coded[84];
    int16_t out[160];
    ima_adpcm_state_t* enc = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    ima_adpcm_state_t* dec = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    for (auto _ : state) {
        int n = ima_adpcm_encode(enc, coded, frame.data(), 160);
        ima_adpcm_decode(dec, out, coded, n);
        benchmark::DoNotOptimize(out);
    }
    ima_adpcm_free(enc);
    ima_adpcm_free(dec);
}
BENCHMARK(AdpcmSpandsp);

// Both in one loop, alternating blocks of 200 frames: "ratio" is ours / spandsp.
void AdpcmInterleaved(benchmark::State& state) {
    const auto frame = Frame(160);
    auto ours = [&] {
        uint8_t coded[80];
        int16_t out[160];
        AdpcmState enc, dec;
        AdpcmEncode(frame.data(), coded, 160, &enc);
        AdpcmDecode(coded, out, 80, &dec);
        benchmark::DoNotOptimize(out);
    };
    ima_adpcm_state_t* enc = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    ima_adpcm_state_t* dec = ima_adpcm_init(nullptr, IMA_ADPCM_DVI4, 0);
    auto reference = [&] {
        uint8_t coded[84];
        int16_t out[160];
        int n = ima_adpcm_encode(enc, coded, frame.data(), 160);
        ima_adpcm_decode(dec, out, coded, n);
        benchmark::DoNotOptimize(out);
    };
    benchratio::Interleave(state, ours, reference, 200);
    ima_adpcm_free(enc);
    ima_adpcm_free(dec);
}
BENCHMARK(AdpcmInterleaved);
} // namespace
