// One call's media path in one process on an injected clock: 20 ms frames of the mouth
// through the G.711 encoder, the sender's RTP session, the receiver's session with its
// reorder list, the decoder and the audio manager's playout to the speaker. Measures the
// CPU per frame (as a share of one core for one call), the mouth-to-ear delay of a click
// train next to the playout target, and the resident memory a call adds.
#include "AudioBenchWorld.h"
#include "DovAudioManager.h"
#include "DovCodecs.h"
#include "DovRTTPJitterBuffer.h"
#include "PlatformAudio.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr DWORD kFrame = 160;
constexpr DWORD kPCMU = 0;

uint64_t g_qwNow = 1000000; // [ms] moved 20 ms a frame
uint64_t MovingClock() {
    return g_qwNow;
}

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

struct ReleaseCodec {
    void operator()(IKoReference* codec) const {
        if (codec != nullptr) codec->Unreference();
    }
};

// One call's two ends: what the encoder makes is sent at once, what the far session
// releases is decoded and played on the audio manager's line.
class CCallPath final : public IDovEncodeCodecSink,
                        public IDovDecodeCodecSink,
                        public IDovRTTPJitterBufferSink {
public:
    CCallPath(CDovAudioManager* audio, DWORD line) : m_pAudio(audio), m_dwLine(line) {
        m_pEncoder.reset(DovCreateEncodeCodec(kPCMU, 0, true));
        m_pDecoder.reset(DovCreateDecodeCodec(kPCMU, 0));
        m_pEncoder->Init(line, 0, this);
        m_pEncoder->Start();
        m_pDecoder->Init(line, 0, this);
        m_pDecoder->Start();
        for (CDovRTTPJitterBuffer* session : {&m_cNear, &m_cFar}) {
            session->Init(line, this);
            session->SetPayloadMapping(kPCMU, kPCMU, kPCMU);
            session->StartSession(g_qwNow);
        }
        audio->Start(line);
        audio->SetState(line, 16);
    }
    void Speak(const int16_t* frame) { m_pEncoder->Encode(frame, kFrame, 0); }

    HRESULT NotifyEncoded(DWORD, DWORD timestamp, DWORD type, BYTE* payload, DWORD bytes,
                          BYTE marker) override {
        m_cNear.SendRTPPacket(type, timestamp, payload, bytes, marker, g_qwNow);
        KoFree(&payload);
        return S_OK;
    }
    void NotifySendRTPPacket(DWORD, BYTE* packet, DWORD length) override {
        m_cFar.ReceiveRTPPacket(packet, length, g_qwNow);
        KoFree(&packet);
    }
    void NotifyReceivedPayload(DWORD, DWORD, DWORD timestamp, BYTE* payload,
                               DWORD length) override {
        m_pDecoder->Decode(timestamp, payload, length);
        KoFree(&payload);
    }
    HRESULT NotifyDecoded(DWORD, short* samples, DWORD count) override {
        return m_pAudio->Play(m_dwLine, samples, count);
    }
    void NotifySendRTCPPacket(DWORD, BYTE* packet, DWORD) override { KoFree(&packet); }
    void NotifySealwireMode(DWORD, DWORD) override {}
    DWORD GetSealwireAlgorithm() override { return 0; }

private:
    CDovAudioManager* m_pAudio;
    DWORD m_dwLine;
    std::unique_ptr<IDovEncodeCodec, ReleaseCodec> m_pEncoder;
    std::unique_ptr<IDovDecodeCodec, ReleaseCodec> m_pDecoder;
    CDovRTTPJitterBuffer m_cNear, m_cFar;
};

// The audio manager on hand-driven devices, one line focused.
struct TAudioSide {
    TAudioSide() {
        audio->SetClockForTest(&MovingClock);
        audio->SetTimerForTest(world.Timer());
        audio->SetAudioBackendForTest(&backend);
        audio->Init(1);
        audio->Init(2);
    }
    ~TAudioSide() {
        audio->Done(5);
        audio->Unreference();
    }
    // One 20 ms step of the devices and the component's tick; speaker gets what was played.
    void Step(int16_t* speaker) {
        if (out == nullptr) {
            out = backend.Streams(platform::AudioDirection::kOutput).at(0);
            in = backend.Streams(platform::AudioDirection::kInput).at(0);
        }
        out->Render(speaker, kFrame);
        in->Capture(silence, kFrame);
        audio->NotifyTimeEvent(0, 0);
        g_qwNow += 20;
    }

    bench_media::CAudioBenchWorld world{"softdial-bench-call", "[settings]\nUseConcealment=1\n"};
    platform::ManualAudioBackend backend;
    CDovAudioManager* audio = new CDovAudioManager;
    platform::AudioStream* out = nullptr;
    platform::AudioStream* in = nullptr;
    int16_t silence[kFrame] = {};
};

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
