// The playout delay of one call on an injected clock: from the arrival of a packet at the
// receiving RTP session to the moment the speaker plays its first sample, on a clean path and
// on one that reorders 5 % of the packets and holds everything for 60 ms every two seconds;
// and, once such a path turns clean, how long the playout target takes to come back down.
// The mouth talks in spurts of 1.5 s with 1 s pauses; each spurt carries one click whose
// packet is followed through.
#include "CallPath.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

namespace {

using bench_media::CCallPath;
using bench_media::g_qwNow;
using bench_media::kFrame;
using bench_media::TAudioSide;

constexpr uint64_t kFrameMs = 20;
constexpr int kSpurtFrames = 75; // 1.5 s of speech
constexpr int kPauseFrames = 50; // 1 s of silence, past the speaker detector's hangover
constexpr int kClickFrame = 25;  // the click's frame within its spurt
constexpr uint64_t kBurstEveryMs = 2000;
constexpr uint64_t kBurstMs = 60;
constexpr int16_t kClickLevel = 12000;

enum class Path { kClean, kJittery };

// The network between the two sessions: each packet with the time it reaches the far side.
class CNetwork {
public:
    explicit CNetwork(Path path) : m_eNetPath(path) {}

    // A packet sent now, carrying mouth frame frame.
    void Send(std::vector<BYTE> packet, int frame) {
        uint64_t at = g_qwNow;
        if (m_eNetPath == Path::kJittery) {
            // Everything sent within a burst waits until it is over.
            const uint64_t intoBurst = g_qwNow % kBurstEveryMs;
            if (intoBurst < kBurstMs) at = g_qwNow - intoBurst + kBurstMs;
            // One packet in twenty comes in behind the next one.
            if (++m_nSent % 20 == 7) at += kFrameMs + 1;
        }
        m_listInFlight.push_back({at, frame, std::move(packet)});
    }
    // Hands the far side what is due now, in the order it arrives; *clickArrival gets the
    // arrival time of the packet of frame click.
    void Deliver(CCallPath& call, int click, uint64_t* clickArrival) {
        std::stable_sort(m_listInFlight.begin(), m_listInFlight.end(),
                         [](const TPacket& a, const TPacket& b) { return a.at < b.at; });
        while (!m_listInFlight.empty() && m_listInFlight.front().at <= g_qwNow) {
            if (m_listInFlight.front().frame == click) *clickArrival = g_qwNow;
            call.Deliver(m_listInFlight.front().bytes);
            m_listInFlight.erase(m_listInFlight.begin());
        }
    }
    void SetPath(Path path) { m_eNetPath = path; }

private:
    struct TPacket {
        uint64_t at;
        int frame;
        std::vector<BYTE> bytes;
    };
    Path m_eNetPath;
    int m_nSent = 0;
    std::vector<TPacket> m_listInFlight;
};

// A call that runs frame by frame: the mouth's spurts through the network to the speaker.
class CDelayRun {
public:
    explicit CDelayRun(Path path)
        : m_side("[settings]\nUseConcealment=1\nHoldInJitterBufferInMilliseconds=100\n"),
          m_call(m_side.audio, 1), m_network(path) {
        m_side.audio->Focus(1);
        m_call.SetNetwork(
            [this](std::vector<BYTE> packet) { m_network.Send(std::move(packet), m_nFrame); });
    }

    // One 20 ms frame; a click heard in it adds its arrival-to-play delay [ms].
    void Frame() {
        const int inCycle = m_nFrame % (kSpurtFrames + kPauseFrames);
        int16_t mouth[kFrame] = {};
        if (inCycle < kSpurtFrames) {
            for (DWORD i = 0; i < kFrame; ++i)
                mouth[i] = int16_t(
                    1500 * std::sin(2 * M_PI * 440 * double(m_nFrame * kFrame + i) / 8000.0));
            if (inCycle == kClickFrame) {
                std::fill(mouth, mouth + 8, kClickLevel);
                m_nClickFrame = m_nFrame;
                m_bWaiting = true;
            }
        }
        m_call.Speak(mouth);
        m_network.Deliver(m_call, m_nClickFrame, &m_qwClickArrival);
        if (m_nFrame % 3 == 0) m_call.Release(); // the RTP manager's 60 ms tick
        int16_t speaker[kFrame];
        const uint64_t renderedAt = g_qwNow;
        m_side.Step(speaker);
        for (DWORD i = 0; i < kFrame && m_bWaiting; ++i)
            if (speaker[i] > kClickLevel / 2 && m_qwClickArrival != 0) {
                m_listDelays.push_back(double(renderedAt - m_qwClickArrival) + i / 8.0);
                m_bWaiting = false;
                m_qwClickArrival = 0;
            }
        ++m_nFrame;
    }
    void SetPath(Path path) { m_network.SetPath(path); }
    DWORD Target() const { return m_side.audio->GetSpeakerDevice().m_dwPanicFillMs; }
    DWORD Floor() const { return m_side.audio->GetSpeakerDevice().m_dwPanicFloorMs; }
    std::vector<double>& Delays() { return m_listDelays; }

private:
    TAudioSide m_side;
    CCallPath m_call;
    CNetwork m_network;
    int m_nFrame = 0;
    int m_nClickFrame = -1;
    bool m_bWaiting = false;
    uint64_t m_qwClickArrival = 0;
    std::vector<double> m_listDelays; // [ms]
};

void Report(benchmark::State& state, std::vector<double> delays) {
    std::sort(delays.begin(), delays.end());
    double sum = 0;
    for (double d : delays)
        sum += d;
    state.counters["clicks"] = double(delays.size());
    state.counters["arrival_to_play_mean_ms"] = delays.empty() ? -1 : sum / double(delays.size());
    state.counters["arrival_to_play_max_ms"] = delays.empty() ? -1 : delays.back();
}

// 60 s of a call on the path of the argument (0 clean, 1 jittery).
void BM_ArrivalToPlay(benchmark::State& state) {
    const Path path = state.range(0) == 0 ? Path::kClean : Path::kJittery;
    for (auto _ : state) {
        CDelayRun run(path);
        for (int frame = 0; frame < 3000; ++frame)
            run.Frame();
        Report(state, run.Delays());
        state.counters["playout_target_ms"] = run.Target();
    }
    state.SetLabel(path == Path::kClean ? "clean path" : "5 % reordered, 60 ms bursts");
}
BENCHMARK(BM_ArrivalToPlay)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

// 20 s on the jittery path, then clean: the seconds until the playout target is back at its
// floor, and the delay of the clicks of the clean part's last 20 s.
void BM_ShrinkBack(benchmark::State& state) {
    for (auto _ : state) {
        CDelayRun run(Path::kJittery);
        for (int frame = 0; frame < 1000; ++frame)
            run.Frame();
        const DWORD raised = run.Target();
        run.SetPath(Path::kClean);
        int frames = 0;
        while (run.Target() > run.Floor() && frames < 3000) {
            run.Frame();
            ++frames;
        }
        const int settleFrames = 1000;
        run.Delays().clear();
        for (int frame = 0; frame < settleFrames; ++frame)
            run.Frame();
        state.counters["raised_target_ms"] = raised;
        state.counters["back_to_floor_s"] = frames < 3000 ? frames * 0.02 : -1;
        Report(state, run.Delays());
    }
}
BENCHMARK(BM_ShrinkBack)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
