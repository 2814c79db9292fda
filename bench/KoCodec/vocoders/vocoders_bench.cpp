// Real-time cost of each vocoder: encode + decode of one frame. The frame's duration divided
// by the time per iteration is the real-time factor (reported as the "x_realtime" counter).
#include "hvdiCelp.h"
#include "hvdiLpc.h"
#include "hvdiOpenLpc.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {
std::vector<int16_t> Speechlike(int n) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i)
        s[i] = static_cast<int16_t>(6000 * std::sin(i * 0.11) * (1 + std::sin(i * 0.013)) +
                                    (i % 61 == 0 ? 4000 : 0));
    return s;
}

void ReportRealtime(benchmark::State& state, int samples) {
    state.counters["x_realtime"] =
        benchmark::Counter(samples / 8000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void Lpc48(benchmark::State& state) {
    auto in = Speechlike(160);
    std::vector<int16_t> out(160);
    LpcEncoderState* e = LpcNewEncoder();
    LpcDecoderState* d = LpcNewDecoder();
    LpcInitEncoder(e);
    LpcInitDecoder(d);
    uint8_t frame[12];
    for (auto _ : state) {
        LpcEncodeFrame(in.data(), frame, e);
        LpcDecodeFrame(frame, out.data(), d);
        benchmark::DoNotOptimize(out.data());
    }
    ReportRealtime(state, 160);
    std::free(e);
    std::free(d);
}
BENCHMARK(Lpc48);

void OpenLpc(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto in = Speechlike(n);
    std::vector<int16_t> out(n);
    OpenLpcEncoderState* e = OpenLpcNewEncoder();
    OpenLpcDecoderState* d = OpenLpcNewDecoder();
    OpenLpcInitEncoder(e, n);
    OpenLpcInitDecoder(d, n);
    uint8_t frame[7];
    for (auto _ : state) {
        OpenLpcEncodeFrame(in.data(), frame, e);
        OpenLpcDecodeFrame(frame, out.data(), d);
        benchmark::DoNotOptimize(out.data());
    }
    ReportRealtime(state, n);
    std::free(e);
    std::free(d);
}
BENCHMARK(OpenLpc)->Arg(320)->Arg(250);

void Celp(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    auto in = Speechlike(n);
    std::vector<int16_t> out(n);
    CelpEncoderState* e = CelpNewEncoder();
    CelpDecoderState* d = CelpNewDecoder();
    CelpInitEncoder(e, n);
    CelpInitDecoder(d, n);
    uint8_t frame[17];
    for (auto _ : state) {
        CelpEncodeFrame(in.data(), frame, e);
        CelpDecodeFrame(frame, out.data(), d);
        benchmark::DoNotOptimize(out.data());
    }
    ReportRealtime(state, n);
    CelpFree(e);
    CelpFree(d);
}
BENCHMARK(Celp)->Arg(240)->Arg(360)->Arg(480);
} // namespace
