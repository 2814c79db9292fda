// Loads shaped like a call's media: six lines of 50 frames/s passing four component hops
// for 10 s (added latency per frame, loss), and a 20 ms repeating timer delivered to a
// component thread for 30 s (count and lateness).
#include "BenchLatency.h"

#include "KoAlloc.h"
#include "KoProxy.h"
#include "KoThread.h"
#include "KoTimer.h"
#include "PlatformThread.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

namespace {

// A frame hop: line, sequence, creation time [ns] and a handed-over KoAlloc frame.
class IFrameHop : public IKoReference {
public:
    virtual HRESULT OnFrame(DWORD line, DWORD sequence, uint64_t createdNs, BYTE* frame,
                            DWORD size) = 0;

protected:
    ~IFrameHop() = default;
};

} // namespace

namespace {

constexpr char kFrameHopIID[] = "{5A1E0C9D-7B3F-4E21-9C8A-6D5F4E3B2A10}";

class CKoProxyIFrameHop : public CKoProxyOf<IFrameHop> {
public:
    CKoProxyIFrameHop() : CKoProxyOf<IFrameHop>(kFrameHopIID) {}
    HRESULT OnFrame(DWORD line, DWORD sequence, uint64_t createdNs, BYTE* frame,
                    DWORD size) override {
        return PostCall<&IFrameHop::OnFrame>(line, sequence, createdNs, frame, size);
    }
};

// Passes each frame to the next hop; the last hop takes the latency sample.
class CHop : public IFrameHop, public CKoReference {
public:
    KO_REFERENCE_FACE()
    HRESULT OnFrame(DWORD line, DWORD sequence, uint64_t createdNs, BYTE* frame,
                    DWORD size) override {
        if (next != nullptr) return next->OnFrame(line, sequence, createdNs, frame, size);
        samples.push_back(platform::MonotonicNs() - createdNs);
        KoFree(&frame);
        return S_OK;
    }
    IFrameHop* next = nullptr;
    std::vector<uint64_t> samples; // last hop's thread only
};

void BM_MediaLoad(benchmark::State& state) {
    constexpr int kLines = 6, kHops = 4, kSeconds = 10, kFramesPerSecond = 50;
    constexpr uint64_t kPeriodNs = 1000000000ull / kFramesPerSecond;
    constexpr DWORD kFrameBytes = 160; // 20 ms of G.711
    std::vector<uint64_t> samples;
    size_t sent = 0;
    for (auto _ : state) {
        CKoQueueThread* threads[kHops];
        CHop* hops[kHops];
        CKoProxyIFrameHop proxies[kHops];
        for (int h = 0; h < kHops; ++h) {
            threads[h] = new CKoQueueThread;
            threads[h]->Start(INFINITE, 0);
            hops[h] = new CHop;
            hops[h]->samples.reserve(size_t{kLines} * kSeconds * kFramesPerSecond);
            proxies[h].SetTarget(static_cast<IFrameHop*>(hops[h]),
                                 static_cast<CKoReference*>(hops[h]), nullptr,
                                 threads[h]->GetThreadId());
        }
        for (int h = 0; h + 1 < kHops; ++h)
            hops[h]->next = proxies[h + 1].GetInterfaceFace();
        // Each line sends at its own phase within the 20 ms period.
        const uint64_t start = platform::MonotonicNs() + kPeriodNs;
        for (int k = 0; k < kSeconds * kFramesPerSecond; ++k) {
            for (int line = 0; line < kLines; ++line) {
                platform::SleepUntilNs(start + k * kPeriodNs + line * kPeriodNs / kLines);
                auto* frame = static_cast<BYTE*>(KoAlloc(kFrameBytes));
                proxies[0].OnFrame(static_cast<DWORD>(line), static_cast<DWORD>(k),
                                   platform::MonotonicNs(), frame, kFrameBytes);
                ++sent;
            }
        }
        for (int h = 0; h < kHops; ++h)
            threads[h]->Stop(INFINITE);
        samples.insert(samples.end(), hops[kHops - 1]->samples.begin(),
                       hops[kHops - 1]->samples.end());
        for (int h = 0; h < kHops; ++h) {
            threads[h]->Unreference();
            hops[h]->Unreference();
        }
    }
    state.counters["frames"] = static_cast<double>(samples.size());
    state.counters["lost"] = static_cast<double>(sent - samples.size());
    state.counters["p50_us"] = PercentileUs(samples, 0.50);
    state.counters["p99_us"] = PercentileUs(samples, 0.99);
    state.counters["p999_us"] = PercentileUs(samples, 0.999);
    state.counters["max_us"] = PercentileUs(samples, 1.0);
    if (sent != samples.size()) state.SkipWithError("frames were lost");
}
BENCHMARK(BM_MediaLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Takes the arrival time of every fired event on its component thread.
class CTimerComponent : public IKoTimerSink, public CKoReference {
public:
    KO_REFERENCE_FACE()
    HRESULT NotifyTimeEvent(DWORD, DWORD reason) override {
        if (reason == KO_TIMER_FIRED) arrivals.push_back(platform::MonotonicNs());
        return S_OK;
    }
    std::vector<uint64_t> arrivals;
};

class CKoProxyIKoTimerSinkBench : public CKoProxyOf<IKoTimerSink> {
public:
    CKoProxyIKoTimerSinkBench() : CKoProxyOf<IKoTimerSink>(IIDTEXT_IKoTimerSink) {}
    HRESULT NotifyTimeEvent(DWORD id, DWORD reason) override {
        return PostCall<&IKoTimerSink::NotifyTimeEvent>(id, reason);
    }
};

void BM_Timer20ms(benchmark::State& state) {
    constexpr uint64_t kSeconds = 30, kIntervalMs = 20, kNsPerMs = 1000000;
    std::vector<uint64_t> lateness;
    size_t count = 0, restarts = 0;
    for (auto _ : state) {
        auto* thread = new CKoQueueThread;
        thread->Start(INFINITE, 0);
        auto* component = new CTimerComponent;
        component->arrivals.reserve(2 * kSeconds * 1000 / kIntervalMs);
        CKoProxyIKoTimerSinkBench proxy;
        proxy.SetTarget(static_cast<IKoTimerSink*>(component),
                        static_cast<CKoReference*>(component), nullptr, thread->GetThreadId());
        auto* timer = new CKoTimer;
        CKoTimer::CKoTimerThread* poller = timer->StartThread(kIntervalMs, 0);
        const uint64_t setTick = KoGetTickCount64();
        DWORD id = timer->SetTimer(proxy.GetInterfaceFace(), kIntervalMs, true);
        platform::SleepMs(kSeconds * 1000);
        timer->KillTimer(id);
        timer->StopThread(poller);
        timer->Unreference();
        thread->Stop(INFINITE);
        // Due ticks follow the timer's rule on the millisecond clock: one interval after the
        // last due tick, or after the firing poll when that was a whole interval late
        // (missed periods are not made up). The arrival stands in for the poll's time.
        uint64_t dueMs = setTick + kIntervalMs;
        for (uint64_t arrival : component->arrivals) {
            uint64_t dueNs = dueMs * kNsPerMs;
            lateness.push_back(arrival > dueNs ? arrival - dueNs : 0);
            uint64_t arrivalMs = arrival / kNsPerMs;
            dueMs += kIntervalMs;
            if (dueMs <= arrivalMs) {
                dueMs = arrivalMs + kIntervalMs;
                ++restarts;
            }
        }
        count += component->arrivals.size();
        thread->Unreference();
        component->Unreference();
    }
    state.counters["fired"] = static_cast<double>(count);
    state.counters["expected"] = static_cast<double>(kSeconds * 1000) / kIntervalMs;
    state.counters["phase_restarts"] = static_cast<double>(restarts);
    state.counters["late_p50_ms"] = PercentileUs(lateness, 0.50) / 1000.0;
    state.counters["late_p99_ms"] = PercentileUs(lateness, 0.99) / 1000.0;
    state.counters["late_max_ms"] = PercentileUs(lateness, 1.0) / 1000.0;
}
BENCHMARK(BM_Timer20ms)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
