// The RTP manager on a component thread with recording peers, a real connection server and
// loopback peer sockets; its tick runs on a timer driven by the test's clock.
#include "../../shell/proxies/ProxyTestSupport.h"
#include "../../support/FreePorts.h"
#include "../../support/LoopbackUDP.h"
#include "../../support/ThreadWork.h"
#include "../codecs/CodecTestSupport.h"
#include "DovRTPManager.h"
#include "DovSTUNMessage.h"
#include "KoConnectionServer.h"
#include "KoProxyRegistrar.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<BYTE>;
constexpr DWORD kLoopback = 0x7F000001;

std::atomic<uint64_t> g_now{100000};
uint64_t TestClock() {
    return g_now.load();
}

// The keep-alive that opens a NAT's path to the peer: 17 bytes, payload type 13, "rlrwh".
bool IsKeepAlive(const Bytes& packet) {
    return packet.size() == 17 && packet[0] == 0x80 && packet[1] == 13 &&
           std::string(packet.begin() + 12, packet.end()) == "rlrwh";
}

// A UDP socket of the test on 127.0.0.1 (port 0: any free one).
class PeerSocket : public test_support::CLoopbackUDP {
public:
    explicit PeerSocket(uint16_t port = 0, uint32_t address = kLoopback)
        : CLoopbackUDP(port, address) {}
    // One datagram past the keep-alive that opened the path (the tests of that keep-alive
    // read it with ReceiveBytes), empty after 200 ms; *from gets its source port,
    // *fromAddress its source address.
    Bytes Receive(uint16_t* from = nullptr, uint32_t* fromAddress = nullptr) const {
        Bytes packet = ReceiveBytes(200, from, fromAddress);
        if (IsKeepAlive(packet)) packet = ReceiveBytes(200, from, fromAddress);
        return packet;
    }
};

Bytes Rtp(WORD sequence, DWORD ssrc) {
    Bytes b = {0x80,
               0,
               BYTE(sequence >> 8),
               BYTE(sequence),
               0,
               0,
               1,
               0,
               BYTE(ssrc >> 24),
               BYTE(ssrc >> 16),
               BYTE(ssrc >> 8),
               BYTE(ssrc),
               0xAA,
               0xBB};
    return b;
}

class RecordingPeers : public CKoNothingIDovSIPProtocol {
public:
    HRESULT NotifyRTPReady(DWORD line, WORD local, WORD pub) override {
        std::lock_guard g(lock);
        ready.push_back({line, local, pub});
        return S_OK;
    }
    struct Ready {
        DWORD line;
        WORD local, pub;
    };
    HRESULT RequestLineHangup(DWORD line) override {
        std::lock_guard g(lock);
        hangups.push_back(line);
        return S_OK;
    }
    std::mutex lock;
    std::vector<Ready> ready;
    std::vector<DWORD> hangups;
};

class RecordingCodec : public CKoNothingIDovCodecManager {
public:
    HRESULT Decode(DWORD line, DWORD type, DWORD timestamp, BYTE* payload, DWORD length) override {
        {
            std::lock_guard g(lock);
            codectest::Payload p{line, timestamp, type, {}, 0};
            if (payload != nullptr) p.bytes.assign(payload, payload + length);
            payloads.push_back(std::move(p));
        }
        ++decoded;
        KoFree(&payload);
        return S_OK;
    }
    std::atomic<int> decoded{0};
    std::mutex lock;
    std::vector<codectest::Payload> payloads;
};

class RecordingAudio : public CKoNothingIDovAudioManager {
public:
    HRESULT RequestForceLastWasVoice(DWORD, BYTE) override {
        ++forced;
        return S_OK;
    }
    std::atomic<int> forced{0};
};

class RecordingBurrow : public CKoNothingIDovBurrow {
public:
    HRESULT NotifyRequestRTPPorts(DWORD) override {
        ++requests;
        return S_OK;
    }
    HRESULT NotifyRequestClosePort(WORD) override {
        ++closes;
        return S_OK;
    }
    std::atomic<int> requests{0}, closes{0};
};

