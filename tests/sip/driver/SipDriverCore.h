// The SIP test driver's core, free of any test framework so that the tests and the
// benchmarks share it: the real SIP component started on its thread by the application
// module as the shell starts it, beside eight stand-in components that record every call
// they get and answer as the real ones would (RTP ready after StartRTP, the audio manager's
// go-ahead in state 7, the NAT mode after a discovery request, the start-up dialogs
// completed). Callers use IDovSIPProtocol through its proxy, as the UI does, and read what
// the UI was told.
#pragma once
#include "../../support/ChildProcess.h"
#include "../../support/LoopbackUDP.h"
#include "../../support/PollUntil.h"
#include "../../support/ThreadWork.h"
#include "DovComponents.h"
#include "DovIfaceIDovUSB.h"
#include "DovSIPProtocol.h"
#include "DovSettings.h"
#include "DovSettingsStore.h"
#include "DovSoftdialModule.h"
#include "KoProxyRegistrar.h"
#include "KoWork.h"
#include "PlatformRegistry.h"
#include "PlatformResolver.h"
#include "ResourceTable.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace sipdriver {

constexpr uint32_t kLoopback = 0x7F000001;

// What the driver hands the components it cannot pass to their constructors.
struct TDriverConfig {
    std::atomic<uint16_t> sipPort{0};
    // The phone's own address: where it listens (at sipPort) and what it takes for its
    // public address.
    std::atomic<uint32_t> hostAddress{kLoopback};
    std::atomic<CKoConnectionServer*> server{nullptr};
    std::atomic<DWORD> natMode{0};       // the Burrow stand-in's answer to NotifyDiscoverNAT
    std::atomic<bool> watcher{false};    // start the real address-change watcher
    std::atomic<bool> answerRTP{true};   // the RTP stand-in answers StartRTP
    std::atomic<bool> answerAudio{true}; // the audio stand-in answers state 7
    std::atomic<uint64_t> clock{0};      // [ms] the SIP component's clock; 0: the real one
    std::atomic<uint64_t> clockAhead{0}; // [ms] added to the component's clock
    // Listen where the module's network configuration says (configured by Start) instead of
    // on 127.0.0.1 at sipPort.
    std::atomic<bool> moduleAddress{false};
    std::atomic<CDovSoftdialModule*> module{nullptr}; // the driver's, while it runs
};

inline TDriverConfig& Config() {
    static TDriverConfig config;
    return config;
}

// The SIP component listening on 127.0.0.1 (or the configured host address) at the driver's
// port, on the module's connection
// server. Its state is readable through the using-declarations, on its own thread only
// (CSipDriver::OnSIPThread).
class CDriverSIPProtocol final : public CDovSIPProtocol {
public:
    CKoIPAddress ReadListenSIPAddress() override {
        CDovSoftdialModule* module = Config().module;
        if (Config().moduleAddress && module != nullptr)
            return module->GetNetworkConfiguration().GetListenSIPAddress();
        return CKoIPAddress(Config().hostAddress, Config().sipPort);
    }
    void ReconfigureNetwork() override {
        CDovSoftdialModule* module = Config().module;
        if (Config().moduleAddress && module != nullptr) module->ConfigureNetwork();
    }
    CKoIPAddress ReadNATFirewallAddress() override { return CKoIPAddress(Config().hostAddress, 0); }
    CKoConnectionServer* GetServer() override { return Config().server.load(); }
    bool StartWatcher() override {
        return Config().watcher ? CDovSIPProtocol::StartWatcher() : false;
    }
    // The test's clock when set, else the real one; either moved on by clockAhead.
    uint64_t Now() override {
        uint64_t fake = Config().clock;
        return (fake != 0 ? fake : CDovSIPProtocol::Now()) + Config().clockAhead;
    }

    using CDovSIPProtocol::m_addrLocalSIP;
    using CDovSIPProtocol::m_bListening;
    using CDovSIPProtocol::m_bNATModeKnown;
    using CDovSIPProtocol::m_dwListenID;
    using CDovSIPProtocol::m_dwNATMode;
    using CDovSIPProtocol::m_mapCalls;
    using CDovSIPProtocol::m_mapLinesByNumber;
    using CDovSIPProtocol::m_mapRegistrations;
};

