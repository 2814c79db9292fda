// The audio manager bound to a test thread, with recording peers registered under the keys
// it looks up, an injected clock and timer, a settings store, and hand-driven sound devices.
// Every look at the component's state runs on its own thread.
#pragma once
#include "../../platform/audio/WavTestFiles.h"
#include "../../shell/proxies/ProxyTestSupport.h"
#include "../../shell/settings/SettingsFixture.h"
#include "DovAudioManager.h"
#include "KoProxyRegistrar.h"
#include "PlatformAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The codec manager's side of the capture path: every Encode as "line:sample/skipped" (the
// sample when all 160 are equal, else "mixed") and every SilenceStarted as "line:S".
class CTestCodecManager : public CKoNothingIDovCodecManager {
public:
    HRESULT Encode(DWORD dwLine, short* pSamples, DWORD dwSamples, DWORD dwSkipped) override {
        std::string value = "mixed";
        if (pSamples != nullptr && dwSamples == 160) {
            bool same = true;
            for (DWORD i = 1; i < dwSamples; ++i)
                same = same && pSamples[i] == pSamples[0];
            if (same) value = std::to_string(pSamples[0]);
        }
        Add(std::to_string(dwLine) + ":" + value + "/" + std::to_string(dwSkipped));
        if (pSamples != nullptr) {
            std::lock_guard guard(m_lock);
            m_frames.emplace_back(pSamples, pSamples + dwSamples);
        }
        KoFree(&pSamples);
        return S_OK;
    }
    HRESULT SilenceStarted(DWORD dwLine) override {
        Add(std::to_string(dwLine) + ":S");
        return S_OK;
    }
    std::vector<std::string> Take() {
        std::lock_guard guard(m_lock);
        std::vector<std::string> events;
        events.swap(m_events);
        return events;
    }
    // The samples of every Encode since the last call, in order.
    std::vector<std::vector<short>> TakeFrames() {
        std::lock_guard guard(m_lock);
        std::vector<std::vector<short>> frames;
        frames.swap(m_frames);
        return frames;
    }

private:
    void Add(std::string event) {
        std::lock_guard guard(m_lock);
        m_events.push_back(std::move(event));
    }
    std::mutex m_lock;
    std::vector<std::string> m_events;
    std::vector<std::vector<short>> m_frames;
};

// A peer object and its proxy, registered under the interface's key on a thread.
template <class Implementation> class TestPeer {
public:
    using Interface = typename Implementation::Interface;
    explicit TestPeer(DWORD thread) {
        m_proxy.SetTarget(m_pObject->GetInterfaceReference(), m_pObject->GetReferenceFace(),
                          nullptr, thread);
        KoGetProxyRegistrar()->Register(KoInterfaceInfo<Interface>::kKeyText, nullptr, thread,
                                        m_pObject->GetInterfaceReference(),
                                        m_pObject->GetReferenceFace(), &m_proxy,
                                        m_proxy.GetInterfaceReference(), nullptr);
    }
    ~TestPeer() { m_pObject->Unreference(); }
    TestPeer(const TestPeer&) = delete;
    TestPeer& operator=(const TestPeer&) = delete;
    CKoReferenced<Implementation>* operator->() { return m_pObject; }

private:
    CKoReferenced<Implementation>* m_pObject = new CKoReferenced<Implementation>;
    typename KoInterfaceInfo<Interface>::Proxy m_proxy;
};

// One component with its thread, peers and timer, taken down in order at the end.
struct AudioRig {
    AudioRig() = default;
    ~AudioRig() {
        if (pAudio != nullptr) {
            pAudio->GetLifeTimeProxy()->Done(5);
            Drain();
            pAudio->UnregisterProxyDeclarations();
        }
        KoGetProxyRegistrar()->UnregisterAll();
        Drain();
        sip.reset();
        codec.reset();
        ui.reset();
        murmur.reset();
        thread.reset();
        if (pAudio != nullptr) pAudio->Unreference();
        pTimer->Unreference();
    }
    AudioRig(const AudioRig&) = delete;
    AudioRig& operator=(const AudioRig&) = delete;
    void Drain() {
        thread->Drain();
        thread->Drain();
    }

    std::unique_ptr<TestThread> thread = std::make_unique<TestThread>();
    std::unique_ptr<TestPeer<CKoRecordingIDovSIPProtocol>> sip =
        std::make_unique<TestPeer<CKoRecordingIDovSIPProtocol>>(thread->Id());
    std::unique_ptr<TestPeer<CTestCodecManager>> codec =
        std::make_unique<TestPeer<CTestCodecManager>>(thread->Id());
    std::unique_ptr<TestPeer<CKoRecordingIDovSIPUI>> ui =
        std::make_unique<TestPeer<CKoRecordingIDovSIPUI>>(thread->Id());
    std::unique_ptr<TestPeer<CKoRecordingIDovMurmur>> murmur =
        std::make_unique<TestPeer<CKoRecordingIDovMurmur>>(thread->Id());
    CKoTimer* pTimer = nullptr;
    CDovAudioManager* pAudio = nullptr;
};

class AudioManagerFixture : public SettingsFixture {
protected:
    static constexpr uint64_t kStart = 1000000; // [ms] the fake clock's start