class RecordingUI : public CKoNothingIDovSIPUI {
public:
    HRESULT NotifyLineMessage(DWORD, DWORD code, const char* text) override {
        std::lock_guard g(lock);
        messages.emplace_back(code, text != nullptr ? text : "");
        return S_OK;
    }
    std::mutex lock;
    std::vector<std::pair<DWORD, std::string>> messages;
};

class RTPManager : public codectest::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        Load("[settings]\nSendRTPKeepAliveMessages=0\n[ui_messages]\n"
             "NeitherPartyEngagedSealwire=Disengaged\n");
        ASSERT_TRUE(m_server->Start(0));
        m_base = test_support::FreeLoopbackPortPair();
        ASSERT_NE(m_base, 0);
        m_pManager->SetClockForTest(TestClock);
        m_pManager->SetTimerForTest(m_timer);
        m_pManager->SetConnectionServerForTest(m_server);
        m_pManager->SetLocalRTPAddressForTest(CKoIPAddress(kLoopback, m_base));
        m_pManager->SetBindAddressForTest(kLoopback);
        // A DNS server that is not there: STUN servers are found by their host text.
        CKoList<CKoIPAddress> dns;
        dns.AddTail(CKoIPAddress(kLoopback, 9));
        m_pManager->SetDNSServersForTest(dns);
        CKoProxyRegistrar* r = KoGetProxyRegistrar();
        Register(r, KEYTEXT_IDovSIPProtocol, m_sip, &m_sipProxy);
        Register(r, KEYTEXT_IDovCodecManager, m_codec, &m_codecProxy);
        Register(r, KEYTEXT_IDovAudioManager, m_audio, &m_audioProxy);
        Register(r, KEYTEXT_IDovBurrow, m_burrow, &m_burrowProxy);
        Register(r, KEYTEXT_IDovSIPUI, m_ui, &m_uiProxy);
        m_pManager->RegisterProxyDeclarations(nullptr, m_thread.Id(), m_pManager);
        ASSERT_TRUE(r->BroadcastLifeTime(1, true));
        ASSERT_TRUE(r->BroadcastLifeTime(2, true));
        m_rtp = static_cast<IDovRTPManager*>(r->LookupProxy(KEYTEXT_IDovRTPManager));
        ASSERT_NE(m_rtp, nullptr);
    }
    template <class T, class P>
    void Register(CKoProxyRegistrar* r, const char* key, T* peer, P* proxy) {
        r->Register(key, nullptr, m_thread.Id(), peer->GetInterfaceReference(),
                    peer->GetReferenceFace(), proxy, proxy->GetInterfaceReference(), nullptr);
    }
    void TearDown() override {
        CKoProxyRegistrar* r = KoGetProxyRegistrar();
        EXPECT_TRUE(r->BroadcastLifeTime(5, true));
        EXPECT_TRUE(r->BroadcastLifeTime(6, true));
        m_server->Stop();
        m_thread.Drain();
        m_pManager->UnregisterProxyDeclarations();
        for (const char* key : {KEYTEXT_IDovSIPProtocol, KEYTEXT_IDovCodecManager,
                                KEYTEXT_IDovAudioManager, KEYTEXT_IDovBurrow, KEYTEXT_IDovSIPUI})
            r->Unregister(key);
        m_thread.Drain();
        m_pManager->Unreference();
        m_server->Unreference();
        m_timer->Unreference();
        m_sip->Unreference();
        m_codec->Unreference();
        m_audio->Unreference();
        m_burrow->Unreference();
        m_ui->Unreference();
        SettingsTest::TearDown();
    }
    void Run(const std::function<void()>& fn) {
        std::atomic<bool> done{false};
        KoPostWork(nullptr, m_thread.Id(), new test_support::CFunctionStub([&] {
                       fn();
                       done = true;
                   }),
                   nullptr);
        m_thread.Drain();
        EXPECT_TRUE(done.load());
    }
    // Polls pred on the component's thread until it holds (30 s at most).
    bool Until(const std::function<bool()>& pred) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            bool ok = false;
            Run([&] { ok = pred(); });
            if (ok) return true;
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Tick(uint64_t ms = CDovRTPManager::kTickMs) {
        g_now += ms;
        m_timer->FireDueTimers();
        m_thread.Drain();
    }
    std::vector<RecordingPeers::Ready> Ready() {
        std::lock_guard g(m_sip->lock);
        return m_sip->ready;
    }
    bool UntilReady(size_t count) {
        return Until([&] { return Ready().size() >= count; });
    }
    // A line in a call to the peer at 127.0.0.1:port, sockets listening.
    void Connect(DWORD line, uint16_t peerPort, uint32_t peerAddress = kLoopback) {
        m_rtp->SetState(line, 16);
        m_rtp->NotifyPayloadNumber(line, 0, 0, 0);
        m_rtp->NotifyPeerRTPPort(line, CKoIPAddress(peerAddress, peerPort));
        const size_t before = Ready().size();
        m_rtp->StartRTP(line);
        // Another program on the machine may hold the port pair: the line then moves on to
        // the next pair at a tick.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (Ready().size() <= before) {
            bool retry = false;
            Run([&] { retry = m_pManager->FindLine(line)->m_qwRetryAt != 0; });
            if (retry) Tick();
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the sockets never listened";
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void SendAudio(DWORD line) {
        auto* payload = static_cast<BYTE*>(KoAlloc(4));
        m_rtp->NotifyEncoded(line, 160, 0, payload, 4, 0);
        m_thread.Drain();
    }
    // Sends n packets from the socket and waits until the manager has taken them.
    void Send(const PeerSocket& from, WORD firstSequence, int n, DWORD ssrc) {
        DWORD before = 0;
        Run([&] { before = m_pManager->GetDatagramsArrived(); });
        for (int i = 0; i < n; ++i)
            from.SendTo(m_base, Rtp(static_cast<WORD>(firstSequence + i), ssrc));
        ASSERT_TRUE(Until([&] { return m_pManager->GetDatagramsArrived() >= before + DWORD(n); }));
        m_thread.Drain(); // what the last packet posted on
    }

    TestThread m_thread;
    CKoConnectionServer* m_server = new CKoConnectionServer(101);
    CKoTimer* m_timer = new CKoTimer(TestClock);
    CKoReferenced<RecordingPeers>* m_sip = new CKoReferenced<RecordingPeers>;
    CKoReferenced<RecordingCodec>* m_codec = new CKoReferenced<RecordingCodec>;
    CKoReferenced<RecordingAudio>* m_audio = new CKoReferenced<RecordingAudio>;
    CKoReferenced<RecordingBurrow>* m_burrow = new CKoReferenced<RecordingBurrow>;
    CKoReferenced<RecordingUI>* m_ui = new CKoReferenced<RecordingUI>;
    CKoProxyIDovSIPProtocol m_sipProxy;
    CKoProxyIDovCodecManager m_codecProxy;
    CKoProxyIDovAudioManager m_audioProxy;
    CKoProxyIDovBurrow m_burrowProxy;
    CKoProxyIDovSIPUI m_uiProxy;
    CDovRTPManager* m_pManager = new CDovRTPManager;
    IDovRTPManager* m_rtp = nullptr;
    uint16_t m_base = 0;
};

