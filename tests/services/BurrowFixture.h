// The tunnel client on a queue thread of its own with a real connection server, a fake clock,
// recorded pauses, recording peers and settings in a temporary store: what the tests of the
// login, the receive loop and the relay drive against the test server.
#pragma once
#include "../shell/services/ServicesFixture.h"
#include "../support/ThreadWork.h"
#include "BurrowTestServer.h"
#include "DovBurrow.h"
#include "DovSettings.h"
#include "KoConnectionServer.h"
#include "KoThread.h"
#include "KoWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace burrow_test {

// The component with what it stands on replaced: the clock is the test's, pauses are
// recorded (and last a hundredth of their length, so a reconnecting client cannot spin), no
// timer runs (the test ticks), the discovery sockets bind to 127.0.0.1.
class CTestBurrow final : public CDovBurrow {
public:
    std::atomic<uint64_t> clock{1000000};
    CKoConnectionServer* server = nullptr;

    uint64_t Now() override { return clock.load(); }
    void Pause(DWORD milliseconds) override {
        {
            std::lock_guard g(m_lock);
            m_pauses.push_back(milliseconds);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds / 100));
    }
    CKoConnectionServer* GetServer() override { return server; }
    DWORD AddPeriodicTimer(DWORD) override { return 7; }
    void KillPeriodicTimer(DWORD) override {}
    CKoIPAddress GetLocalSIPAddress() override { return CKoIPAddress(kLoopbackHost, 5060); }
    CKoIPAddress GetDiscoveryBindAddress(const CKoIPAddress& socketAddress) override {
        return CKoIPAddress(kLoopbackHost, bindDerivedPorts ? socketAddress.GetPort() : 0);
    }
    void SetNATFirewallAddress(const CKoIPAddress& address) override {
        std::lock_guard g(m_lock);
        m_published = address.ToString(true).GetString();
    }
    void StartDiscovery() override {
        ++discoveries;
        if (realDiscovery) CDovBurrow::StartDiscovery();
    }

    std::vector<DWORD> Pauses() {
        std::lock_guard g(m_lock);
        return m_pauses;
    }
    std::string Published() {
        std::lock_guard g(m_lock);
        return m_published;
    }
    // Server data handled so far: a test that moves the clock waits for the answer to what it
    // sent, or the silence rule would see the jump before the answer.
    HRESULT OnDataArrived(DWORD id, BYTE* data, DWORD length) override {
        const HRESULT result = CDovBurrow::OnDataArrived(id, data, length);
        ++arrivals;
        return result;
    }
    std::atomic<int> arrivals{0};
    std::atomic<int> discoveries{0};
    bool realDiscovery = false;    // the discovery engine runs
    bool bindDerivedPorts = false; // the discovery sockets bind the ports of the local address

    using CDovBurrow::SetPeers;
    using CDovBurrow::ShutdownPhase5;
    using CDovBurrow::StartPhase2;

private:
    std::mutex m_lock;
    std::vector<DWORD> m_pauses;
    std::string m_published;
};

