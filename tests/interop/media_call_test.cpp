// A call whose media crosses real sockets: the SIP component places it with sipp on
// 127.0.0.1, the codec manager encodes and decodes, the RTP manager sends, reorders and
// releases. Voice comes back through sipp's RTP echo sample for sample; key events reach a
// peer phone's socket as RFC 4733 section 2.5 wants them.
#include "../KoCodec/SpeechFixture.h"
#include "../sip/driver/SipDriver.h"
#include "../sip/sipp/SippPeer.h"
#include "../sip/sipp/SippScenarios.h"
#include "DovCodecManager.h"
#include "DovRTPManager.h"

#include <gtest/gtest.h>
#include <spandsp.h>

#include <mutex>
#include <string>
#include <vector>

namespace {

using sipdriver::CSIPPeerHolder;
using sipdriver::CUDPPeer;
using sipdriver::FreeUDPPort;
using sipptest::SippPeer;

constexpr DWORD kLine = 1;
using sipptest::kSippLimit;

// The base of the RTP port pairs, chosen by each test before the components start.
std::atomic<uint16_t> g_rtpBase{0};

// The real RTP manager on the driver's connection server, bound to 127.0.0.1 with the
// test's base port.
class CLoopbackRTPManager final : public CDovRTPManager {
public:
    CLoopbackRTPManager() {
        SetConnectionServerForTest(sipdriver::Config().server.load());
        SetBindAddressForTest(sipdriver::kLoopback);
        SetLocalRTPAddressForTest(CKoIPAddress(sipdriver::kLoopback, g_rtpBase.load()));
    }
};

// The audio manager's side: keeps every sample the codec manager plays and counts lost
// stretches; a line in state 7 may send its INVITE at once.
class CHearingAudioManager final : public CKoLifeTime,
                                   public CKoRecordingIDovAudioManager,
                                   public CSIPPeerHolder {
    SIPDRIVER_STAND_IN_BODY(CHearingAudioManager, IDovAudioManager)
    HRESULT SetState(DWORD line, DWORD state) override {
        CKoRecordingIDovAudioManager::SetState(line, state);
        if (state == LINE_STATE_DIALING_MEDIA_READY && m_pSIP != nullptr)
            m_pSIP->NotifyAudioAdBeginPlayed(line);
        return S_OK;
    }
    HRESULT Play(DWORD, short* samples, DWORD count) override {
        std::lock_guard guard(m_lock);
        if (samples != nullptr)
            m_heard.insert(m_heard.end(), samples, samples + count);
        else
            m_lost += count;
        KoFree(&samples);
        return S_OK;
    }

public:
    std::vector<int16_t> Heard() {
        std::lock_guard guard(m_lock);
        return m_heard;
    }
    DWORD Lost() {
        std::lock_guard guard(m_lock);
        return m_lost;
    }

private:
    std::mutex m_lock;
    std::vector<int16_t> m_heard;
    DWORD m_lost = 0;
};

const STDovComponentFactory kMediaFactory = {
    DovNewComponent<sipdriver::CDriverSIPProtocol>, DovNewComponent<CDovCodecManager>,
    DovNewComponent<sipdriver::CDriverUI>,          DovNewComponent<CHearingAudioManager>,
    DovNewComponent<sipdriver::CDriverHTTPCalls>,   DovNewComponent<CLoopbackRTPManager>,
    DovNewComponent<sipdriver::CDriverUSB>,         DovNewComponent<sipdriver::CDriverBurrow>,
    DovNewComponent<sipdriver::CDriverMurmur>,
};

// sipp answers with PCMU and telephone events under payload type events, its media at
// mediaPort ("[media_port]": its own echo port), and waits for the BYE.
std::string AnsweringPeer(const std::string& mediaPort, int events) {
    using namespace sipptest;
    const std::string sdp = "      v=0\n"
                            "      o=sipp 1 1 IN IP4 [local_ip]\n"
                            "      s=-\n"
                            "      c=IN IP4 127.0.0.1\n"
                            "      t=0 0\n"
                            "      m=audio " +
                            mediaPort + " RTP/AVP 0 " + std::to_string(events) +
                            "\n"
                            "      a=rtpmap:0 PCMU/8000\n"
                            "      a=rtpmap:" +
                            std::to_string(events) +
                            " telephone-event/8000\n"
                            "      a=fmtp:" +
                            std::to_string(events) + " 0-15\n";
    const std::string ok = "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n"
                           "      [last_To:];tag=[pid]sipp[call_number]\n      [last_Call-ID:]\n"
                           "      [last_CSeq:]\n      Contact: <sip:sipp@[local_ip]:[local_port]>\n"
                           "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
                           sdp;
    return Scenario("media", Recv("INVITE") + Answer("100 Trying") + SendText(ok) + Recv("ACK") +
                                 "  <recv request=\"BYE\" timeout=\"20000\" />\n" +
                                 Answer("200 OK"));
}

class MediaCall : public sipdriver::SipDriverFixture {
protected:
    void SetUp() override {
        SipDriverFixture::SetUp();
        g_rtpBase = FreeUDPPort() & 0xFFFE;
    }
    // The components up with account 0 at sipp's port, and a call to it connected on line 1.
    void Call(uint16_t sippPort, const std::string& settings = "") {
        Start("[settings]\nSendRTPKeepAliveMessages=0\n" + settings, true, sippPort,
              &kMediaFactory);
        ui = Find<sipdriver::CDriverUI>(3);
        m_pHearing = Find<CHearingAudioManager>(2);
        m_pRTPManager = Find<CLoopbackRTPManager>(5);
        m_pCodecs = static_cast<IDovCodecManager*>(
            KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovCodecManager));
        ASSERT_NE(m_pCodecs, nullptr);
        sip->RequestLineSelect(kLine);
        sip->RequestCall(kLine, "sip:bob@127.0.0.1", 0, nullptr);
        ASSERT_TRUE(Until(
            [&] {
                for (int s : UIStates(kLine))
                    if (s == LINE_STATE_CONNECTED) return true;
                return false;
            },
            8000))
            << ::testing::PrintToString(UIStates(kLine)) << MediaState();
    }
    // The RTP manager's view of the line, for failure messages.
    std::string MediaState() {
        std::string out;
        test_support::RunOnThread(m_pRTPManager->GetOwnerThreadId(), [&] {
            CDovRTPManager::TLineInfo* line = m_pRTPManager->FindLine(kLine);
            out = " nat " + std::to_string(m_pRTPManager->GetNATMode());
            if (line != nullptr)
                out += " state " + std::to_string(line->m_dwState) + " ids " +
                       std::to_string(line->m_dwRTPID) + " listening " +
                       std::to_string(line->m_bRTPListening) +
                       std::to_string(line->m_bRTCPListening) + " port " +
                       std::to_string(line->m_wLocalPort) + " stun " +
                       std::to_string(line->m_cSTUN.m_bActive);
        });
        return out;
    }
    // One 20 ms frame to the encoder, as the audio manager sends the microphone's.
    void Speak(const int16_t* samples) {
        auto* block = static_cast<short*>(KoAlloc(160 * sizeof(short)));
        std::copy(samples, samples + 160, block);
        m_pCodecs->Encode(kLine, block, 160, 0);
    }
    // Runs fn on the RTP manager's thread with the line's session.
    void OnSession(const std::function<void(CDovRTTPJitterBuffer*)>& fn) {
        test_support::RunOnThread(m_pRTPManager->GetOwnerThreadId(), [&] {
            CDovRTPManager::TLineInfo* line = m_pRTPManager->FindLine(kLine);
            ASSERT_NE(line, nullptr);
            fn(line->m_pSession);
        });
    }