TEST_F(RTPManager, ReadyOnceBothSocketsListen) {
    m_rtp->SetState(1, 3);
    m_rtp->StartRTP(1);
    ASSERT_TRUE(UntilReady(1));
    EXPECT_EQ(Ready()[0].local, m_base);
    EXPECT_EQ(Ready()[0].pub, m_base);
    m_rtp->StartRTP(1); // listening already: the same answer, nothing opened
    ASSERT_TRUE(UntilReady(2));
    EXPECT_EQ(Ready()[1].local, m_base);
}

TEST_F(RTPManager, ATakenPortPairMovesOnToTheNext) {
    PeerSocket squatter(m_base);
    ASSERT_TRUE(squatter.Bound());
    m_rtp->SetState(1, 3);
    m_rtp->StartRTP(1);
    ASSERT_TRUE(Until([&] {
        CDovRTPManager::TLineInfo* line = m_pManager->FindLine(1);
        return line->m_qwRetryAt != 0;
    }));
    EXPECT_TRUE(Ready().empty());
    Tick();
    ASSERT_TRUE(UntilReady(1));
    EXPECT_EQ(Ready()[0].local, m_base + 2);
}

// Every port pair the line may try is taken: the call ends, and the user is told why.
TEST_F(RTPManager, ACallWithoutFreePortsEndsWithItsReason) {
    std::vector<std::unique_ptr<PeerSocket>> squatters;
    for (DWORD i = 0; i <= CDovRTPManager::kMaxSocketRetries; ++i)
        squatters.push_back(std::make_unique<PeerSocket>(static_cast<uint16_t>(m_base + 2 * i)));
    m_rtp->SetState(1, 3);
    m_rtp->StartRTP(1);
    auto hungUp = [&] {
        std::lock_guard g(m_sip->lock);
        return !m_sip->hangups.empty();
    };
    for (DWORD i = 0; i <= CDovRTPManager::kMaxSocketRetries && !hungUp(); ++i) {
        ASSERT_TRUE(Until([&] { return m_pManager->FindLine(1)->m_qwRetryAt != 0 || hungUp(); }));
        Tick();
    }
    ASSERT_TRUE(Until(hungUp));
    EXPECT_EQ(m_sip->hangups, std::vector<DWORD>{1});
    EXPECT_TRUE(Ready().empty());
    {
        std::lock_guard g(m_ui->lock);
        ASSERT_EQ(m_ui->messages.size(), 1u);
        EXPECT_EQ(m_ui->messages[0].first, CDovRTPManager::kNoMediaPortsCode);
        EXPECT_EQ(m_ui->messages[0].second, CDovRTPManager::kNoMediaPortsText);
    }
    Run([&] {
        EXPECT_EQ(m_pManager->FindLine(1)->m_dwRTPID, 0u);
        EXPECT_EQ(m_pManager->FindLine(1)->m_qwRetryAt, 0u);
    });
}

