// One call's media path in one process on an injected clock: 20 ms frames of the mouth
// through the G.711 encoder, the sender's RTP session, the receiver's session with its
// reorder list, the decoder and the audio manager's playout to the speaker. Measures the
// CPU per frame (as a share of one core for one call), the mouth-to-ear delay of a click
// train next to the playout target, and the resident memory a call adds.
#include "CallPath.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using bench_media::CCallPath;
using bench_media::g_qwNow;
using bench_media::kFrame;
using bench_media::TAudioSide;

// The process's resident set [kB].
long ResidentKB() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The CPU time this thread has used [s] (getrusage).
double ThreadCPUSeconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU of one call per 20 ms frame, both directions of the media path and the playout; the
// mouth speaks a click every second, and the delay until the speaker plays it is reported.
void BM_OneCallPerFrame(benchmark::State& state) {
    TAudioSide side;
    CCallPath call(side.audio, 1);
    side.audio->Focus(1);
    std::vector<int16_t> quiet(kFrame, 0), click(kFrame, 0);
    for (size_t i = 0; i < 8; ++i)
        click[i] = 16000;
    int16_t speaker[kFrame];
    uint64_t frame = 0, clickAt = 0, delays = 0, delaySum = 0; // [samples]
    bool waiting = false;
    const double cpuBefore = ThreadCPUSeconds();
    for (auto _ : state) {
        const bool clicks = frame % 50 == 0;
        call.Speak(clicks ? click.data() : quiet.data());
        if (clicks && !waiting) {
            clickAt = frame * kFrame;
            waiting = true;
        }
        side.Step(speaker);
        for (size_t i = 0; i < kFrame && waiting; ++i)
            if (speaker[i] > 4000) {
                delaySum += frame * kFrame + i - clickAt;
                ++delays;
                waiting = false;
            }
        ++frame;
    }
    // One call needs 50 frames a second: the share of one core it takes [%].
    const double cpu = ThreadCPUSeconds() - cpuBefore;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
    state.SetLabel("per 20 ms frame of one call");
    state.counters["core_percent"] = frame != 0 ? cpu / (double(frame) * 0.020) * 100 : 0;
    state.counters["mouth_to_ear_ms"] =
        delays != 0 ? double(delaySum) / double(delays) / 8.0 : -1.0;
    state.counters["playout_target_ms"] = side.audio->GetSpeakerDevice().m_dwPanicFillMs;
}
BENCHMARK(BM_OneCallPerFrame);

// The resident memory of n calls set up and carrying a second of audio, over the process
// before them [kB per call], and the whole process's resident set with them [MB].
void BM_MemoryPerCall(benchmark::State& state) {
    const auto calls = static_cast<DWORD>(state.range(0));
    std::vector<int16_t> tone(kFrame);
    for (size_t i = 0; i < kFrame; ++i)
        tone[i] = static_cast<int16_t>((i % 40) * 400 - 8000);
    int16_t speaker[kFrame];
    double perCall = 0, total = 0;
    for (auto _ : state) {
        TAudioSide side;
        const long before = ResidentKB();
        {
            std::vector<std::unique_ptr<CCallPath>> paths;
            for (DWORD line = 1; line <= calls; ++line)
                paths.push_back(std::make_unique<CCallPath>(side.audio, line));
            for (int frame = 0; frame < 50; ++frame) {
                for (auto& path : paths)
                    path->Speak(tone.data());
                side.Step(speaker);
            }
            const long with = ResidentKB();
            perCall = double(with - before) / calls;
            total = double(with) / 1024.0;
        }
    }
    state.counters["kb_per_call"] = perCall;
    state.counters["process_rss_mb"] = total;
}
BENCHMARK(BM_MemoryPerCall)->Arg(1)->Arg(6)->Iterations(3);

} // namespace
