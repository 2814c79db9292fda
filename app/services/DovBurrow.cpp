// CDovBurrow: construction, lifetime phases, settings and server location, the two discovery
// sockets, the periodic tick and the discovery engine's sink.
#include "DovBurrow.h"

#include "DovBurrowMessages.h"
#include "DovNATPorts.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoProxyRegistrar.h"
#include "PlatformThread.h"

namespace {

constexpr DWORD kTickMs = 5000;
constexpr uint16_t kDefaultBurrowPort = 13838;
constexpr uint32_t kSRVWaitMs = 800;
constexpr DWORD kReopenPauseMs = 500;
constexpr DWORD kReopensBeforePortMove = 10;
constexpr uint64_t kSilenceMs = 45000; // no server data for longer: the connection is dead
constexpr uint64_t kMinPingMs = 30000; // UDP and TCP keep-alive spacing
constexpr uint64_t kAddressChangeMs = 60000;

const char kSIPProtocolKey[] = "{9254D33B-D979-435f-A58E-9B3844E3B146}";
const char kRTPManagerKey[] = "{07E8C173-4947-476b-BD62-644D5BD000AC}";
const char kUIKey[] = "{56968BDB-237C-401c-B42B-52DF8CDB3259}";

// Frame encryption numbers the frame knows (2 DES, 3-5 AES); anything else sends plain.
DWORD EncryptionOf(int32_t setting) {
    return setting >= 2 && setting <= 5 ? DWORD(setting) : 0;
}

} // namespace

const char* DovGetFirewallTypeTextKey(DWORD mode) {
    static const char* const kKeys[] = {
        "ui_messages:FirewallOpenIP",
        "ui_messages:FirewallFullConeNAT",
        "ui_messages:FirewallRestrictedConeNAT",
        "ui_messages:FirewallPortRestrictedConeNAT",
        "ui_messages:FirewallSymmetricNAT",
        "ui_messages:FirewallRestrictedFirewall",
        "ui_messages:FirewallSymmetricFirewall",
        "ui_messages:FirewallBlockedNAT",
        "ui_messages:FirewallBurrowWithoutRTP",
        "ui_messages:FirewallBurrowWithRTP",
        "ui_messages:FirewallSingleMappedPortSymmetricNAT",
        "ui_messages:FirewallPortRestrictedSingleMappedPortSymmetricNAT",
        "ui_messages:FirewallSingleMappedPortSymmetricFirewall",
        "ui_messages:FirewallPortRestrictedSingleMappedPortSymmetricFirewall",
        "ui_messages:FirewallNotDiscoveredNAT",
    };
    return mode < sizeof kKeys / sizeof kKeys[0] ? kKeys[mode] : "";
}

CDovBurrow::CDovBurrow() {
    m_tracker.Init();
    m_ullLastUDPSend = KoGetTickCount64();
}

CDovBurrow::~CDovBurrow() {
    ForgetKeys();
    ReleasePeers();
}

// ---- what the component stands on

uint64_t CDovBurrow::Now() {
    return KoGetTickCount64();
}

void CDovBurrow::Pause(DWORD milliseconds) {
    platform::SleepMs(milliseconds);
}

CKoConnectionServer* CDovBurrow::GetServer() {
    return DovGetConnectionServer();
}

DWORD CDovBurrow::AddPeriodicTimer(DWORD periodMs) {
    CKoTimer* timer = KoGetTimer();
    return timer != nullptr ? timer->SetTimer(&m_proxyIKoTimerSink, periodMs, true) : 0;
}

void CDovBurrow::KillPeriodicTimer(DWORD timerId) {
    CKoTimer* timer = KoGetTimer();
    if (timer != nullptr && timerId != 0) timer->KillTimer(timerId);
}

CKoIPAddress CDovBurrow::GetLocalSIPAddress() {
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetNetworkConfiguration().GetListenSIPAddress()
                             : CKoIPAddress();
}

CKoIPAddress CDovBurrow::GetDiscoveryBindAddress(const CKoIPAddress& socketAddress) {
    return CKoIPAddress(0, socketAddress.GetPort());
}

void CDovBurrow::SetNATFirewallAddress(const CKoIPAddress& address) {
    if (CDovSoftdialModule* module = DovGetModule())
        module->GetNetworkConfiguration().SetNATFirewallAddress(address);
}

void CDovBurrow::StartDiscovery() {
    m_discovery.Start();
}

// ---- lifetime

HRESULT CDovBurrow::Init(int phase) {
    if (phase == 1)
        StartPhase1();
    else if (phase == 2)
        StartPhase2();
    return CKoLifeTime::Init(phase);
}