// The SIP component's proxy as the stand-ins reach it (referenced in phase 1).
class CSIPPeerHolder {
protected:
    void FindSIP() {
        m_pSIP = static_cast<IDovSIPProtocol*>(
            KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPProtocol));
        if (m_pSIP != nullptr) m_pSIP->Reference();
    }
    void ReleaseSIP() {
        if (m_pSIP != nullptr) m_pSIP->Unreference();
        m_pSIP = nullptr;
    }
    IDovSIPProtocol* m_pSIP = nullptr;
};

// A stand-in component of interface I that records every call.
#define SIPDRIVER_STAND_IN_BODY(Name, I)                                                           \
public:                                                                                            \
    KO_REFERENCE_FACE()                                                                            \
    KO_INTERFACE_MAP(Name)                                                                         \
    KO_INTERFACE_MAP_ENTRY(IKoLifeTime)                                                            \
    KO_INTERFACE_MAP_ENTRY(I)                                                                      \
    HRESULT Init(int phase) override {                                                             \
        if (phase == 1) FindSIP();                                                                 \
        return CKoLifeTime::Init(phase);                                                           \
    }                                                                                              \
    HRESULT Done(int phase) override {                                                             \
        if (phase == 5) ReleaseSIP();                                                              \
        return CKoLifeTime::Done(phase);                                                           \
    }

#define SIPDRIVER_STAND_IN(Name, I)                                                                \
    class Name final : public CKoLifeTime, public CKoRecording##I, public CSIPPeerHolder {         \
        SIPDRIVER_STAND_IN_BODY(Name, I)                                                           \
    };

SIPDRIVER_STAND_IN(CDriverCodecManager, IDovCodecManager)
SIPDRIVER_STAND_IN(CDriverHTTPCalls, IDovHTTPCalls)
SIPDRIVER_STAND_IN(CDriverUSB, IDovUSB)
SIPDRIVER_STAND_IN(CDriverMurmur, IDovMurmur)

// The UI: completes the tuning wizard and the custom login at once.
class CDriverUI final : public CKoLifeTime, public CKoRecordingIDovSIPUI, public CSIPPeerHolder {
    SIPDRIVER_STAND_IN_BODY(CDriverUI, IDovSIPUI)
    HRESULT NotifyRequestAudioTuningWizard() override {
        CKoRecordingIDovSIPUI::NotifyRequestAudioTuningWizard();
        if (m_pSIP != nullptr) m_pSIP->NotifyDoneAudioTuningWizard();
        return S_OK;
    }
    HRESULT NotifyRequestCustomLoginDialog() override {
        CKoRecordingIDovSIPUI::NotifyRequestCustomLoginDialog();
        if (m_pSIP != nullptr) m_pSIP->NotifyDoneCustomLoginDialog();
        return S_OK;
    }
};

// The audio manager: a line in state 7 may send its INVITE at once (no clip to play first).
class CDriverAudioManager final : public CKoLifeTime,
                                  public CKoRecordingIDovAudioManager,
                                  public CSIPPeerHolder {
    SIPDRIVER_STAND_IN_BODY(CDriverAudioManager, IDovAudioManager)
    HRESULT SetState(DWORD line, DWORD state) override {
        CKoRecordingIDovAudioManager::SetState(line, state);
        if (state == LINE_STATE_DIALING_MEDIA_READY && Config().answerAudio && m_pSIP != nullptr)
            m_pSIP->NotifyAudioAdBeginPlayed(line);
        return S_OK;
    }
};

// The RTP manager: every StartRTP is ready at once with port 20000 + 2 x line.
class CDriverRTPManager final : public CKoLifeTime,
                                public CKoRecordingIDovRTPManager,
                                public CSIPPeerHolder {
    SIPDRIVER_STAND_IN_BODY(CDriverRTPManager, IDovRTPManager)
    HRESULT StartRTP(DWORD line) override {
        CKoRecordingIDovRTPManager::StartRTP(line);
        WORD port = WORD(20000 + 2 * line);
        if (Config().answerRTP && m_pSIP != nullptr) m_pSIP->NotifyRTPReady(line, port, port);
        return S_OK;
    }
};

// The tunnel client: a discovery request is answered with the configured NAT mode.
class CDriverBurrow final : public CKoLifeTime,
                            public CKoRecordingIDovBurrow,
                            public CSIPPeerHolder {
    SIPDRIVER_STAND_IN_BODY(CDriverBurrow, IDovBurrow)
    HRESULT NotifyDiscoverNAT() override {
        CKoRecordingIDovBurrow::NotifyDiscoverNAT();
        if (m_pSIP != nullptr) m_pSIP->NotifyNATMode(Config().natMode);
        return S_OK;
    }
};

