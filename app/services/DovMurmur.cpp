// CDovMurmur: construction, lifetime phases, settings and server location, the connection
// step that connects and disconnects, the socket events, the periodic tick, sending frames
// and the receive loop.
#include "DovMurmur.h"

#include "DovMurmurMessages.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoErrorSink.h"
#include "KoMarshal.h"
#include "KoProxyRegistrar.h"
#include "PlatformThread.h"

#include <algorithm>

namespace {

constexpr DWORD kTickMs = 1900;
constexpr uint16_t kDefaultMurmurPort = 13840;
constexpr uint32_t kSRVWaitMs = 800;
constexpr DWORD kByeLinger = 5000; // lets the goodbye and what is queued reach the server
constexpr DWORD kForeignLinger = 2000;
constexpr DWORD kSendChunk = 30720; // most bytes handed to the server per write
constexpr uint64_t kSilenceMs = 45000;
constexpr uint64_t kPingMs = 30000;
constexpr uint64_t kIdleMs = 3600000; // a finished session comes back after an hour

const char kAudioManagerKey[] = "{7725F693-2DD6-4eb5-8F08-58411AAE7435}";
const char kUIKey[] = "{56968BDB-237C-401c-B42B-52DF8CDB3259}";

} // namespace

CDovMurmur::CDovMurmur() {
    m_tracker.Init();
}

CDovMurmur::~CDovMurmur() {
    DeleteAllEntries();
    ReleasePeers();
}

// ---- what the component stands on

uint64_t CDovMurmur::Now() {
    return KoGetTickCount64();
}

void CDovMurmur::Pause(DWORD milliseconds) {
    platform::SleepMs(milliseconds);
}

CKoConnectionServer* CDovMurmur::GetServer() {
    return DovGetConnectionServer();
}

DWORD CDovMurmur::AddPeriodicTimer(DWORD periodMs) {
    CKoTimer* timer = KoGetTimer();
    return timer != nullptr ? timer->SetTimer(&m_proxyIKoTimerSink, periodMs, true) : 0;
}

void CDovMurmur::KillPeriodicTimer(DWORD timerId) {
    CKoTimer* timer = KoGetTimer();
    if (timer != nullptr && timerId != 0) timer->KillTimer(timerId);
}

// ---- lifetime

HRESULT CDovMurmur::Init(int phase) {
    if (phase == 1)
        StartPhase1();
    else if (phase == 2)
        StartPhase2();
    return CKoLifeTime::Init(phase);
}

HRESULT CDovMurmur::Done(int phase) {
    if (phase == 5) ShutdownPhase5();
    return CKoLifeTime::Done(phase);
}

void CDovMurmur::StartPhase1() {
    if (KoErrorSinkIsLogging())
        KoErrorSinkLog("CDovMurmur protocol thread starting...", nullptr, 0);
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    SetPeers(static_cast<IDovAudioManager*>(registrar->LookupProxy(kAudioManagerKey)),
             static_cast<IDovSIPUI*>(registrar->LookupProxy(kUIKey)));
}

void CDovMurmur::StartPhase2() {
    ReadSettings();
    KillPeriodicTimer(m_dwTimerId);
    m_dwTimerId = AddPeriodicTimer(kTickMs);
}

void CDovMurmur::ShutdownPhase5() {
    if (m_dwState == eMurmurReady) {
        SendPlayReports();
        SendBye();
    }
    m_bClosing = true;
    KillPeriodicTimer(m_dwTimerId);
    m_dwTimerId = 0;
    ConnectionStep();
    DeleteAllEntries();
    ReleasePeers();
}

void CDovMurmur::SetPeers(IDovAudioManager* audio, IDovSIPUI* ui) {
    ReleasePeers();
    m_pAudio = audio;
    m_pUI = ui;
    if (m_pAudio != nullptr) m_pAudio->Reference();
    if (m_pUI != nullptr) m_pUI->Reference();
}

void CDovMurmur::ReleasePeers() {
    if (m_pAudio != nullptr) m_pAudio->Unreference();
    if (m_pUI != nullptr) m_pUI->Unreference();
    m_pAudio = nullptr;
    m_pUI = nullptr;
}

// ---- settings

HRESULT CDovMurmur::NotifyReloadSettings() {
    if (!m_bClosing) ReadSettings();
    return S_OK;
}

HRESULT CDovMurmur::NotifyKeepAliveDurationOkay(DWORD milliseconds) {
    m_dwKeepAliveDuration = milliseconds;
    return S_OK;
}