HRESULT CDovBurrow::Done(int phase) {
    if (phase == 5) ShutdownPhase5();
    return CKoLifeTime::Done(phase);
}

void CDovBurrow::StartPhase1() {
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    SetPeers(static_cast<IDovSIPProtocol*>(registrar->LookupProxy(kSIPProtocolKey)),
             static_cast<IDovRTPManager*>(registrar->LookupProxy(kRTPManagerKey)),
             static_cast<IDovSIPUI*>(registrar->LookupProxy(kUIKey)));
}

void CDovBurrow::StartPhase2() {
    ReadSettings();
    KillPeriodicTimer(m_dwTimerId);
    m_dwTimerId = AddPeriodicTimer(kTickMs);
}

void CDovBurrow::ShutdownPhase5() {
    if (m_dwState == eBurrowReady) {
        CDovMarshal_Burrow_Disconnect bye;
        bye.m_dwReason = 200;
        bye.m_cReasonPhrease = "BYE";
        SendTCP(&bye);
    }
    m_bShuttingDown = true;
    KillPeriodicTimer(m_dwTimerId);
    m_dwTimerId = 0;
    CloseAndReconnect();
    ForgetKeys();
    ReleasePeers();
}

void CDovBurrow::SetPeers(IDovSIPProtocol* sip, IDovRTPManager* rtp, IDovSIPUI* ui) {
    ReleasePeers();
    m_pSIP = sip;
    m_pRTP = rtp;
    m_pUI = ui;
    if (m_pSIP != nullptr) m_pSIP->Reference();
    if (m_pRTP != nullptr) m_pRTP->Reference();
    if (m_pUI != nullptr) m_pUI->Reference();
}

void CDovBurrow::ReleasePeers() {
    if (m_pSIP != nullptr) m_pSIP->Unreference();
    if (m_pRTP != nullptr) m_pRTP->Unreference();
    if (m_pUI != nullptr) m_pUI->Unreference();
    m_pSIP = nullptr;
    m_pRTP = nullptr;
    m_pUI = nullptr;
}

// ---- settings

HRESULT CDovBurrow::NotifyReloadSettings() {
    if (!m_bShuttingDown) ReadSettings();
    return S_OK;
}

void CDovBurrow::ReadSettings() {
    m_discovery.ReadSettings();
    const int32_t useBurrow = DovGetSettingInt("burrow:UseBurrow", -1);
    const int32_t forceRTP = DovGetSettingInt("burrow:ForceRTPBurrow", -1);
    const CKoString host = DovGetSetting("burrow:BurrowHost", "");
    m_dwChallengeAlgorithm = DWORD(DovGetSettingInt("burrow:ChallengeAlgorithm", 1));
    m_dwEncryptSetting = EncryptionOf(DovGetSettingInt("burrow:EncryptBurrowMessages", 0));
    m_bSealwireServiceMode = false;
    if (m_dwAlgorithmInForce == 0 || m_dwState == eBurrowIdle)
        m_dwAlgorithmInForce = m_dwEncryptSetting;

    if (!m_bSettingsRead || host.Compare(m_strBurrowHost, true) != 0 || useBurrow != m_lUseBurrow ||
        forceRTP != m_lForceRTPBurrow) {
        m_bSettingsRead = true;
        m_listServers.RemoveAll();
        m_strBurrowHost = host;
        m_lUseBurrow = useBurrow;
        m_lForceRTPBurrow = forceRTP;
        LocateServers();
        if (m_bNATModeKnown) {
            m_bNATModeKnown = false;
            NotifyNATMode(m_dwLastGivenMode);
        } else {
            CloseAndReconnect();
        }
    }

    const CKoIPAddress local = GetLocalSIPAddress();
    const CKoIPAddress first(local.GetAddress(), DovDerivePortFromAddress(local, 1));
    const CKoIPAddress second(local.GetAddress(), DovDerivePortFromAddress(local, 16));
    if (first != m_addrDiscovery[0] || second != m_addrDiscovery[1]) {
        m_addrDiscovery[0] = first;
        m_addrDiscovery[1] = second;
        ReopenDiscoverySockets();
    }
}

// The SRV targets of "_burrow._tcp." on the host (RFC 2782), else the host itself.
void CDovBurrow::LocateServers() {
    if (m_strBurrowHost.IsEmpty()) return;
    CKoList<CKoIPAddress> dnsServers(10);
    if (CDovSoftdialModule* module = DovGetModule())
        dnsServers = module->GetNetworkConfiguration().GetDNSServers();
    if (!CKoDns::QuerySRV("_burrow._tcp.", m_strBurrowHost.GetString(), &dnsServers, &m_listServers,
                          0, kSRVWaitMs) ||
        m_listServers.GetCount() == 0) {
        CKoDns::Resolve(m_strBurrowHost.GetString(), &m_listServers, kDefaultBurrowPort, true);
    }
}

