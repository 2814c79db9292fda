// Posting throughput (one and eight producers to one consumer thread) and the round trip
// between two queue threads.
#include "BenchLatency.h"

#include "KoThread.h"
#include "KoWork.h"
#include "PlatformEvent.h"
#include "PlatformThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// An embedded-style stub (no allocation per post, as proxies post for argument-less calls)
// that counts runs and opens an event at a target count.
class CountStub final : public IKoStub {
public:
    void Invoke(IKoReference*) override {
        if (++m_count == m_target) m_done.Set();
    }
    void Arm(uint64_t target) {
        m_count = 0;
        m_target = target;
        m_done.Reset();
    }
    void Wait() { m_done.Wait(platform::kWaitForever); }

private:
    uint64_t m_count = 0; // consumer thread only
    uint64_t m_target = 0;
    platform::Event m_done{true};
};

void BM_PostThroughput(benchmark::State& state) {
    const int producers = static_cast<int>(state.range(0));
    constexpr uint64_t kPerProducer = 200000;
    auto* consumer = new CKoQueueThread;
    consumer->Start(INFINITE, 0);
    const DWORD id = consumer->GetThreadId();
    CountStub stub;
    uint64_t total = 0;
    for (auto _ : state) {
        stub.Arm(kPerProducer * static_cast<uint64_t>(producers));
        std::vector<std::thread> threads;
        threads.reserve(static_cast<size_t>(producers));
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&] {
                for (uint64_t i = 0; i < kPerProducer; ++i)
                    KoPostWork(nullptr, id, &stub, nullptr);
            });
        for (auto& t : threads)
            t.join();
        stub.Wait();
        total += kPerProducer * static_cast<uint64_t>(producers);
    }
    consumer->Stop(INFINITE);
    consumer->Unreference();
    state.counters["posts_per_s"] =
        benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_PostThroughput)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One stub bounces between two threads: A stamps and posts to B, B posts back to A, A
// takes the sample. The target pointer tells the sides apart.
class Ball final : public IKoStub {
public:
    Ball(DWORD a, DWORD b, size_t rounds) : m_a(a), m_b(b), m_rounds(rounds) {
        m_samples.reserve(rounds);
    }
    void Invoke(IKoReference* side) override {
        if (side == SideB()) {
            KoPostWork(nullptr, m_a, this, SideA());
            return;
        }
        uint64_t now = platform::MonotonicNs();
        if (m_sent != 0) m_samples.push_back(now - m_sent);
        if (m_samples.size() == m_rounds) {
            m_done.Set();
            return;
        }
        m_sent = platform::MonotonicNs();
        KoPostWork(nullptr, m_b, this, SideB());
    }
    void Serve() { KoPostWork(nullptr, m_a, this, SideA()); }
    void Wait() { m_done.Wait(platform::kWaitForever); }
    std::vector<uint64_t>& Samples() { return m_samples; }

private:
    static IKoReference* SideA() { return nullptr; }
    // Any non-null value that no object has; never dereferenced.
    static IKoReference* SideB() { return reinterpret_cast<IKoReference*>(&SideBTag); }
    static inline char SideBTag = 0;
    DWORD m_a, m_b;
    size_t m_rounds;
    uint64_t m_sent = 0;
    std::vector<uint64_t> m_samples;
    platform::Event m_done{true};
};

void BM_RoundTrip(benchmark::State& state) {
    constexpr size_t kRounds = 100000;
    auto* a = new CKoQueueThread;
    auto* b = new CKoQueueThread;
    a->Start(INFINITE, 0);
    b->Start(INFINITE, 0);
    std::vector<uint64_t> all;
    for (auto _ : state) {
        Ball ball(a->GetThreadId(), b->GetThreadId(), kRounds);
        ball.Serve();
        ball.Wait();
        all.insert(all.end(), ball.Samples().begin(), ball.Samples().end());
    }
    a->Stop(INFINITE);
    b->Stop(INFINITE);
    a->Unreference();
    b->Unreference();
    state.counters["p50_us"] = PercentileUs(all, 0.50);
    state.counters["p99_us"] = PercentileUs(all, 0.99);
    state.counters["p999_us"] = PercentileUs(all, 0.999);
    state.counters["round_trips"] = static_cast<double>(all.size());
}
BENCHMARK(BM_RoundTrip)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