inline const STDovComponentFactory kDriverFactory = {
    DovNewComponent<CDriverSIPProtocol>, DovNewComponent<CDriverCodecManager>,
    DovNewComponent<CDriverUI>,          DovNewComponent<CDriverAudioManager>,
    DovNewComponent<CDriverHTTPCalls>,   DovNewComponent<CDriverRTPManager>,
    DovNewComponent<CDriverUSB>,         DovNewComponent<CDriverBurrow>,
    DovNewComponent<CDriverMurmur>,
};

// A free UDP port of 127.0.0.1.
inline uint16_t FreeUDPPort() {
    return test_support::FreeLoopbackPort();
}

// A SIP peer of the tests on a UDP socket of 127.0.0.1.
class CUDPPeer : public test_support::CLoopbackUDP {
public:
    // The next datagram within timeoutMs [ms], or "" (fromPort: its source port).
    std::string Receive(int timeoutMs = 30000, uint16_t* fromPort = nullptr) const {
        return ReceiveText(timeoutMs, fromPort);
    }
};

// The module with the real SIP component and the stand-ins: Start(settings) brings the nine
// components up, sip is the SIP component's proxy; Stop (or the destructor) shuts them down
// in order. A settings store must be installed first (SipDriverFixture's, or
// CDriverSettings). Used from one thread, the caller's.
class CSipDriver {
public:
    CSipDriver() = default;
    ~CSipDriver() { Stop(); }
    CSipDriver(const CSipDriver&) = delete;
    CSipDriver& operator=(const CSipDriver&) = delete;

    // The driver's configuration back to its defaults, on a new free port.
    static void ResetConfig() {
        Config().sipPort = FreeUDPPort();
        Config().hostAddress = kLoopback;
        Config().natMode = 0;
        Config().watcher = false;
        Config().answerRTP = true;
        Config().answerAudio = true;
        Config().clock = 0;
        Config().clockAhead = 0;
        Config().moduleAddress = false;
    }

