// One call's media path in one process on an injected clock, for the media benchmarks: 20 ms
// frames of the mouth through the G.711 encoder, the sender's RTP session, (optionally) a
// network of the benchmark's own, the receiver's session with its reorder list, the decoder
// and the audio manager's playout to a hand-driven speaker.
#pragma once
#include "AudioBenchWorld.h"
#include "DovAudioManager.h"
#include "DovCodecs.h"
#include "DovRTTPJitterBuffer.h"
#include "PlatformAudio.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bench_media {

inline constexpr DWORD kFrame = 160;
inline constexpr DWORD kPCMU = 0;

inline uint64_t g_qwNow = 1000000; // [ms] moved 20 ms a frame
inline uint64_t MovingClock() {
    return g_qwNow;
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
        if (m_fnNetwork)
            m_fnNetwork(std::vector<BYTE>(packet, packet + length));
        else
            m_cFar.ReceiveRTPPacket(packet, length, g_qwNow);
        KoFree(&packet);
    }
    // With a network, what the near session sends goes to it instead of straight to the far
    // session; the network hands it on with Deliver at the time it chooses.
    void SetNetwork(std::function<void(std::vector<BYTE>)> network) {
        m_fnNetwork = std::move(network);
    }
    void Deliver(const std::vector<BYTE>& packet) {
        m_cFar.ReceiveRTPPacket(packet.data(), DWORD(packet.size()), g_qwNow);
    }
    // The far session's release step, as the RTP manager's tick runs it.
    void Release() { m_cFar.ReleasePackets(g_qwNow); }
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
    std::function<void(std::vector<BYTE>)> m_fnNetwork;
};

// The audio manager on hand-driven devices, one line focused.
struct TAudioSide {
    explicit TAudioSide(const std::string& settings = "[settings]\nUseConcealment=1\n")
        : world("softdial-bench-call", settings) {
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

    CAudioBenchWorld world;
    platform::ManualAudioBackend backend;
    CDovAudioManager* audio = new CDovAudioManager;
    platform::AudioStream* out = nullptr;
    platform::AudioStream* in = nullptr;
    int16_t silence[kFrame] = {};
};

} // namespace bench_media