TEST_F(RTPManager, ALineWithoutACallIsNotRetried) {
    PeerSocket squatter(m_base);
    ASSERT_TRUE(squatter.Bound());
    m_rtp->StartRTP(1); // stored state 0
    ASSERT_TRUE(Until([&] { return m_pManager->FindLine(1)->m_dwRTPID == 0; }));
    Tick();
    Run([&] { EXPECT_EQ(m_pManager->FindLine(1)->m_qwRetryAt, 0u); });
    EXPECT_TRUE(Ready().empty());
}

TEST_F(RTPManager, TunnelModeDuringACallKeepsThePortNumbers) {
    PeerSocket peer;
    Connect(1, peer.Port());
    m_rtp->NotifyNATMode(9);
    Run([&] {
        CDovRTPManager::TLineInfo* line = m_pManager->FindLine(1);
        EXPECT_EQ(line->m_dwRTPID, 0u);
        EXPECT_EQ(line->m_dwRTCPID, 0u);
        EXPECT_EQ(line->m_wLocalPort, m_base);
    });
    m_rtp->StartRTP(1);
    ASSERT_TRUE(Until([&] { return m_burrow->requests.load() == 1; }));
}

// A STUN responder on loopback that maps every request to public port 40000.
class STUNResponder {
public:
    STUNResponder() : m_thread([this] { Serve(); }) {}
    ~STUNResponder() {
        m_stop = true;
        m_thread.join();
    }
    uint16_t Port() const { return m_socket.Port(); }
    std::atomic<int> requests{0};

private:
    void Serve() {
        while (!m_stop) {
            uint16_t from = 0;
            Bytes b = m_socket.Receive(&from);
            CDovSTUNMessage request;
            uint32_t used = 0;
            if (b.empty() || !request.Parse(b.data(), static_cast<uint32_t>(b.size()), &used))
                continue;
            ++requests;
            CDovSTUNMessage response;
            response.m_dwType = CDovSTUNMessage::eBindingResponse;
            std::memcpy(response.m_TransactionID, request.m_TransactionID, 16);
            response.m_MappedAddress = CKoIPAddress(0x0A000001, 40000);
            response.m_ChangedAddress = CKoIPAddress(kLoopback, 3479);
            uint8_t* out = nullptr;
            uint32_t length = 0;
            response.Encode(&out, &length);
            if (out != nullptr) m_socket.SendTo(from, Bytes(out, out + length));
            KoFree(&out);
        }
    }
    PeerSocket m_socket;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(RTPManager, NATMode11ReportsTheMappedPort) {
    STUNResponder responder;
    Load(
        ("[STUN]\nPrimarySTUNServer=127.0.0.1:" + std::to_string(responder.Port()) + "\n").c_str());
    m_rtp->NotifyNATMode(11);
    m_rtp->SetState(1, 3);
    m_rtp->StartRTP(1);
    ASSERT_TRUE(Until([&] { return m_pManager->FindLine(1)->m_cSTUN.m_bActive; }));
    EXPECT_TRUE(Ready().empty());
    Tick(); // sends the request
    ASSERT_TRUE(Until([&] { return m_pManager->FindLine(1)->m_cSTUN.m_wMappedPort != 0; }))
        << responder.requests.load();
    EXPECT_TRUE(Ready().empty());
    Tick(); // reports
    ASSERT_TRUE(UntilReady(1));
    EXPECT_EQ(Ready()[0].local, m_base);
    EXPECT_EQ(Ready()[0].pub, 40000);
    EXPECT_EQ(responder.requests.load(), 1);
}

TEST_F(RTPManager, NATMode11WithoutAnswerFallsBackToTheLocalPort) {
    PeerSocket silent;
    Load(("[STUN]\nPrimarySTUNServer=127.0.0.1:" + std::to_string(silent.Port()) +
          "\nMaxSTUNMessageRetries=2\nResendSTUNMessagesFrequencyInMilliseconds=100\n")
             .c_str());
    m_rtp->NotifyNATMode(11);
    m_rtp->SetState(1, 3);
    m_rtp->StartRTP(1);
    ASSERT_TRUE(Until([&] { return m_pManager->FindLine(1)->m_cSTUN.m_bActive; }));
    // Two requests, 100 ms apart; the tick after the last one gives up.
    for (int i = 0; i < 2; ++i) {
        Tick(100);
        EXPECT_TRUE(Ready().empty()) << i;
    }
    Tick(100);
    ASSERT_TRUE(UntilReady(1));
    EXPECT_EQ(Ready()[0].pub, m_base);
}

TEST_F(RTPManager, MediaFromTheNegotiatedPeerIsDecoded) {
    PeerSocket peer;
    Connect(1, peer.Port());
    Send(peer, 1, 2, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 2);
    SendAudio(1);
    EXPECT_EQ(peer.Receive().size(), 16u);
}

// iLBC frames of the codec wrapper cross the RTP path both ways unchanged: sent under the
// negotiated dynamic number, 240 timestamp units apart; received ones handed on as iLBC, where
// the wrapper decodes them as it decodes the frames it sent.
TEST_F(RTPManager, ILBCFramesCrossThePathBothWays) {
    using namespace codectest;
    constexpr BYTE kDynamic = 97;
    PeerSocket peer;
    Connect(1, peer.Port());
    m_rtp->NotifyPayloadNumber(1, kDynamic, eDovPayloadiLBC, kDynamic);
    EncodeSink encoded;
    Encoder encoder = StartedEncoder(eDovPayloadiLBC, &encoded);
    ASSERT_TRUE(encoder);
    std::vector<int16_t> pcm = codectest::Speech();
    pcm.resize(6 * 240);
    EncodeAll(encoder.get(), pcm);
    ASSERT_EQ(encoded.m_payloads.size(), 6u);
    DWORD lastTimestamp = 0;
    for (size_t i = 0; i < encoded.m_payloads.size(); ++i) {
        const Bytes& frame = encoded.m_payloads[i].bytes;
        ASSERT_EQ(frame.size(), 50u);
        auto* block = static_cast<BYTE*>(KoAlloc(frame.size()));
        std::copy(frame.begin(), frame.end(), block);
        m_rtp->NotifyEncoded(1, encoded.m_payloads[i].dwTimestamp, eDovPayloadiLBC, block, 50, 0);
        m_thread.Drain();
        Bytes sent = peer.Receive();
        ASSERT_EQ(sent.size(), 12u + 50u);
        EXPECT_EQ(sent[1] & 0x7F, kDynamic);
        EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()), frame);
        DWORD timestamp =
            DWORD(sent[4]) << 24 | DWORD(sent[5]) << 16 | DWORD(sent[6]) << 8 | sent[7];
        if (i > 0) {
            EXPECT_EQ(timestamp - lastTimestamp, 240u);
        }
        lastTimestamp = timestamp;
        // The other side sends the same frame back in its own stream.
        Bytes back = Rtp(static_cast<WORD>(i + 1), 0x55);
        back.resize(12);
        back[1] = kDynamic;
        const DWORD theirs = 5000 + static_cast<DWORD>(i) * 240;
        for (int b = 0; b < 4; ++b)
            back[4 + b] = BYTE(theirs >> (24 - 8 * b));
        back.insert(back.end(), frame.begin(), frame.end());
        peer.SendTo(m_base, back);
    }
    ASSERT_TRUE(Until([&] { return m_codec->decoded.load() == 6; }));
    std::vector<Payload> received;
    {
        std::lock_guard g(m_codec->lock);
        received = m_codec->payloads;
    }
    for (size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i].dwPayloadType, DWORD(eDovPayloadiLBC));
        EXPECT_EQ(received[i].dwTimestamp, 5000u + i * 240);
        EXPECT_EQ(received[i].bytes, encoded.m_payloads[i].bytes);
    }
    DecodeSink ours, theirs;
    Decoder ourDecoder = StartedDecoder(eDovPayloadiLBC, &ours);
    Decoder theirDecoder = StartedDecoder(eDovPayloadiLBC, &theirs);
    DecodeAll(ourDecoder.get(), received);
    DecodeAll(theirDecoder.get(), encoded.m_payloads);
    EXPECT_EQ(ours.Samples().size(), pcm.size());
    EXPECT_EQ(ours.Samples(), theirs.Samples());
}

