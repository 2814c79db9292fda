// The SIP component on its thread against peers on 127.0.0.1: a whole call (INVITE, 100,
// 180, 200 with SDP, ACK, BYE, 200) against a peer in this process and against a sipp UAS
// that answers at once, with the set-up time from RequestCall to the ACK [ms] and the CPU
// it took; and the cost of answering OPTIONS outside any dialog, each with a Call-ID of its
// own. Times are wall-clock per call or request; CPU is the whole process's (sipp's not).
#include "SipCallBench.h"
#include "SippRunner.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

namespace {

using sipbench::AnsweringUAS;
using sipbench::CWorld;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr DWORD kLine = 1;
constexpr milliseconds kLimit(5000);
// Calls (requests) between two sweeps of the component's finished records.
constexpr int kSweepEvery = 256;

// The set-up times of calls summed: wall-clock and the whole process's CPU [ms], from
// RequestCall to the ACK.
class CSetUpTimes {
public:
    void Start() {
        m_start = Clock::now();
        m_dCPUStart = ProcessCPUMs();
    }
    void Stop() {
        m_dWall += std::chrono::duration<double, std::milli>(Clock::now() - m_start).count();
        m_dCPU += ProcessCPUMs() - m_dCPUStart;
    }
    // The means per call as the benchmark's counters.
    void Report(benchmark::State& state, int64_t calls) const {
        state.counters["setup_ms"] = m_dWall / double(calls);
        state.counters["setup_cpu_ms"] = m_dCPU / double(calls);
    }

private:
    static double ProcessCPUMs() {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
    }

    Clock::time_point m_start;
    double m_dCPUStart = 0;
    double m_dWall = 0;
    double m_dCPU = 0;
};

// The records held after the run, which must not grow with the number of calls.
void ReportRecords(benchmark::State& state, CWorld& world, size_t before) {
    world.Sweep();
    const size_t after = world.Records();
    state.counters["records_left"] = double(after);
    if (after > before) state.SkipWithError("the component kept records of ended calls");
}

// The peer is this thread on a loopback socket: it answers the INVITE at once with 100,
// 180 and 200, takes the ACK, and answers the BYE of the hang-up.
void CallAgainstLoopbackPeer(benchmark::State& state) {
    sipdriver::CUDPPeer peer;
    CWorld world(peer.Port());
    if (!world.Started()) return state.SkipWithError("the SIP component did not start");
    const size_t before = world.Records();
    CSetUpTimes setUp;
    int64_t calls = 0;
    for (auto _ : state) {
        const uint64_t hungUp = sipbench::Events().HungUp();
        setUp.Start();
        world.SIP()->RequestLineSelect(kLine);
        world.SIP()->RequestCall(kLine, "sip:bob@127.0.0.1", 0, nullptr);
        const std::string invite = peer.Receive();
        if (invite.rfind("INVITE ", 0) != 0) return state.SkipWithError("no INVITE");
        const uint16_t port = world.Driver().SIPPort();
        peer.SendTo(port, sipbench::Response(invite, 100, peer.Port()));
        peer.SendTo(port, sipbench::Response(invite, 180, peer.Port()));
        peer.SendTo(port, sipbench::Response(invite, 200, peer.Port(), true));
        if (peer.Receive().rfind("ACK ", 0) != 0) return state.SkipWithError("no ACK");
        setUp.Stop();
        world.SIP()->RequestLineHangup(kLine);
        const std::string bye = peer.Receive();
        if (bye.rfind("BYE ", 0) != 0) return state.SkipWithError("no BYE");
        peer.SendTo(port, sipbench::Response(bye, 200, peer.Port()));
        if (!sipbench::Events().WaitHungUp(hungUp, kLimit))
            return state.SkipWithError("the line was not released");
        if (++calls % kSweepEvery == 0) world.Sweep();
    }
    setUp.Report(state, calls);
    state.SetItemsProcessed(calls);
    ReportRecords(state, world, before);
}

// One call against the sipp UAS: false when it was not connected or not released within
// limit. Its set-up ends when the line is connected, which the component reports as it
// sends the ACK.
bool SippCall(CWorld& world, milliseconds limit, CSetUpTimes* setUp) {
    const uint64_t connected = sipbench::Events().Connected();
    const uint64_t hungUp = sipbench::Events().HungUp();
    setUp->Start();
    world.SIP()->RequestLineSelect(kLine);
    world.SIP()->RequestCall(kLine, "sip:bob@127.0.0.1", 0, nullptr);
    if (!sipbench::Events().WaitConnected(connected, limit)) return false;
    setUp->Stop();
    world.SIP()->RequestLineHangup(kLine);
    return sipbench::Events().WaitHungUp(hungUp, limit);
}

void CallAgainstSippUAS(benchmark::State& state) {
    if (!sipdriver::CSippRunner::Available()) return state.SkipWithError("sipp is not installed");
    const uint16_t sippPort = sipdriver::FreeUDPPort();
    CWorld world(sippPort);
    if (!world.Started()) return state.SkipWithError("the SIP component did not start");
    sipdriver::CSippRunner sipp;
    if (!sipp.Start(AnsweringUAS(), world.Driver().SIPPort(), sippPort,
                    {"-mp", std::to_string(sipdriver::FreeUDPPort())}))
        return state.SkipWithError("sipp did not start");
    // The first call waits until sipp listens (the INVITE is sent again after 500 ms).
    CSetUpTimes first;
    if (!SippCall(world, milliseconds(10000), &first))
        return state.SkipWithError("sipp did not answer");
    const size_t before = world.Records();
    CSetUpTimes setUp;
    int64_t calls = 0;
    for (auto _ : state) {
        if (!SippCall(world, kLimit, &setUp)) return state.SkipWithError("a call failed");
        if (++calls % kSweepEvery == 0) world.Sweep();
    }
    setUp.Report(state, calls);
    state.SetItemsProcessed(calls);
    ReportRecords(state, world, before);
}

// OPTIONS from this thread, state.range(0) of them in flight: each iteration sends that
// many, each with a new Call-ID, and reads their 200s.
void OptionsRequest(benchmark::State& state) {
    sipdriver::CUDPPeer peer;
    CWorld world(peer.Port());
    if (!world.Started()) return state.SkipWithError("the SIP component did not start");
    const size_t before = world.Records();
    const int64_t window = state.range(0);
    const uint16_t port = world.Driver().SIPPort();
    uint64_t serial = 0;
    int64_t sinceSweep = 0;
    for (auto _ : state) {
        for (int64_t i = 0; i < window; ++i)
            peer.SendTo(port, sipbench::Options(peer.Port(), port, ++serial));
        for (int64_t i = 0; i < window; ++i)
            if (peer.Receive().rfind("SIP/2.0 200 ", 0) != 0)
                return state.SkipWithError("an OPTIONS was not answered 200");
        if ((sinceSweep += window) >= kSweepEvery) {
            world.Sweep();
            sinceSweep = 0;
        }
    }
    state.SetItemsProcessed(state.iterations() * window);
    ReportRecords(state, world, before);
}

} // namespace

BENCHMARK(CallAgainstLoopbackPeer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(CallAgainstSippUAS)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
BENCHMARK(OptionsRequest)
    ->Arg(1)
    ->Arg(32)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();