// ---- discovery sockets

void CDovBurrow::ReopenDiscoverySockets() {
    if (m_dwDiscoveryId[0] != 0 || m_dwDiscoveryId[1] != 0) {
        for (DWORD& id : m_dwDiscoveryId) {
            CloseId(id);
            id = 0;
        }
        Pause(kReopenPauseMs);
        if (++m_dwReopenCount > kReopensBeforePortMove) {
            m_dwReopenCount = 0;
            for (CKoIPAddress& address : m_addrDiscovery)
                address.SetPort(uint16_t(address.GetPort() + 1));
        }
    }
    m_bDiscoveryListening = false;
    CKoConnectionServer* server = GetServer();
    if (m_bShuttingDown || server == nullptr || m_addrDiscovery[0].IsEmpty() ||
        m_addrDiscovery[1].IsEmpty())
        return;
    for (int i = 0; i < 2; ++i) {
        m_dwDiscoveryId[i] = server->NewConnectionID();
        server->ListenPackets(m_dwDiscoveryId[i], GetDiscoveryBindAddress(m_addrDiscovery[i]),
                              &m_proxyIKoConnectionSink);
    }
}

// ---- the tick

HRESULT CDovBurrow::NotifyTimeEvent(DWORD, DWORD) {
    RunTick();
    return S_OK;
}

void CDovBurrow::RunTick() {
    if (m_bShuttingDown || !m_bDiscoveryListening) return;
    const uint64_t now = Now();
    m_discovery.OnTimer(now);
    if (m_bShuttingDown) return;
    if (m_dwState != eBurrowIdle) {
        if (now - m_ullLastTCPData > kSilenceMs) {
            CloseAndReconnect();
            return;
        }
    }
    if (m_dwState != eBurrowReady) return;
    RunRedirectTests();

    // A UDP keep-alive holds the mapping towards the redirect port open; never to port 0.
    uint64_t interval = m_dwPortOpenDuration / 3;
    if (interval < kMinPingMs) interval = kMinPingMs;
    if (m_wUDPRedirectPort != 0 && now - m_ullLastUDPSend > interval) {
        CDovMarshal_Burrow_Ping ping;
        SendUDP(&ping);
    }
    if (!m_bTCPSentOnce || now - m_ullLastTCPSend >= kMinPingMs) {
        CDovMarshal_Burrow_Ping ping;
        SendTCP(&ping);
    }
}

// ---- the discovery engine's sink

HRESULT CDovBurrow::NotifyDiscoverNAT() {
    if (m_bShuttingDown) return S_OK;
    m_bNATModeKnown = false;
    StartDiscovery();
    return S_OK;
}

void CDovBurrow::NotifyFirewallType(DWORD mode, const CKoIPAddress& mapped) {
    m_addrMapped = mapped;
    NotifyNATMode(mode);
}

void CDovBurrow::RequestTimer(DWORD periodMs) {
    if (periodMs == 0 || periodMs > kTickMs) periodMs = kTickMs;
    KillPeriodicTimer(m_dwTimerId);
    m_dwTimerId = m_bShuttingDown ? 0 : AddPeriodicTimer(periodMs);
}

void CDovBurrow::RequestSendTo(const CKoIPAddress& to, BYTE* buffer, DWORD length,
                               bool fromSecond) {
    const DWORD id = m_dwDiscoveryId[fromSecond ? 1 : 0];
    CKoConnectionServer* server = GetServer();
    if (id == 0 || server == nullptr || to.GetPort() == 0 || buffer == nullptr || length == 0) {
        KoFree(&buffer);
        return;
    }
    server->WriteTo(id, to, buffer, length);
}

void CDovBurrow::NotifyPortOpenDurationOkay(DWORD milliseconds) {
    if (m_bShuttingDown) return;
    m_dwPortOpenDuration = milliseconds;
    if (m_pSIP != nullptr) m_pSIP->NotifyKeepAliveDurationOkay(milliseconds);
    if (m_pRTP != nullptr) m_pRTP->NotifyKeepAliveDurationOkay(milliseconds);
}

void CDovBurrow::NotifyExternalAddressChanged() {
    if (m_bShuttingDown) return;
    const uint64_t now = Now();
    if (m_bIPAddressChangedOnce && now - m_ullLastIPAddressChanged < kAddressChangeMs) return;
    m_bIPAddressChangedOnce = true;
    m_ullLastIPAddressChanged = now;
    if (m_pSIP != nullptr) m_pSIP->NotifyIPAddressChanged();
}