// The peer's NAT gives its media another port than its SDP says: three packets of one source
// move our replies there; afterwards nobody else can take the stream.
TEST_F(RTPManager, LatchingNeedsThreePacketsThenLocks) {
    PeerSocket sdp, nat, hijacker;
    Connect(1, sdp.Port());
    Send(nat, 1, 2, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 0);
    Send(nat, 3, 1, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 1);
    EXPECT_EQ(m_audio->forced.load(), 1);
    SendAudio(1);
    EXPECT_EQ(nat.Receive().size(), 16u);
    Send(hijacker, 100, 5, 0x66);
    EXPECT_EQ(m_codec->decoded.load(), 1);
    SendAudio(1);
    EXPECT_EQ(nat.Receive().size(), 16u);
    EXPECT_TRUE(hijacker.Receive().empty());
}

TEST_F(RTPManager, HijackAttemptsAreRefused) {
    PeerSocket sdp;
    Connect(1, sdp.Port());
    PeerSocket a, b;
    // Two sources taking turns, or one source changing its SSRC, never make three in a row.
    for (int i = 0; i < 6; ++i)
        Send(i % 2 == 0 ? a : b, static_cast<WORD>(i + 1), 1, 0x55);
    for (int i = 0; i < 6; ++i)
        Send(a, static_cast<WORD>(i + 10), 1, 0x55 + static_cast<DWORD>(i));
    // Packets that are not RTP of a negotiated payload never count.
    for (int i = 0; i < 5; ++i)
        a.SendTo(m_base, Bytes{1, 2, 3, 4});
    // Another address, while the SDP gave a public one.
    PeerSocket elsewhere(0, 0x7F000002);
    Send(elsewhere, 30, 4, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 0);
    // Once the peer's own address has sent media, nothing moves the stream.
    Send(sdp, 50, 1, 0x77);
    Send(a, 60, 4, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 1);
    SendAudio(1);
    EXPECT_EQ(sdp.Receive().size(), 16u);
}

