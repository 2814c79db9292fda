// G.729 per-frame cost, ours against bcg729 in one run. The *Ratio benchmarks time both
// coders over the same frames in alternating blocks and report the median of ours / bcg729 as
// the counter "ratio" (goals: decode ratio at most 1, encode ratio at most 0.5).
#include "../../tests/g729/g729TestAudio.h"
#include "../InterleavedRatio.h"
#include "g729.h"

extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}

#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

namespace {

const std::vector<int16_t>& speech()
{
    static const std::vector<int16_t> s = [] {
        auto v = g729test::speechFixture();
        v.resize(v.size() / 80 * 80);
        return v;
    }();
    return s;
}

const std::vector<uint8_t>& bitstream()
{
    static const std::vector<uint8_t> bits = [] {
        std::vector<uint8_t> b;
        auto* enc = initBcg729EncoderChannel(0);
        const auto& s = speech();
        for (size_t f = 0; f + 80 <= s.size(); f += 80) {
            uint8_t frame[10];
            uint8_t len = 0;
            bcg729Encoder(enc, &s[f], frame, &len);
            b.insert(b.end(), frame, frame + 10);
        }
        closeBcg729EncoderChannel(enc);
        return b;
    }();
    return bits;
}

size_t frameCount()
{
    return bitstream().size() / 10;
}

struct Ours {
    g729DecoderState* st = g729::g729DecoderCreate();
    ~Ours() { g729::g729DecoderFree(st); }
    void decode(size_t f)
    {
        float pcm[80];
        int16_t out[80];
        g729::g729DecodeFrame(&bitstream()[f * 10], pcm, 10, 0, st);
        g729::g729FloatToPcm(pcm, out, 80);
        benchmark::DoNotOptimize(out);
    }
};

struct Theirs {
    bcg729DecoderChannelContextStruct* st = initBcg729DecoderChannel();
    ~Theirs() { closeBcg729DecoderChannel(st); }
    void decode(size_t f)
    {
        int16_t out[80];
        bcg729Decoder(st, &bitstream()[f * 10], 10, 0, 0, 0, out);
        benchmark::DoNotOptimize(out);
    }
};

struct OurEncoder {
    g729EncoderState* st = g729::g729EncoderCreate();
    ~OurEncoder() { g729::g729EncoderFree(st); }
    void code(size_t f)
    {
        uint8_t out[10];
        int prm[20];
        g729::g729EncodeFrame(0, &speech()[f * 80], prm, out, st, 0);
        benchmark::DoNotOptimize(out);
    }
};

struct TheirEncoder {
    bcg729EncoderChannelContextStruct* st = initBcg729EncoderChannel(0);
    ~TheirEncoder() { closeBcg729EncoderChannel(st); }
    void code(size_t f)
    {
        uint8_t out[10];
        uint8_t len = 0;
        bcg729Encoder(st, &speech()[f * 80], out, &len);
        benchmark::DoNotOptimize(out);
    }
};

template <typename Encoder>
void BM_G729Encode(benchmark::State& state)
{
    Encoder e;
    size_t f = 0;
    for (auto _ : state) {
        e.code(f);
        f = (f + 1) % frameCount();
    }
}
BENCHMARK(BM_G729Encode<OurEncoder>)->Name("BM_G729EncodeFrame/ours");
BENCHMARK(BM_G729Encode<TheirEncoder>)->Name("BM_G729EncodeFrame/bcg729");

// One frame per call, the frames in turn.
template <typename Encoder>
struct EncodeCall {
    Encoder e;
    size_t f = 0;
    void operator()()
    {
        e.code(f);
        f = (f + 1) % frameCount();
    }
};

template <typename Decoder>
struct DecodeCall {
    Decoder d;
    size_t f = 0;
    void operator()()
    {
        d.decode(f);
        f = (f + 1) % frameCount();
    }
};

void BM_G729EncodeRatio(benchmark::State& state)
{
    EncodeCall<OurEncoder> ours;
    EncodeCall<TheirEncoder> theirs;
    benchratio::Interleave(state, ours, theirs, 50);
}
BENCHMARK(BM_G729EncodeRatio);

template <typename Decoder>
void BM_G729Decode(benchmark::State& state)
{
    Decoder d;
    size_t f = 0;
    for (auto _ : state) {
        d.decode(f);
        f = (f + 1) % frameCount();
    }
}
BENCHMARK(BM_G729Decode<Ours>)->Name("BM_G729DecodeFrame/ours");
BENCHMARK(BM_G729Decode<Theirs>)->Name("BM_G729DecodeFrame/bcg729");

void BM_G729DecodeRatio(benchmark::State& state)
{
    DecodeCall<Ours> ours;
    DecodeCall<Theirs> theirs;
    benchratio::Interleave(state, ours, theirs, 100);
}
BENCHMARK(BM_G729DecodeRatio);

}  // namespace