    CHearingAudioManager* m_pHearing = nullptr;
    CLoopbackRTPManager* m_pRTPManager = nullptr;
    IDovCodecManager* m_pCodecs = nullptr;
};

// Two seconds of speech go out as PCMU, come back from sipp's echo with our own SSRC and
// sequence numbers, pass the receive checks and the reorder list, and are decoded: what is
// played is the G.711 of what was spoken, sample for sample, with nothing lost.
TEST_F(MediaCall, VoiceComesBackThroughTheEchoSampleForSample) {
    const uint16_t port = FreeUDPPort();
    SippPeer peer(AnsweringPeer("[media_port]", 101), port, {"-rtp_echo"});
    ASSERT_NO_FATAL_FAILURE(Call(port));
    const std::vector<int16_t> speech = fixture::Speech();
    constexpr size_t kFrames = 100;
    ASSERT_GE(speech.size(), kFrames * 160);
    // A few frames at a time, each burst waited for, so no socket buffer overflows.
    for (size_t frame = 0; frame < kFrames; frame += 5) {
        for (size_t i = frame; i < frame + 5; ++i)
            Speak(&speech[i * 160]);
        ASSERT_TRUE(Until([&] { return m_pHearing->Heard().size() >= (frame + 5) * 160; }))
            << "frame " << frame << ", heard " << m_pHearing->Heard().size();
    }
    const std::vector<int16_t> heard = m_pHearing->Heard();
    ASSERT_EQ(heard.size(), kFrames * 160);
    EXPECT_EQ(m_pHearing->Lost(), 0u);
    size_t differing = 0;
    for (size_t i = 0; i < heard.size(); ++i)
        differing += heard[i] != ulaw_to_linear(linear_to_ulaw(speech[i])) ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    OnSession([&](CDovRTTPJitterBuffer* session) {
        EXPECT_EQ(session->GetReceivedPackets(), kFrames);
        EXPECT_EQ(session->GetRemoteSSRC(), session->GetSSRC()); // our own stream, echoed
        EXPECT_EQ(session->GetHeldCount(), 0u);
    });
    sip->RequestLineHangup(kLine);
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
}