// The peer's media moves to another port (its NAT mapping changed) after the old source
// fell silent: the new source is taken and replies follow it.
TEST_F(RTPManager, MediaMovesToANewSourceAfterASilence) {
    PeerSocket sdp, moved;
    Connect(1, sdp.Port());
    Send(sdp, 1, 3, 0x77);
    ASSERT_TRUE(Until([&] { return m_codec->decoded.load() == 3; }));
    Tick(CDovRTPManager::kMoveAfterSilenceMs);
    // The new source may bring a new SSRC too; its packets are decoded from the third on.
    Send(moved, 500, 4, 0x88);
    ASSERT_TRUE(Until([&] { return m_codec->decoded.load() == 5; }));
    SendAudio(1);
    EXPECT_EQ(moved.Receive().size(), 16u);
    EXPECT_TRUE(sdp.Receive().empty());
}

// A second source that interleaves with the live one never takes over, however long it
// keeps going; nor does one from another public address after a silence.
TEST_F(RTPManager, ASourceInterleavingWithTheLiveOneIsRefused) {
    PeerSocket sdp, other;
    Connect(1, sdp.Port());
    for (int i = 0; i < 10; ++i) {
        Send(sdp, static_cast<WORD>(1 + i), 1, 0x77);
        Send(other, static_cast<WORD>(100 + i), 1, 0x77);
        Tick(100);
    }
    ASSERT_TRUE(Until([&] { return m_codec->decoded.load() == 10; }));
    Tick(2 * CDovRTPManager::kMoveAfterSilenceMs);
    PeerSocket elsewhere(0, 0x7F000002);
    Send(elsewhere, 200, 5, 0x77);
    EXPECT_EQ(m_codec->decoded.load(), 10);
    SendAudio(1);
    EXPECT_EQ(sdp.Receive().size(), 16u);
    EXPECT_TRUE(other.Receive().empty());
}