HRESULT CDovMurmur::NotifyLinesActive(DWORD lines) {
    m_dwActiveLines = lines;
    return S_OK;
}

void CDovMurmur::ReadSettings() {
    const bool enabled = DovGetSettingInt("murmur:UseMurmur", 1) != 0;
    const CKoString host = DovGetSetting("murmur:MurmurHost", "");
    if (!m_bSettingsRead || host.Compare(m_strHost, true) != 0 || enabled != m_bEnabled) {
        m_bSettingsRead = true;
        m_listServers.RemoveAll();
        m_strHost = host;
        m_bEnabled = enabled;
        LocateServers();
        m_ullIdleSince = 0;
        ConnectionStep();
    }
    ScanCache(false);
}

// The SRV targets of "_murmur._tcp." on the host (RFC 2782), else the host itself.
void CDovMurmur::LocateServers() {
    if (m_strHost.IsEmpty()) return;
    CKoList<CKoIPAddress> dnsServers(10);
    if (CDovSoftdialModule* module = DovGetModule())
        dnsServers = module->GetNetworkConfiguration().GetDNSServers();
    if (!CKoDns::QuerySRV("_murmur._tcp.", m_strHost.GetString(), &dnsServers, &m_listServers, 0,
                          kSRVWaitMs) ||
        m_listServers.GetCount() == 0) {
        CKoDns::Resolve(m_strHost.GetString(), &m_listServers, kDefaultMurmurPort, true);
    }
}

// ---- the connection step: disconnects an open connection, else connects when it may

void CDovMurmur::CloseId(DWORD id, DWORD linger) {
    CKoConnectionServer* server = GetServer();
    if (server != nullptr && id != 0) server->Close(id, linger);
}

void CDovMurmur::Diagnostic(const CKoString& text) {
    if (m_pUI != nullptr) m_pUI->NotifyAddDiagnosticInformation(text.GetString());
}

void CDovMurmur::SendBye() {
    CDovMarshal_Murmur_Disconnect bye;
    bye.m_dwReason = 200;
    bye.m_cReasonPhrease = "BYE";
    Send(&bye, false);
}

void CDovMurmur::ConnectionStep() {
    CKoConnectionServer* server = GetServer();
    ++m_dwConnectionGeneration;
    if (m_dwConnectionId != 0) {
        SendBye(); // sends nothing once closing or before the connection is made
        m_buffer.ExternalFlushSend(server, m_dwConnectionId);
        CloseId(m_dwConnectionId, kByeLinger);
        m_dwConnectionId = 0;
        m_dwState = eMurmurIdle;
        m_buffer.Clear();
        m_ullIdleSince = Now();
        return;
    }
    m_dwState = eMurmurIdle;
    m_buffer.Clear();
    if (!m_bEnabled || m_bClosing || m_listServers.IsEmpty() || m_ullIdleSince != 0 ||
        server == nullptr)
        return;
    // The index starts at 0 and moves before each attempt: with several addresses the first
    // attempt takes the second, spreading first contacts over the servers.
    if (++m_dwServerIndex >= m_listServers.GetCount()) m_dwServerIndex = 0;
    auto* position = m_listServers.GetHeadPosition();
    for (DWORD i = 0; i < m_dwServerIndex && position != nullptr; ++i)
        m_listServers.GetNext(position);
    if (position == nullptr) return;
    const CKoIPAddress entry = m_listServers.GetAt(position);
    if (entry.GetAddress() == 0) return;
    m_dwConnectionId = server->NewConnectionID();
    m_ullLastReceive = Now();
    m_addrServer = entry;
    server->Connect(m_dwConnectionId, entry, &m_proxyIKoConnectionSink);
}

// ---- socket events

HRESULT CDovMurmur::OnConnection(DWORD id) {
    if (m_bClosing || id == 0 || id != m_dwConnectionId || m_dwState != eMurmurIdle) {
        CloseId(id, kForeignLinger);
        return S_OK;
    }
    StartSession();
    return S_OK;
}

