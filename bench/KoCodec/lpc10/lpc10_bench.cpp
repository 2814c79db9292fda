// Real-time cost of the LPC-10e coder: encode, decode and both for one 180-sample frame. The
// frame's 22.5 ms divided by the time per iteration is the real-time factor ("x_realtime").
// spandsp's LPC-10 runs the same input for comparison, alone and interleaved with ours.
#include "../../InterleavedRatio.h"
#include "hvdiLpc10.h"

#include <benchmark/benchmark.h>
#include <spandsp.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {
constexpr int kFrames = 64; // cycled so the analysis sees changing input

std::vector<int16_t> Speechlike(int n) {
    std::vector<int16_t> s(n);
    for (int i = 0; i < n; ++i) {
        const double envelope = 1 + std::sin(i * 0.0021);
        s[i] =
            static_cast<int16_t>(5000 * envelope * std::sin(i * 0.11) * (1 + std::sin(i * 0.013)) +
                                 (i % 61 == 0 ? 4000 : 0));
    }
    return s;
}

void ReportRealtime(benchmark::State& state) {
    state.counters["x_realtime"] = benchmark::Counter(
        kLpc10FrameSamples / 8000.0, benchmark::Counter::kIsIterationInvariantRate);
}

std::vector<uint8_t> EncodedFrames(const std::vector<int16_t>& in) {
    std::vector<uint8_t> frames(kFrames * kLpc10FrameBytes);
    Lpc10EncoderState* e = Lpc10NewEncoder();
    Lpc10InitEncoder(e);
    for (int f = 0; f < kFrames; ++f)
        Lpc10EncodeFrame(&in[f * kLpc10FrameSamples], &frames[f * 7], e);
    std::free(e);
    return frames;
}

void Lpc10Encode(benchmark::State& state) {
    auto in = Speechlike(kFrames * kLpc10FrameSamples);
    Lpc10EncoderState* e = Lpc10NewEncoder();
    Lpc10InitEncoder(e);
    uint8_t frame[kLpc10FrameBytes];
    int f = 0;
    for (auto _ : state) {
        Lpc10EncodeFrame(&in[f * kLpc10FrameSamples], frame, e);
        benchmark::DoNotOptimize(frame);
        f = (f + 1) % kFrames;
    }
    ReportRealtime(state);
    std::free(e);
}
BENCHMARK(Lpc10Encode);

void Lpc10Decode(benchmark::State& state) {
    auto frames = EncodedFrames(Speechlike(kFrames * kLpc10FrameSamples));
    Lpc10DecoderState* d = Lpc10NewDecoder();
    Lpc10InitDecoder(d);
    int16_t out[kLpc10FrameSamples];
    int f = 0;
    for (auto _ : state) {
        Lpc10DecodeFrame(&frames[f * kLpc10FrameBytes], out, d);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    }
    ReportRealtime(state);
    std::free(d);
}
BENCHMARK(Lpc10Decode);

void Lpc10EncodeDecode(benchmark::State& state) {
    auto in = Speechlike(kFrames * kLpc10FrameSamples);
    Lpc10EncoderState* e = Lpc10NewEncoder();
    Lpc10DecoderState* d = Lpc10NewDecoder();
    Lpc10InitEncoder(e);
    Lpc10InitDecoder(d);
    uint8_t frame[kLpc10FrameBytes];
    int16_t out[kLpc10FrameSamples];
    int f = 0;
    for (auto _ : state) {
        Lpc10EncodeFrame(&in[f * kLpc10FrameSamples], frame, e);
        Lpc10DecodeFrame(frame, out, d);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    }
    ReportRealtime(state);
    std::free(e);
    std::free(d);
}
BENCHMARK(Lpc10EncodeDecode);

void SpandspEncodeDecode(benchmark::State& state) {
    auto in = Speechlike(kFrames * kLpc10FrameSamples);
    lpc10_encode_state_t* e = lpc10_encode_init(nullptr, 0);
    lpc10_decode_state_t* d = lpc10_decode_init(nullptr, 0);
    uint8_t frame[kLpc10FrameBytes];
    int16_t out[kLpc10FrameSamples];
    int f = 0;
    for (auto _ : state) {
        lpc10_encode(e, frame, &in[f * kLpc10FrameSamples], kLpc10FrameSamples);
        lpc10_decode(d, out, frame, kLpc10FrameBytes);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    }
    ReportRealtime(state);
    lpc10_encode_free(e);
    lpc10_decode_free(d);
}
BENCHMARK(SpandspEncodeDecode);

// Both in one loop, alternating blocks of 20 frames: "ratio" is ours / spandsp.
void Lpc10Interleaved(benchmark::State& state) {
    auto in = Speechlike(kFrames * kLpc10FrameSamples);
    Lpc10EncoderState* e = Lpc10NewEncoder();
    Lpc10DecoderState* d = Lpc10NewDecoder();
    Lpc10InitEncoder(e);
    Lpc10InitDecoder(d);
    int f = 0;
    auto ours = [&] {
        uint8_t frame[kLpc10FrameBytes];
        int16_t out[kLpc10FrameSamples];
        Lpc10EncodeFrame(&in[f * kLpc10FrameSamples], frame, e);
        Lpc10DecodeFrame(frame, out, d);
        benchmark::DoNotOptimize(out);
        f = (f + 1) % kFrames;
    };
    lpc10_encode_state_t* se = lpc10_encode_init(nullptr, 0);
    lpc10_decode_state_t* sd = lpc10_decode_init(nullptr, 0);
    int g = 0;
    auto reference = [&] {
        uint8_t frame[kLpc10FrameBytes];
        int16_t out[kLpc10FrameSamples];
        lpc10_encode(se, frame, &in[g * kLpc10FrameSamples], kLpc10FrameSamples);
        lpc10_decode(sd, out, frame, kLpc10FrameBytes);
        benchmark::DoNotOptimize(out);
        g = (g + 1) % kFrames;
    };
    benchratio::Interleave(state, ours, reference, 20);
    std::free(e);
    std::free(d);
    lpc10_encode_free(se);
    lpc10_decode_free(sd);
}
BENCHMARK(Lpc10Interleaved);
} // namespace