TEST_F(RTPManager, AnotherAddressIsTakenOnlyForAPeerBehindNAT) {
    PeerSocket nat;
    Connect(1, 4000, 0x0A000005); // the SDP gave 10.0.0.5:4000
    Send(nat, 1, 3, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 1);
    SendAudio(1);
    EXPECT_EQ(nat.Receive().size(), 16u);
}

TEST_F(RTPManager, WithoutLatchingOnlyTheSDPAddressCounts) {
    Load("[settings]\nObeyReverseUDPMappingRules=0\n");
    m_rtp->NotifyReloadSettings();
    PeerSocket sdp, nat;
    Connect(1, sdp.Port());
    Send(nat, 1, 5, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 0);
    Send(sdp, 1, 1, 0x55);
    EXPECT_EQ(m_codec->decoded.load(), 1);
}

// With the addresses set by hand the sockets are bound to the listening address, so media
// leaves from the address the SDP gives even where routing would pick another source.
TEST_F(RTPManager, AHandSetAddressIsWhereMediaLeavesFrom) {
    Load("[hosts]\nAutoDetectNetworkSettings=0\n");
    m_rtp->NotifyReloadSettings();
    test_support::RunOnThread(m_thread.Id(), [&] {
        m_pManager->SetBindAddressForTest(0);
        m_pManager->SetLocalRTPAddressForTest(CKoIPAddress(kLoopback + 1, m_base));
    });
    PeerSocket peer;
    Connect(1, peer.Port());
    SendAudio(1);
    uint32_t from = 0;
    EXPECT_EQ(peer.Receive(nullptr, &from).size(), 16u);
    EXPECT_EQ(from, kLoopback + 1); // 127.0.0.2, where 127.0.0.1 would be routing's choice
}

// As soon as the line knows where the peer's media goes, and whether or not a call is up
// yet, one keep-alive leaves the line's RTP socket for it, so a NAT in between lets the
// peer's media in; an offer or answer that names the same address again sends no other.
TEST_F(RTPManager, AKnownPeerAddressGetsOneKeepAliveAtOnce) {
    PeerSocket offerer, answerer;
    // The address of an offer, while the call still rings.
    m_rtp->SetState(1, 5);
    m_rtp->StartRTP(1);
    ASSERT_TRUE(UntilReady(1));
    m_rtp->NotifyPeerRTPPort(1, CKoIPAddress(kLoopback, offerer.Port()));
    uint16_t from = 0;
    EXPECT_TRUE(IsKeepAlive(offerer.ReceiveBytes(200, &from)));
    EXPECT_EQ(from, m_base);
    m_rtp->NotifyPeerRTPPort(1, CKoIPAddress(kLoopback, offerer.Port()));
    EXPECT_TRUE(offerer.ReceiveBytes(200).empty());
    // A new address (a re-INVITE's) is opened too.
    m_rtp->NotifyPeerRTPPort(1, CKoIPAddress(kLoopback, answerer.Port()));
    EXPECT_TRUE(IsKeepAlive(answerer.ReceiveBytes(200, &from)));
    EXPECT_EQ(from, m_base);
}