HRESULT CDovMurmur::OnDataArrived(DWORD id, BYTE* data, DWORD length) {
    if (m_bClosing) {
        KoFree(&data);
        return S_OK;
    }
    if (id == 0 || id != m_dwConnectionId || m_dwState == eMurmurIdle) {
        CloseId(id, kForeignLinger);
        KoFree(&data);
        return S_OK;
    }
    m_ullLastReceive = Now();
    // The bytes go in as far as the receive area takes them and whole frames are taken out
    // before the rest follows; a frame never exceeds the area, so only a stream that no
    // longer frames can fill it, and dropping bytes would break the framing: that ends it.
    const DWORD generation = m_dwConnectionGeneration;
    DWORD done = 0;
    while (done < length && generation == m_dwConnectionGeneration && !m_bClosing) {
        const DWORD room = kMaxFrame - std::min<DWORD>(kMaxFrame, m_buffer.GetRecvLength());
        const DWORD n = std::min(room, length - done);
        if (n == 0 || !m_buffer.ExternalAsyncRecv(data + done, n)) {
            ConnectionStep();
            break;
        }
        done += n;
        ReceiveLoop();
    }
    KoFree(&data);
    return S_OK;
}

HRESULT CDovMurmur::OnPacketArrivedFrom(DWORD, CKoIPAddress, BYTE* data, DWORD) {
    KoFree(&data); // the client has no datagram socket
    return S_OK;
}

HRESULT CDovMurmur::OnDataSendReady(DWORD id) {
    if (m_bClosing || id == 0 || id != m_dwConnectionId) return S_OK;
    if (m_dwState == eMurmurIdle) {
        ConnectionStep();
        return S_OK;
    }
    m_ullLastSend = Now();
    if (!m_buffer.ExternalAsyncSend(GetServer(), id, nullptr, 0, kSendChunk)) ConnectionStep();
    return S_OK;
}

HRESULT CDovMurmur::OnClose(DWORD id) {
    if (m_bClosing || id == 0 || id != m_dwConnectionId) return S_OK;
    m_dwConnectionId = 0;
    m_ullIdleSince = Now(); // the server ended it: come back in an hour
    ConnectionStep();
    return S_OK;
}

// ---- the tick

HRESULT CDovMurmur::NotifyTimeEvent(DWORD, DWORD) {
    RunTick();
    return S_OK;
}

void CDovMurmur::RunTick() {
    if (m_bClosing) return;
    const uint64_t now = Now();
    if (m_dwState != eMurmurIdle && now - m_ullLastReceive > kSilenceMs) {
        ConnectionStep();
        return;
    }
    if (m_ullIdleSince != 0 && now - m_ullIdleSince > kIdleMs) {
        m_ullIdleSince = 0;
        ConnectionStep();
    }
    if (m_dwState != eMurmurReady) return;
    DownloadStep();
    if (m_dwState == eMurmurReady && (m_ullLastSend == 0 || Now() - m_ullLastSend >= kPingMs)) {
        CDovMarshal_Murmur_Ping ping;
        Send(&ping);
    }
}

// ---- sending and receiving

bool CDovMurmur::Send(CKoMarshalMessage* message, bool disconnectOnFailure) {
    if (m_bClosing || m_dwState == eMurmurIdle || m_dwConnectionId == 0) return false;
    ++m_dwSequence;
    BYTE* frame = nullptr;
    DWORD length = 0;
    if (!CKoMarshal::BuildFrame(message, &frame, &length, m_dwSequence, KO_MARSHAL_PLAIN, nullptr,
                                kMaxFrame)) {
        if (disconnectOnFailure) ConnectionStep();
        return false;
    }
    m_ullLastSend = Now();
    const bool ok =
        m_buffer.ExternalAsyncSend(GetServer(), m_dwConnectionId, frame, length, kSendChunk);
    KoFree(&frame);
    if (!ok && disconnectOnFailure) ConnectionStep();
    return ok;
}

void CDovMurmur::ReceiveLoop() {
    const DWORD generation = m_dwConnectionGeneration;
    while (!m_bClosing && m_pAudio != nullptr && m_pUI != nullptr && m_dwConnectionId != 0 &&
           generation == m_dwConnectionGeneration) {
        const auto* data = reinterpret_cast<const BYTE*>(m_buffer.GetRecvData());
        const DWORD length = m_buffer.GetRecvLength();
        CKoReceivedFrame frame;
        const KoFrameStatus status = frame.Open(data, length, nullptr, kMaxFrame);
        if (status == KoFrameStatus::Incomplete) return;
        // A refused header, an undecryptable body or a wrong check word ends the session, and
        // so does a sequence number seen before (a replay) or a tracker that is full.
        if (status == KoFrameStatus::Invalid || m_tracker.TestAndSet(frame.GetSequence()) ||
            !DispatchFrame(frame)) {
            if (generation == m_dwConnectionGeneration) ConnectionStep();
            return;
        }
        if (generation != m_dwConnectionGeneration) return;
        m_buffer.ConsumeRecv(frame.GetFrameLength());
    }
}