    // settings: INI text loaded over the built-in configuration; account: whether account 0
    // ("alice", domain 127.0.0.1, proxy peerPort on 127.0.0.1) is configured first. The
    // account does not register unless settings give "[general]\nShouldRegister=1".
    // factory: other components beside the SIP component (its first entry must make a
    // CDriverSIPProtocol); the stand-in pointers below are then null. False when the
    // components could not be made or the SIP socket did not listen within 30 s.
    bool Start(const std::string& settings = "", bool account = true, uint16_t peerPort = 5060,
               const STDovComponentFactory* factory = &kDriverFactory) {
        m_pModule = new CDovSoftdialModule(factory);
        Config().server = m_pModule->GetConnectionServer();
        Config().module = m_pModule;
        CDovSettingsStore& store = m_pModule->GetSettingsStore();
        const SoftdialResource* builtin = FindResource("INI", 130);
        if (builtin == nullptr) return false;
        store.LoadINIText(reinterpret_cast<const char*>(builtin->data), builtin->size, false,
                          false);
        std::string base =
            "[settings]\nSIPMessagesUseRPort=1\n[custom_login]\nServer=\n[audio_tuning_wizard]\n"
            "ShownAudioTuningWizardOnce=1\n";
        if (account)
            base +=
                "[general]\nUsername=alice\nDisplayName=Alice\nPassword=secret\nDomain=127.0.0.1\n"
                "ProxyServer=127.0.0.1:" +
                std::to_string(peerPort) + "\nProxyServerEnabled=1\nShouldRegister=0\n";
        store.LoadINIText(base.data(), base.size(), false, false);
        store.LoadINIText(settings.data(), settings.size(), false, false);
        if (Config().moduleAddress) m_pModule->ConfigureNetwork();
        if (!m_pModule->CreateComponents()) return false;
        const STDovComponent& component = m_pModule->GetComponent(0);
        protocol = static_cast<CDriverSIPProtocol*>(component.pObject);
        sip = static_cast<IDovSIPProtocol*>(
            KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovSIPProtocol));
        if (factory == &kDriverFactory) {
            ui = Find<CDriverUI>(3);
            audio = Find<CDriverAudioManager>(2);
            rtp = Find<CDriverRTPManager>(5);
            burrow = Find<CDriverBurrow>(7);
            codec = Find<CDriverCodecManager>(1);
        }
        return Until([&] { return Read([&] { return protocol->m_bListening; }); });
    }
    void Stop() {
        if (m_pModule == nullptr) return;
        m_pModule->DestroyComponents();
        m_pModule->Release();
        m_pModule = nullptr;
        Config().server = nullptr;
        Config().module = nullptr;
        protocol = nullptr;
        sip = nullptr;
    }

    // Runs fn on the SIP component's thread and waits for it.
    void OnSIPThread(const std::function<void()>& fn) {
        test_support::RunOnThread(protocol->GetOwnerThreadId(), fn);
    }
    template <class F> auto Read(F fn) -> decltype(fn()) {
        decltype(fn()) value{};
        OnSIPThread([&] { value = fn(); });
        return value;
    }
    // Polls pred until it holds, timeoutMs [ms] at most.
    static bool Until(const std::function<bool()>& pred, int timeoutMs = 30000) {
        return test_support::PollUntil(pred, timeoutMs);
    }
    // The recorded calls of a stand-in whose text begins with prefix ("NotifyLineState(").
    template <class R>
    static std::vector<std::string> Calls(const R* recorder, const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& text : recorder->Texts())
            if (text.rfind(prefix, 0) == 0) out.push_back(text);
        return out;
    }
    // The states the UI was told for line, in order.
    std::vector<int> UIStates(DWORD line) const {
        std::vector<int> states;
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyLineState") &&
                call.args[0] == std::to_string(line))
                states.push_back(std::stoi(call.args[2]));
        return states;
    }
    // The diagnostics texts the UI was given.
    std::vector<std::string> Diagnostics() const {
        std::vector<std::string> texts;
        for (const CKoRecordedCall& call : ui->Calls())
            if (call.pszMethod == std::string("NotifyAddDiagnosticInformation"))
                texts.push_back(call.args[0].substr(1, call.args[0].size() - 2)); // unquoted
        return texts;
    }
    uint16_t SIPPort() const { return Config().sipPort; }
    // The calls (dialogs and transactions) the component holds: all, and those not finished.
    size_t CallRecords() {
        return Read([&] { return size_t(protocol->m_mapCalls.GetCount()); });
    }
    size_t LiveCalls() {
        return Read([&] {
            size_t count = 0;
            for (const auto& node : protocol->m_mapCalls)
                count += node.value->m_bFinished ? 0 : 1;
            return count;
        });
    }

    CDriverSIPProtocol* protocol = nullptr;
    IDovSIPProtocol* sip = nullptr;
    CDriverUI* ui = nullptr;
    CDriverAudioManager* audio = nullptr;
    CDriverRTPManager* rtp = nullptr;
    CDriverBurrow* burrow = nullptr;
    CDriverCodecManager* codec = nullptr;

    // The component the module made at index (its order of creation) as C.
    template <class C> C* Find(int index) {
        return static_cast<C*>(m_pModule->GetComponent(index).pObject);
    }

private:
    CDovSoftdialModule* m_pModule = nullptr;
};

// A settings store installed for the driver over registry hives in a fresh scratch folder,
// with host names resolving to nothing and no name servers, so that nothing leaves the
// machine: what the test fixtures set up, for programs without them (the benchmarks).
// Undone by the destructor.
class CDriverSettings {
public:
    CDriverSettings()
        : m_folder(std::filesystem::temp_directory_path() /
                   ("softdial-driver-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(m_folder);
        setenv(platform::kRegistryFolderVariable, m_folder.c_str(), 1);
        m_pPrevious = DovSetSettingsStore(&m_store);
        platform::SetHostLookup([](const char*, std::vector<uint32_t>*) { return false; });
        m_resolver = m_folder / "resolv.conf";
        std::ofstream(m_resolver) << "";
        platform::SetResolverConfigPath(m_resolver.c_str());
    }
    ~CDriverSettings() {
        platform::SetResolverConfigPath(nullptr);
        platform::SetHostLookup(nullptr);
        DovSetSettingsStore(m_pPrevious);
        unsetenv(platform::kRegistryFolderVariable);
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }
    CDriverSettings(const CDriverSettings&) = delete;
    CDriverSettings& operator=(const CDriverSettings&) = delete;

private:
    std::filesystem::path m_folder;
    std::filesystem::path m_resolver;
    CDovSettingsStore m_store;
    CDovSettingsStore* m_pPrevious = nullptr;
};

} // namespace sipdriver