// One key event as the peer phone's socket sees it.
struct TEventPacket {
    bool marker = false;
    WORD sequence = 0;
    DWORD timestamp = 0, ssrc = 0;
    BYTE code = 0, flags = 0;
    WORD duration = 0;
};

DWORD Read32(const std::string& p, size_t at) {
    return DWORD(BYTE(p[at])) << 24 | DWORD(BYTE(p[at + 1])) << 16 | DWORD(BYTE(p[at + 2])) << 8 |
           BYTE(p[at + 3]);
}
WORD Read16(const std::string& p, size_t at) {
    return WORD(BYTE(p[at]) << 8 | BYTE(p[at + 1]));
}

// Keys pressed in a call reach the peer under the payload type its SDP gave telephone
// events (96 here, not our 101), each as RFC 4733 section 2.5.1 sends one: a start packet
// with the marker, the duration growing by a packet's worth under one timestamp, and the
// end packet three times with new sequence numbers (section 2.5.1.4). The stream's SSRC and
// sequence numbers carry on from the voice before; a new key has a later timestamp.
TEST_F(MediaCall, KeyEventsReachThePeerAsRFC4733Wants) {
    CUDPPeer phone; // the peer phone's media socket
    const uint16_t port = FreeUDPPort();
    SippPeer peer(AnsweringPeer(std::to_string(phone.Port()), 96), port);
    ASSERT_NO_FATAL_FAILURE(Call(port, "DTMFToneLengthInSamples=800\n"));
    const std::vector<int16_t> speech = fixture::Speech();
    for (size_t i = 0; i < 5; ++i)
        Speak(&speech[i * 160]);
    std::vector<std::string> voice;
    while (voice.size() < 5) {
        const std::string p = phone.Receive();
        ASSERT_FALSE(p.empty()) << voice.size() << " voice packets";
        if ((p[1] & 0x7F) == 0) voice.push_back(p);
    }

    sip->RequestDTMF(kLine, 5, 0, 0);
    sip->RequestDTMF(kLine, 11, 0, 0);
    std::vector<TEventPacket> events;
    while (events.size() < 14) {
        const std::string p = phone.Receive(3000);
        ASSERT_FALSE(p.empty()) << events.size() << " event packets";
        if ((p[1] & 0x7F) != 96) continue;
        ASSERT_EQ(p.size(), 16u);
        events.push_back({(p[1] & 0x80) != 0, Read16(p, 2), Read32(p, 4), Read32(p, 8), BYTE(p[12]),
                          BYTE(p[13]), Read16(p, 14)});
    }
    const DWORD ssrc = Read32(voice[0], 8);
    const WORD lastVoiceSequence = Read16(voice.back(), 2);
    const DWORD lastVoiceTimestamp = Read32(voice.back(), 4);
    const std::vector<WORD> durations = {160, 320, 480, 640, 800, 800, 800};
    for (size_t key = 0; key < 2; ++key) {
        const TEventPacket& first = events[key * 7];
        for (size_t i = 0; i < 7; ++i) {
            const TEventPacket& e = events[key * 7 + i];
            SCOPED_TRACE("key " + std::to_string(key) + ", packet " + std::to_string(i));
            EXPECT_EQ(e.code, key == 0 ? 5 : 11);
            EXPECT_EQ(e.marker, i == 0);
            EXPECT_EQ(e.flags, i >= 4 ? 0x8A : 0x0A); // end bit on the last three, volume 10
            EXPECT_EQ(e.duration, durations[i]);
            EXPECT_EQ(e.timestamp, first.timestamp);
            EXPECT_EQ(e.ssrc, ssrc);
            EXPECT_EQ(e.sequence, WORD(lastVoiceSequence + 1 + key * 7 + i));
        }
    }
    // Both keys began with or after the last voice frame, the second after the first ended.
    EXPECT_GE(int32_t(events[0].timestamp - lastVoiceTimestamp), 0);
    EXPECT_GE(int32_t(events[7].timestamp - events[0].timestamp), 800);
    // Voice after the keys goes on with its own clock: the events did not move it.
    Speak(&speech[5 * 160]);
    std::string after;
    while (after.empty() || (after[1] & 0x7F) != 0) {
        after = phone.Receive();
        ASSERT_FALSE(after.empty());
    }
    ASSERT_EQ(after.size(), 172u);
    EXPECT_EQ(Read32(after, 4), lastVoiceTimestamp + 160);
    EXPECT_EQ(Read16(after, 2), WORD(lastVoiceSequence + 15));
    sip->RequestLineHangup(kLine);
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
}

} // namespace
