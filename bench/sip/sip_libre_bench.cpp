// SIP parse speed beside libre's decoder on the same messages [ns per message]. libre's
// decoder also draws a random tag per message (OpenSSL and a system call), which is no parse
// work: its cost is measured alone and taken off. Each row runs both parsers over the same
// bytes; "libre_ns" is libre's parse work and "x_libre" our time over it (goal: at most 1).
#include "DovSIPMessage.h"
#include "SipBenchMessages.h"

#include <re.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

double Seconds(TClock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The cost of the tag draw alone [s]: the best of several runs, as the benchmark's own
// figures are.
double TagDrawSeconds() {
    static const double seconds = [] {
        const int calls = 20000;
        double best = 1.0;
        uint64_t sink = 0;
        for (int run = 0; run < 7; ++run) {
            auto start = TClock::now();
            for (int i = 0; i < calls; ++i)
                sink += rand_u64();
            best = std::min(best, Seconds(TClock::now() - start) / calls);
        }
        benchmark::DoNotOptimize(sink);
        return best;
    }();
    return seconds;
}

struct TLibreBuffers {
    explicit TLibreBuffers(const std::vector<std::string>& messages) {
        for (const std::string& text : messages) {
            mbuf* mb = mbuf_alloc(text.size());
            mbuf_write_mem(mb, reinterpret_cast<const uint8_t*>(text.data()), text.size());
            buffers.push_back(mb);
        }
    }
    ~TLibreBuffers() {
        for (mbuf* mb : buffers)
            mem_deref(mb);
    }
    TLibreBuffers(const TLibreBuffers&) = delete;
    TLibreBuffers& operator=(const TLibreBuffers&) = delete;
    std::vector<mbuf*> buffers;
};

// One iteration parses every message kBatch times with each parser; the time reported is
// ours per message. The iteration takes far longer than the time it reports, so the
// benchmark's minimum time is kept short.
void Compare(benchmark::State& state, const std::vector<std::string>& messages) {
    const int kBatch = 16;
    TLibreBuffers libre(messages);
    CDovSIPMessage message;
    double ours = 0;
    double theirs = 0;
    int64_t count = 0;
    bool valid = true;
    for (auto _ : state) {
        auto start = TClock::now();
        for (int k = 0; k < kBatch; ++k) {
            for (const std::string& text : messages) {
                message.Parse(text.data(), text.size());
                valid = valid && message.IsValid();
            }
        }
        auto middle = TClock::now();
        for (int k = 0; k < kBatch; ++k) {
            for (mbuf* mb : libre.buffers) {
                mbuf_set_pos(mb, 0);
                sip_msg* decoded = nullptr;
                valid = valid && sip_msg_decode(&decoded, mb) == 0;
                mem_deref(decoded);
            }
        }
        auto end = TClock::now();
        int64_t n = kBatch * static_cast<int64_t>(messages.size());
        ours += Seconds(middle - start);
        theirs += Seconds(end - middle);
        count += n;
        state.SetIterationTime(Seconds(middle - start) / static_cast<double>(n));
    }
    if (!valid) state.SkipWithError("a message did not parse");
    double work = theirs / static_cast<double>(count) - TagDrawSeconds();
    state.counters["libre_ns"] = work * 1e9;
    state.counters["libre_decode_ns"] = theirs / static_cast<double>(count) * 1e9;
    state.counters["tag_draw_ns"] = TagDrawSeconds() * 1e9;
    state.counters["x_libre"] = work > 0 ? (ours / static_cast<double>(count)) / work : 0;
}

} // namespace

BENCHMARK_CAPTURE(Compare, invite_with_sdp, std::vector<std::string>{sipbench::kInvite})
    ->UseManualTime()
    ->MinTime(0.02);
BENCHMARK_CAPTURE(Compare, ok_three_vias_three_record_routes,
                  std::vector<std::string>{sipbench::k200})
    ->UseManualTime()
    ->MinTime(0.02);
BENCHMARK_CAPTURE(Compare, unauthorized_401, std::vector<std::string>{sipbench::k401})
    ->UseManualTime()
    ->MinTime(0.02);
BENCHMARK_CAPTURE(Compare, call_mix, sipbench::Mix())->UseManualTime()->MinTime(0.02);