    static std::atomic<uint64_t>& Clock() {
        static std::atomic<uint64_t> now{kStart};
        return now;
    }
    static uint64_t FakeClock() { return Clock().load(); }

    void SetUp() override {
        SettingsFixture::SetUp();
        Clock() = kStart;
    }
    void TearDown() override {
        m_rig.reset();
        SettingsFixture::TearDown();
    }

    // Makes a new component (after taking down the one before) with the settings given as
    // INI text, and runs phases 1 and 2.
    void Create(const char* settings = "", platform::AudioBackend* backend = nullptr) {
        m_rig.reset();
        m_rig = std::make_unique<AudioRig>();
        Load(settings, true);
        m_rig->pTimer = new CKoTimer(&FakeClock);
        m_pAudio = m_rig->pAudio = new CDovAudioManager;
        m_pAudio->SetClockForTest(&FakeClock);
        m_pAudio->SetTimerForTest(m_rig->pTimer);
        m_pAudio->SetAudioBackendForTest(backend != nullptr ? backend : &m_backend);
        m_pAudio->RegisterProxyDeclarations(nullptr, m_rig->thread->Id(), m_pAudio);
        m_pAudio->GetLifeTimeProxy()->Init(1);
        m_pAudio->GetLifeTimeProxy()->Init(2);
        Drain();
    }

    IDovAudioManager* Audio() {
        return static_cast<IDovAudioManager*>(
            m_pAudio->m_proxyIDovAudioManager.GetInterfaceReference());
    }
    CTestCodecManager& Codec() {
        return *static_cast<CTestCodecManager*>(m_rig->codec->operator->());
    }
    // One tick at the fake clock's time now + advance [ms]; what was posted before runs
    // first, at the time before.
    void Tick(uint64_t advance = 0) {
        Drain();
        Clock() += advance;
        m_pAudio->m_proxyIKoTimerSink.NotifyTimeEvent(0, 0);
        Drain();
    }
    // Runs everything posted so far, including the peers' calls that it posted in turn.
    void Drain() { m_rig->Drain(); }
    // Runs what on the component's thread and waits for it.
    void OnThread(const std::function<void(CDovAudioManager*)>& what) {
        class Call final : public IKoStub {
        public:
            Call(std::function<void()> f, platform::Event* done)
                : m_f(std::move(f)), m_pDone(done) {}
            void Invoke(IKoReference*) override {
                m_f();
                m_pDone->Set();
            }

        private:
            std::function<void()> m_f;
            platform::Event* m_pDone;
        };
        platform::Event done(true);
        Call call([&] { what(m_pAudio); }, &done);
        KoPostWork(nullptr, m_rig->thread->Id(), &call, nullptr);
        done.Wait(platform::kWaitForever);
    }
    bool SpeakerOpen() {
        bool open = false;
        OnThread([&](CDovAudioManager* a) { open = a->GetSpeakerDevice().m_bOpen != 0; });
        return open;
    }
    DWORD AudioState() {
        DWORD state = 0;
        OnThread([&](CDovAudioManager* a) { state = a->GetAudioState(); });
        return state;
    }
    std::vector<std::string> SIPCalls() { return (*m_rig->sip)->Texts(); }
    void ClearSIPCalls() { (*m_rig->sip)->Clear(); }
    std::vector<std::string> MurmurCalls() { return (*m_rig->murmur)->Texts(); }
    std::vector<std::string> UICalls() { return (*m_rig->ui)->Texts(); }

    // The speaker: the first output stream opened and still open.
    platform::AudioStream* Speaker() {
        auto streams = m_backend.Streams(platform::AudioDirection::kOutput);
        return streams.empty() ? nullptr : streams[0];
    }
    platform::AudioStream* Microphone() {
        auto streams = m_backend.Streams(platform::AudioDirection::kInput);
        return streams.empty() ? nullptr : streams[0];
    }
    // Plays count samples out of the speaker (silence where nothing is queued).
    std::vector<int16_t> Hear(uint32_t count) {
        Drain();
        std::vector<int16_t> out(count, 0);
        if (platform::AudioStream* speaker = Speaker()) speaker->Render(out.data(), count);
        return out;
    }
    // Everything queued in the speaker.
    std::vector<int16_t> HearQueued() {
        Drain();
        platform::AudioStream* speaker = Speaker();
        return Hear(speaker != nullptr ? speaker->QueuedSamples() : 0);
    }
    // Runs the device in real time for frames × 20 ms: each step the speaker plays one frame,
    // the microphone (when given) records one frame, the clock moves on 20 ms and the
    // component ticks. Returns what the speaker played.
    std::vector<int16_t> RunFrames(int frames, const std::vector<int16_t>* microphone = nullptr) {
        std::vector<int16_t> heard;
        for (int i = 0; i < frames; ++i) {
            std::vector<int16_t> frame = Hear(160);
            heard.insert(heard.end(), frame.begin(), frame.end());
            if (microphone != nullptr && Microphone() != nullptr)
                Microphone()->Capture(microphone->data(), 160);
            Tick(20);
        }
        return heard;
    }

    platform::ManualAudioBackend m_backend;
    std::unique_ptr<AudioRig> m_rig;
    CDovAudioManager* m_pAudio = nullptr;
};
