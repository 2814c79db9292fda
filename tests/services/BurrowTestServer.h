// A Burrow relay server on 127.0.0.1 for the tunnel client's tests, written from what the
// client relies on: the login by challenge and response with per-direction keys, the Ready
// with a session and a UDP redirect port, public UDP ports lent on request, datagrams relayed
// both ways, and the redirect and bind tests. One client connection at a time; every message
// it receives is recorded.
#pragma once
#include "DovBurrowMessages.h"
#include "FrameTestServer.h"
#include "KoAlloc.h"
#include "KoMD5.h"
#include "KoMarshal.h"
#include "KoSHA1.h"
#include "PlatformSocket.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace burrow_test {

using Bytes = std::vector<uint8_t>;

inline uint16_t HostPort(const platform::SockAddrIn& a) {
    return uint16_t((a.port >> 8) | (a.port << 8));
}
inline platform::SockAddrIn Loopback(uint16_t port) {
    platform::SockAddrIn a;
    a.address = 0x0100007F;
    a.port = uint16_t((port >> 8) | (port << 8));
    return a;
}
inline constexpr uint32_t kLoopbackHost = 0x7F000001;

// D(first, ":", second) as bytes: MD5 for 1, SHA-1 for 6.
inline Bytes Digest(uint32_t algorithm, const Bytes& first, const std::string& second) {
    Bytes in = first;
    in.push_back(':');
    in.insert(in.end(), second.begin(), second.end());
    if (algorithm == 6) {
        Bytes out(20);
        KoSHA1Context c;
        KoSHA1Reset(&c);
        KoSHA1Input(&c, in.data(), in.size());
        KoSHA1Result(&c, out.data());
        return out;
    }
    Bytes out(16);
    KoMD5Context c;
    KoMD5Init(&c);
    KoMD5Update(&c, in.data(), in.size());
    KoMD5Final(out.data(), &c);
    return out;
}
inline std::string Hex(const Bytes& b) {
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (uint8_t x : b) {
        s += d[x >> 4];
        s += d[x & 15];
    }
    return s;
}
inline Bytes Of(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// What the server saw: one message (type, sequence, encrypted, arrived by UDP).
struct Seen {
    uint32_t type = 0;
    uint32_t sequence = 0;
    bool encrypted = false;
    bool udp = false;
};

struct ServerOptions {
    std::string user = "alice";
    std::string password = "secret";
    uint32_t challengeAlgorithm = 1; // 0, 1 or 6
    uint32_t encryption = 0;         // what the server encrypts with once it has a key
    bool wrongProof = false;         // proves a password other than the right one
    bool longProof = false;          // a proof 20 bytes long whatever the algorithm
    bool answerVersion = true;       // false: silent after accept
    bool newSession = true;
    uint16_t redirectPortOverride = 0; // 0: the real one; 1: report none (port 0)
    uint16_t forcedPortBase = 0;       // reply to port requests with this base instead
    bool answerRedirectTest = true;
};

class BurrowTestServer {
public:
    explicit BurrowTestServer(ServerOptions options = {}) : m_options(std::move(options)) {
        m_redirect = platform::SocketCreate(true);
        platform::SockAddrIn r = Loopback(0);
        platform::SocketBind(m_redirect, &r);
        platform::SocketGetName(m_redirect, &r);
        m_wRedirectPort = HostPort(r);
        for (uint8_t& b : m_sessionId)
            b = uint8_t(&b - m_sessionId + 1);
        m_core.Start([this] { Step(); });
    }
    ~BurrowTestServer() {
        m_core.Stop();
        DropClient();
        for (auto& [port, s] : m_relays)
            platform::SocketClose(s);
        platform::SocketClose(m_redirect);
    }
    BurrowTestServer(const BurrowTestServer&) = delete;
    BurrowTestServer& operator=(const BurrowTestServer&) = delete;

    uint16_t Port() const { return m_core.Port(); }
    uint16_t RedirectPort() const { return m_wRedirectPort; }
    std::string HostText() const { return m_core.HostText(); }

    // ---- what the test looks at (any thread)
    std::vector<Seen> Messages() {
        std::lock_guard g(m_lock);
        return m_seen;
    }
    size_t CountOf(uint32_t type, bool udp = false) {
        std::lock_guard g(m_lock);
        size_t n = 0;
        for (const Seen& s : m_seen)
            n += s.type == type && s.udp == udp ? 1 : 0;
        return n;
    }
    int Accepted() const { return m_nAccepted.load(); }
    int Readies() const { return m_nReadies.load(); }
    bool ClientProvedPassword() const { return m_bClientProved.load(); }
    std::vector<uint16_t> LentPorts() {
        std::lock_guard g(m_lock);
        std::vector<uint16_t> ports;
        for (auto& [port, s] : m_relays)
            ports.push_back(port);
        return ports;
    }
    // Blocks until pred holds or ms pass (pred uses the thread-safe readers above).
    bool WaitFor(const std::function<bool()>& pred, int ms = 30000) {
        return frame_test::WaitUntil(pred, ms);
    }

    // ---- what the test makes the server do (runs on the server's thread)
    void Post(std::function<void()> work) { m_core.Post(std::move(work)); }
    // A message framed under the given sequence number with the server's send key (or plain).
    void SendMessage(CKoMarshalMessage* m, uint32_t sequence, bool plain = false) {
        BYTE* frame = nullptr;
        DWORD length = 0;
        const bool encrypt = !plain && m_options.encryption != 0 && !m_sendKey.empty();
        ASSERT_TRUE(CKoMarshal::BuildFrame(m, &frame, &length, sequence,
                                           encrypt ? m_options.encryption : 0,
                                           encrypt ? m_sendKey.c_str() : nullptr));
        SendRaw(Bytes(frame, frame + length));
        KoFree(&frame);
    }
    void Send(CKoMarshalMessage* m) { SendMessage(m, ++m_dwSequence); }
    void SendRaw(const Bytes& bytes) { m_core.SendRaw(bytes); }
    // Ends the client's connection; forget = also lose every key (a restarted server).
    void DropClient(bool forget = false) {
        m_core.DropClient();
        if (forget) {
            m_sendKey.clear();
            m_receiveKey.clear();
        }
    }
    uint32_t NextSequence() { return ++m_dwSequence; }
    void SetOptions(const ServerOptions& options) {
        std::lock_guard g(m_lock);
        m_options = options;
    }

private:
    void Step() {
        if (m_core.AcceptWaiting()) {
            m_dwSequence = 1;
            m_bForward = false;
            ++m_nAccepted;
        }
        if (m_core.ClientReadable()) ReadClient();
        if (platform::SocketWaitRead(m_redirect, 0) == 1) ReadRedirect();
        std::vector<std::pair<uint16_t, platform::SocketHandle>> relays;
        {
            std::lock_guard g(m_lock);
            relays.assign(m_relays.begin(), m_relays.end());
        }
        for (auto& [port, s] : relays)
            if (platform::SocketWaitRead(s, 0) == 1) ReadRelay(port, s);
    }

    // A frame that does not open under the key we hold (a key we do not share) ends it.
    void ReadClient() {
        auto end = m_core.ReadFrames(&m_receiveKey, [this](CKoReceivedFrame& frame) {
            Note(frame, false);
            Handle(frame, false);
        });
        if (end != frame_test::FrameServerCore::ReadEnd::Waiting) DropClient();
    }

    void Note(const CKoReceivedFrame& frame, bool udp) {
        std::lock_guard g(m_lock);
        m_seen.push_back({frame.GetType(), frame.GetSequence(), frame.IsEncrypted(), udp});
    }

    void ReadRedirect() {
        uint8_t buffer[65536];
        platform::SockAddrIn from;
        int n = platform::SocketRecvFrom(m_redirect, buffer, sizeof buffer, &from, 0);
        if (n <= 0) return;
        CKoReceivedFrame frame;
        if (frame.Open(buffer, DWORD(n), m_receiveKey.c_str()) != KoFrameStatus::Complete) return;
        m_udpSource = from;
        Note(frame, true);
        Handle(frame, true);
    }

    void ReadRelay(uint16_t port, platform::SocketHandle s) {
        uint8_t buffer[65536];
        platform::SockAddrIn from;
        int n = platform::SocketRecvFrom(s, buffer, sizeof buffer, &from, 0);
        if (n <= 0) return;
        CDovMarshal_Burrow_ServerToClient_NotifyPacketArrived m;
        m.m_wReceivedOnPort = port;
        m.m_dwSourceIP = __builtin_bswap32(from.address);
        m.m_wSourcePort = HostPort(from);
        m.m_pPacket.Assign(buffer, DWORD(n));
        if (m_bForward)
            SendUDP(&m);
        else
            Send(&m);
    }

    void SendUDP(CKoMarshalMessage* m) {
        BYTE* frame = nullptr;
        DWORD length = 0;
        const bool encrypt = m_options.encryption != 0 && !m_sendKey.empty();
        CKoMarshal::BuildFrame(m, &frame, &length, ++m_dwSequence,
                               encrypt ? m_options.encryption : 0,
                               encrypt ? m_sendKey.c_str() : nullptr);
        platform::SocketSendTo(m_redirect, frame, length, &m_boundSource, 0);
        KoFree(&frame);
    }

    template <class M> bool Read(CKoReceivedFrame& frame, M* m) {
        bool ok = frame.ReadMessage(m);
        EXPECT_TRUE(ok) << "message " << frame.GetType() << " does not read";
        return ok;
    }

    void Handle(CKoReceivedFrame& frame, bool udp) {
        if (!m_options.answerVersion) return; // a silent server says nothing at all
        switch (frame.GetType()) {
        case eBurrowVersion: {
            CDovMarshal_Burrow_Version v;
            if (!Read(frame, &v)) return;
            m_versionId = v.m_wVersionID;
            CDovMarshal_Burrow_Version mine;
            mine.m_byProtocolMajor = 1;
            Send(&mine);
            return;
        }
        case eBurrowClientHello: {
            CDovMarshal_Burrow_ClientToServer_Hello h;
            if (!Read(frame, &h)) return;
            m_helloAlgorithm = h.m_dwAlgorithm;
            m_clientChallenge.assign(h.m_pChallengeBlob.GetData(),
                                     h.m_pChallengeBlob.GetData() + h.m_pChallengeBlob.GetLength());
            std::memcpy(m_offeredSession, &h.m_tExistingSessionID.Get(), 16);
            m_user = h.m_cUsername.GetString();
            CDovMarshal_Burrow_ServerToClient_Challenge c;
            c.m_dwAlgorithm = m_options.challengeAlgorithm;
            m_serverChallenge = Of("server-challenge" + std::to_string(m_nAccepted.load()));
            if (m_options.challengeAlgorithm != 0)
                c.m_pChallengeBlob.Assign(m_serverChallenge.data(),
                                          DWORD(m_serverChallenge.size()));
            Send(&c);
            return;
        }
        case eBurrowChallengeReply: {
            CDovMarshal_Burrow_ChallengeReply r;
            if (!Read(frame, &r)) return;
            const uint32_t alg = m_options.challengeAlgorithm;
            std::string clientKey = r.m_cSessionEncryptionKey.GetString();
            if (alg != 0) {
                Bytes proof(r.m_pReplyChallengeBlob.GetData(),
                            r.m_pReplyChallengeBlob.GetData() +
                                r.m_pReplyChallengeBlob.GetLength());
                m_bClientProved = proof == Digest(alg, m_serverChallenge, m_options.password);
                if (!m_bClientProved) {
                    CDovMarshal_Burrow_Disconnect bye;
                    bye.m_dwReason = 102;
                    bye.m_cReasonPhrease = "Wrong password";
                    Send(&bye);
                    return;
                }
                m_receiveKey = Hex(Digest(alg, Of(clientKey), m_options.password));
            }
            CDovMarshal_Burrow_ChallengeReply mine;
            std::string serverKey = "server-session-key-" + std::to_string(m_nAccepted.load());
            if (m_helloAlgorithm != 0) {
                Bytes proof =
                    Digest(m_helloAlgorithm, m_clientChallenge,
                           m_options.wrongProof ? "not the password" : m_options.password);
                if (m_options.longProof) proof.resize(20, 0);
                mine.m_pReplyChallengeBlob.Assign(proof.data(), DWORD(proof.size()));
                mine.m_cSessionEncryptionKey = serverKey.c_str();
            }
            Send(&mine);
            if (m_helloAlgorithm != 0)
                m_sendKey = Hex(Digest(m_helloAlgorithm, Of(serverKey), m_options.password));
            return;
        }
        case eBurrowClientReady: {
            CDovMarshal_Burrow_ServerToClient_Ready ready;
            ready.m_dwServerExternalIPAddress = 0xC0000207; // 192.0.2.7
            ready.m_bStartNewSession = m_options.newSession;
            GUID session;
            std::memcpy(&session, m_sessionId, 16);
            ready.m_tServerAssignedSessionID = session;
            ready.m_dwServerSessionTimeoutInSeconds = 600;
            ready.m_wServerAssignedUDPRedirectPort =
                m_options.redirectPortOverride == 1 ? 0 : m_wRedirectPort;
            Send(&ready);
            ++m_nReadies;
            return;
        }
        case eBurrowClientRequestSinglePort:
        case eBurrowClientRequestEvenBasedPortPair: {
            CDovMarshal_Burrow_ClientToServer_RequestSinglePort r; // same fields for both
            if (!frame.ReadMessage(&r)) return;
            uint16_t port = m_options.forcedPortBase != 0
                                ? m_options.forcedPortBase
                                : Lend(frame.GetType() == eBurrowClientRequestEvenBasedPortPair);
            CDovMarshal_Burrow_ServerToClient_ReplyPortRequest reply;
            reply.m_tOriginalRequestID = r.m_tRequestID.Get();
            reply.m_wPortBase = port;
            Send(&reply);
            return;
        }
        case eBurrowClientRequestClosePort: {
            CDovMarshal_Burrow_ClientToServer_RequestClosePort r;
            if (!Read(frame, &r)) return;
            std::lock_guard g(m_lock);
            for (uint16_t p : {uint16_t(r.m_wPort), uint16_t(r.m_wPort + 1)}) {
                auto it = m_relays.find(p);
                if (it == m_relays.end()) continue;
                platform::SocketClose(it->second);
                m_relays.erase(it);
            }
            return;
        }
        case eBurrowClientRequestSendPacket: {
            CDovMarshal_Burrow_ClientToServer_RequestSendPacket r;
            if (!Read(frame, &r)) return;
            platform::SocketHandle s = platform::kInvalidSocket;
            {
                std::lock_guard g(m_lock);
                auto it = m_relays.find(r.m_wSendFromPort);
                if (it != m_relays.end()) s = it->second;
            }
            platform::SockAddrIn to = Loopback(r.m_wDestinationPort);
            to.address = __builtin_bswap32(r.m_dwDestinationIP);
            if (s != platform::kInvalidSocket)
                platform::SocketSendTo(s, r.m_pPacket.GetData(), r.m_pPacket.GetLength(), &to, 0);
            return;
        }
        case eBurrowClientRequestTestUDPRedirectPortCheck: {
            CDovMarshal_Burrow_ClientToServer_RequestTestUDPRedirectPortCheck r;
            if (!Read(frame, &r) || !udp || !m_options.answerRedirectTest) return;
            CDovMarshal_Burrow_ServerToClient_ReplyTestUDPRedirectPortCheck reply;
            reply.m_dwSourceIPAddress = __builtin_bswap32(m_udpSource.address);
            reply.m_wSourcePort = HostPort(m_udpSource);
            reply.m_tTestGUID = r.m_tTestGUID.Get();
            Send(&reply);
            return;
        }
        case eBurrowClientRequestBindRedirectPortUDPToIP: {
            CDovMarshal_Burrow_ClientToServer_RequestBindRedirectPortUDPToIP r;
            if (!Read(frame, &r)) return;
            m_boundSource = Loopback(r.m_wOnlyAllowFromPort);
            m_boundSource.address = __builtin_bswap32(r.m_dwOnlyAllowFromIPAddress);
            return;
        }
        case eBurrowClientRequestBindTestUDPRedirectPortReply: {
            CDovMarshal_Burrow_ClientToServer_RequestBindTestUDPRedirectPortReply r;
            if (!Read(frame, &r)) return;
            CDovMarshal_Burrow_ServerToClient_ReplyBindTestUDPRedirectPortReply reply;
            reply.m_tTestGUID = r.m_tTestGUID.Get();
            SendUDP(&reply);
            return;
        }
        case eBurrowClientRequestBindUDPRedirectPortPacketForward:
            m_bForward = true;
            return;
        case eBurrowPing:
            if (!udp) {
                CDovMarshal_Burrow_Ping ping; // a keep-alive answered keeps the client's in
                Send(&ping);
            }
            return;
        default: // disconnects and the rest are only recorded
            return;
        }
    }

    // A UDP socket on 127.0.0.1 (with the port above it for a pair, at an even base).
    uint16_t Lend(bool pair) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            platform::SocketHandle a = platform::SocketCreate(true);
            platform::SockAddrIn local = Loopback(0);
            platform::SocketBind(a, &local);
            platform::SocketGetName(a, &local);
            uint16_t port = HostPort(local);
            if (!pair) {
                std::lock_guard g(m_lock);
                m_relays[port] = a;
                return port;
            }
            platform::SocketClose(a);
            port &= 0xFFFE;
            if (port == 0) continue;
            platform::SocketHandle even = platform::SocketCreate(true);
            platform::SocketHandle odd = platform::SocketCreate(true);
            platform::SockAddrIn e = Loopback(port), o = Loopback(uint16_t(port + 1));
            if (platform::SocketBind(even, &e) == 0 && platform::SocketBind(odd, &o) == 0) {
                std::lock_guard g(m_lock);
                m_relays[port] = even;
                m_relays[uint16_t(port + 1)] = odd;
                return port;
            }
            platform::SocketClose(even);
            platform::SocketClose(odd);
        }
        return 0;
    }

    ServerOptions m_options;
    std::mutex m_lock; // the records and the relay map
    std::vector<Seen> m_seen;
    std::map<uint16_t, platform::SocketHandle> m_relays;
    std::atomic<int> m_nAccepted{0};
    std::atomic<int> m_nReadies{0};
    std::atomic<bool> m_bClientProved{false};

    // server thread only
    platform::SocketHandle m_redirect = platform::kInvalidSocket;
    uint16_t m_wRedirectPort = 0;
    uint32_t m_dwSequence = 1;
    uint32_t m_helloAlgorithm = 0;
    std::atomic<uint16_t> m_versionId{0};
    std::string m_user;
    Bytes m_clientChallenge;
    Bytes m_serverChallenge;
    std::string m_sendKey;
    std::string m_receiveKey;
    uint8_t m_sessionId[16] = {};
    uint8_t m_offeredSession[16] = {};
    platform::SockAddrIn m_udpSource;
    platform::SockAddrIn m_boundSource;
    bool m_bForward = false;
    frame_test::FrameServerCore m_core; // last: its thread stops before the rest goes

public:
    uint16_t VersionId() const { return m_versionId.load(); }
    // Read on the server's thread only (inside Post).
    const std::string& User() const { return m_user; }
    bool OfferedSession(const GUID& g) const { return std::memcmp(m_offeredSession, &g, 16) == 0; }
};

} // namespace burrow_test
