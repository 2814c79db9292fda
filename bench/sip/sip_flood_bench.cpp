// OPTIONS floods against the SIP component on its thread, open loop: state.range(1)
// requests, each with a Call-ID of its own, sent at state.range(0) per second whatever the
// answers do. Halfway through, the user places a call to a sipp UAS (the account's proxy),
// which must connect. Reports the share of requests answered 200, whether the call
// connected, and the growth of the process's resident memory from before the flood to after
// it, once the component's keep times have passed.
#include "SipCallBench.h"
#include "SippRunner.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr DWORD kLine = 1;

// [MB] the resident memory of this process.
double ResidentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The user's call through the sipp UAS: true when it connected and was released.
bool PlaceCall(sipbench::CWorld& world, milliseconds limit) {
    const uint64_t connected = sipbench::Events().Connected();
    const uint64_t hungUp = sipbench::Events().HungUp();
    world.SIP()->RequestLineSelect(kLine);
    world.SIP()->RequestCall(kLine, "sip:bob@127.0.0.1", 0, nullptr);
    if (!sipbench::Events().WaitConnected(connected, limit)) return false;
    world.SIP()->RequestLineHangup(kLine);
    return sipbench::Events().WaitHungUp(hungUp, limit);
}

void OptionsFlood(benchmark::State& state) {
    if (!sipdriver::CSippRunner::Available()) return state.SkipWithError("sipp is not installed");
    const int64_t rate = state.range(0);
    const int64_t count = state.range(1);
    const uint16_t sippPort = sipdriver::FreeUDPPort();
    sipbench::CWorld world(sippPort);
    if (!world.Started()) return state.SkipWithError("the SIP component did not start");
    sipdriver::CSippRunner sipp;
    if (!sipp.Start(sipbench::AnsweringUAS(), world.Driver().SIPPort(), sippPort,
                    {"-mp", std::to_string(sipdriver::FreeUDPPort())}))
        return state.SkipWithError("sipp did not start");
    // A first call warms the component up and waits until sipp listens.
    if (!PlaceCall(world, milliseconds(10000))) return state.SkipWithError("sipp did not answer");
    world.Sweep();
    const double before = ResidentMB();
    const uint16_t port = world.Driver().SIPPort();

    int64_t answered = 0;
    bool callConnected = false;
    for (auto _ : state) {
        sipdriver::CUDPPeer flood;
        std::atomic<int64_t> sent{0};
        std::atomic<int64_t> got{0};
        std::thread sender([&] {
            const auto start = Clock::now();
            for (int64_t i = 0; i < count; ++i) {
                std::this_thread::sleep_until(start +
                                              std::chrono::microseconds(i * 1000000 / rate));
                flood.SendTo(port, sipbench::Options(flood.Port(), port, uint64_t(i + 1)));
                ++sent;
            }
        });
        std::thread receiver([&] {
            // Until every request is answered, or nothing more came for 5 s after the last.
            while (got < count) {
                const std::string answer = flood.Receive(5000);
                if (answer.empty() && sent == count) break;
                if (answer.rfind("SIP/2.0 200 ", 0) == 0) ++got;
            }
        });
        while (sent < count / 2)
            std::this_thread::sleep_for(milliseconds(10));
        callConnected = PlaceCall(world, milliseconds(10000));
        sender.join();
        receiver.join();
        answered = got;
    }
    world.Sweep();
    state.counters["answered_pct"] = 100.0 * double(answered) / double(count);
    state.counters["call_connected"] = callConnected ? 1 : 0;
    state.counters["rss_growth_mb"] = ResidentMB() - before;
    state.counters["records_left"] = double(world.Records());
}

} // namespace

// {rate per second, requests}
BENCHMARK(OptionsFlood)
    ->Args({200, 2000})
    ->Args({500, 10000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