// An address known before the sockets listen is opened once they do.
TEST_F(RTPManager, AnAddressKnownBeforeTheSocketsIsOpenedOnceTheyListen) {
    PeerSocket peer;
    m_rtp->SetState(1, 3);
    m_rtp->NotifyPeerRTPPort(1, CKoIPAddress(kLoopback, peer.Port()));
    m_rtp->StartRTP(1);
    ASSERT_TRUE(UntilReady(1));
    EXPECT_TRUE(IsKeepAlive(peer.ReceiveBytes(200)));
    EXPECT_TRUE(peer.ReceiveBytes(200).empty());
}

// With keep-alives switched off (payload type -1) nothing is sent before the call's media.
TEST_F(RTPManager, WithoutKeepAlivesNoPathIsOpened) {
    Load("[settings]\nRTPKeepAliveBogusPayloadType=4294967295\n");
    PeerSocket peer;
    m_rtp->SetState(1, 3);
    m_rtp->NotifyPeerRTPPort(1, CKoIPAddress(kLoopback, peer.Port()));
    m_rtp->StartRTP(1);
    ASSERT_TRUE(UntilReady(1));
    EXPECT_TRUE(peer.ReceiveBytes(200).empty());
}

TEST_F(RTPManager, NothingIsSentOnHold) {
    PeerSocket peer;
    Connect(1, peer.Port());
    m_rtp->SetState(1, 17);
    SendAudio(1);
    EXPECT_TRUE(peer.Receive().empty());
}

// The peer's SDP holds the call (sendonly, inactive): the line sends it no audio until its
// SDP takes media again.
TEST_F(RTPManager, APeerThatTakesNoMediaGetsNoAudio) {
    PeerSocket peer;
    Connect(1, peer.Port());
    m_rtp->NotifyPeerTakesMedia(1, 0);
    SendAudio(1);
    EXPECT_TRUE(peer.Receive().empty());
    m_rtp->NotifyPeerTakesMedia(1, 1);
    SendAudio(1);
    EXPECT_EQ(peer.Receive().size(), 16u);
}

TEST_F(RTPManager, KeyEventsArePacedByTheEventTimer) {
    PeerSocket peer;
    Connect(1, peer.Port());
    m_rtp->NotifyPayloadNumber(1, 101, 101, 101);
    m_rtp->RequestDTMF(1, 5);
    m_thread.Drain();
    EXPECT_EQ(peer.Receive().size(), 16u);
    for (int i = 0; i < 6; ++i) {
        Tick(20);
        Bytes b = peer.Receive();
        while (b.size() != 16 && !b.empty()) // a report may come in between
            b = peer.Receive();
        ASSERT_EQ(b.size(), 16u) << i;
        EXPECT_EQ(b[13], i >= 3 ? 0x8A : 0x0A) << i;
    }
}

TEST_F(RTPManager, TunnelModeAsksTheTunnelForPorts) {
    m_rtp->NotifyNATMode(9);
    m_rtp->SetState(1, 3);
    m_rtp->StartRTP(1);
    m_rtp->NotifyBurrowRTPPorts(1, 0); // a failed request is repeated
    m_rtp->NotifyBurrowRTPPorts(1, 7000);
    m_rtp->NotifyBurrowRTPPorts(9, 7002); // nobody's: given back
    ASSERT_TRUE(UntilReady(1));
    EXPECT_EQ(m_burrow->requests.load(), 2);
    EXPECT_EQ(Ready()[0].local, 7000);
    EXPECT_EQ(Ready()[0].pub, 7000);
    ASSERT_TRUE(Until([&] { return m_burrow->closes.load() == 1; }));
}

TEST_F(RTPManager, AnEmptyKeyReportsSecureModeOff) {
    m_rtp->SetState(1, 16);
    m_rtp->SetSecurityKey(1, "");
    ASSERT_TRUE(Until([&] {
        std::lock_guard g(m_ui->lock);
        return !m_ui->messages.empty();
    }));
    std::lock_guard g(m_ui->lock);
    EXPECT_EQ(m_ui->messages[0].first, 10u);
    EXPECT_EQ(m_ui->messages[0].second, "Disengaged");
}

} // namespace