// The relayed datagrams a stand-in peer was handed (the peer's thread adds, the test reads).
class CPacketLog {
public:
    void Add(const BYTE* data, DWORD length) {
        std::lock_guard g(m_lock);
        m_packets.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    std::vector<std::string> Packets() {
        std::lock_guard g(m_lock);
        return m_packets;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_packets;
};

// A SIP peer that also keeps the relayed datagrams it is handed.
class CSIPPeer final : public CKoReferenced<CKoRecordingIDovSIPProtocol> {
public:
    HRESULT NotifyPacketArrivedFromBurrow(DWORD from, WORD port, BYTE* data,
                                          DWORD length) override {
        m_log.Add(data, length);
        return CKoReferenced::NotifyPacketArrivedFromBurrow(from, port, data, length);
    }
    std::vector<std::string> Packets() { return m_log.Packets(); }

private:
    CPacketLog m_log;
};

class CRTPPeer final : public CKoReferenced<CKoRecordingIDovRTPManager> {
public:
    HRESULT NotifyPacketArrivedFromBurrow(WORD port, DWORD line, DWORD from, WORD fromPort,
                                          BYTE* data, DWORD length) override {
        m_log.Add(data, length);
        return CKoReferenced::NotifyPacketArrivedFromBurrow(port, line, from, fromPort, data,
                                                            length);
    }
    std::vector<std::string> Packets() { return m_log.Packets(); }

private:
    CPacketLog m_log;
};

using CUIPeer = CKoReferenced<CKoRecordingIDovSIPUI>;

inline bool Contains(const std::vector<std::string>& texts, const std::string& text) {
    for (const std::string& t : texts)
        if (t.find(text) != std::string::npos) return true;
    return false;
}

class BurrowFixture : public services_test::ServicesFixture {
protected:
    // settings: INI text loaded before the component reads its settings; connect: whether the
    // component gets a connection server (no server: no sockets at all).
    void Start(const std::string& settings, bool connect = true) {
        Load(settings.c_str());
        if (connect) {
            m_server = new CKoConnectionServer(101);
            ASSERT_TRUE(m_server->Start(0));
        }
        m_thread = new CKoQueueThread;
        ASSERT_TRUE(m_thread->Start(INFINITE, 0));
        burrow = new CTestBurrow;
        burrow->server = m_server;
        burrow->realDiscovery = realDiscovery;
        burrow->bindDerivedPorts = bindDerivedPorts;
        burrow->m_proxyIKoConnectionSink.SetTarget(static_cast<IKoConnectionSink*>(burrow),
                                                   static_cast<CKoReference*>(burrow), nullptr,
                                                   m_thread->GetThreadId());
        sip = new CSIPPeer;
        rtp = new CRTPPeer;
        ui = new CUIPeer;
        Run([&] {
            burrow->SetPeers(sip, rtp, ui);
            burrow->StartPhase2();
        });
        if (connect) {
            ASSERT_TRUE(Until([&] { return burrow->AreDiscoverySocketsListening(); }));
        }
    }

    void TearDown() override {
        if (burrow != nullptr) {
            Run([&] { burrow->ShutdownPhase5(); });
            if (m_server != nullptr) m_server->Stop();
            Run([] {});
            m_thread->Stop(INFINITE);
            m_thread->Unreference();
            burrow->Unreference();
            if (m_server != nullptr) m_server->Unreference();
            sip->Unreference();
            rtp->Unreference();
            ui->Unreference();
        }
        services_test::ServicesFixture::TearDown();
    }

    // Runs fn on the component's thread and waits for it.
    void Run(const std::function<void()>& fn) {
        test_support::RunOnThread(m_thread->GetThreadId(), fn);
    }
    // Polls pred on the component's thread until it holds (30 s at most).
    bool Until(const std::function<bool()>& pred, int ms = 30000) {
        return frame_test::WaitUntilOnThread(m_thread->GetThreadId(), pred, ms);
    }
    bool UntilReady() {
        return Until([&] { return burrow->GetState() == eBurrowReady; });
    }
    // Waits for ready, asks for a SIP port and waits for the grant; the port (0: none).
    uint16_t GrantSIPPort() {
        if (!UntilReady()) return 0;
        Run([&] { burrow->NotifyRequestSIPPort(); });
        WORD port = 0;
        Until([&] { return (port = burrow->GetSIPPort()) != 0; });
        return port;
    }
    DWORD State() {
        DWORD s = 0;
        Run([&] { s = burrow->GetState(); });
        return s;
    }
    // Moves the clock on and runs one tick on the component's thread.
    void Tick(uint64_t advanceMs) {
        burrow->clock += advanceMs;
        Run([&] { burrow->NotifyTimeEvent(7, 0); });
    }
    // The settings of a client of server with user, password, algorithm and encryption.
    static std::string Settings(const BurrowTestServer& server, int algorithm = 1,
                                int encryption = 0, const std::string& user = "alice") {
        return "[burrow]\nBurrowHost=" + server.HostText() + "\nBurrowUsername=" + user +
               "\nChallengeAlgorithm=" + std::to_string(algorithm) +
               "\nEncryptBurrowMessages=" + std::to_string(encryption) + "\n";
    }
    // Starts the client for server and brings it into the tunnel with NAT mode 9.
    void StartTunnel(const BurrowTestServer& server, int algorithm = 1, int encryption = 0,
                     const std::string& password = "secret") {
        DovSetPasswordSetting("burrow:BurrowPassword", password.c_str(), false);
        Start(Settings(server, algorithm, encryption));
        Run([&] { burrow->NotifyNATMode(9); });
    }

    bool realDiscovery = false;
    bool bindDerivedPorts = false;
    CTestBurrow* burrow = nullptr;
    CSIPPeer* sip = nullptr;
    CRTPPeer* rtp = nullptr;
    CUIPeer* ui = nullptr;
    CKoConnectionServer* m_server = nullptr;
    CKoQueueThread* m_thread = nullptr;
};

} // namespace burrow_test
