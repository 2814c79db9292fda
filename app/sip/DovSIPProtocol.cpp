// CDovSIPProtocol: construction, the lifetime phases, the settings it caches, the 250 ms
// timer, teardown, the line record and the two-codec test.
#include "DovSIPProtocol.h"

#include "DovNATPorts.h"
#include "DovSettings.h"
#include "DovSettingsStore.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoProxyRegistrar.h"
#include "PlatformThread.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD kTimerMs = 250;

int32_t CodecCount() {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr ? store->GetCodecCount() : 0;
}

} // namespace

// ---- shared helpers

bool DovAtLeastTwoCodecsEnabled(const BYTE* flags) {
    int32_t count = CodecCount();
    if (flags == nullptr || count <= 0) return false;
    int found = 0;
    for (int32_t i = 0; i < count; ++i)
        if (flags[i] != 0 && ++found == 2) return true;
    return false;
}

// ---- the line record

TLineInfo::TLineInfo(CDovSIPProtocol* owner) : m_pOwner(owner) {}

TLineInfo::~TLineInfo() {
    KoFree(&m_pOfferedCodecs);
    KoFree(&m_pPeerFrames);
    KoFree(&m_pCallCodecs);
}

bool TLineInfo::AllocateCodecArrays(int32_t count) {
    KoFree(&m_pOfferedCodecs);
    KoFree(&m_pPeerFrames);
    size_t n = count > 0 ? size_t(count) : 0;
    m_pOfferedCodecs = static_cast<BYTE*>(KoCalloc(n + 1, 1));
    m_pPeerFrames = static_cast<uint32_t*>(KoCalloc(n + 1, sizeof(uint32_t)));
    return m_pOfferedCodecs != nullptr && m_pPeerFrames != nullptr;
}

// ---- construction

CDovSIPProtocol::CDovSIPProtocol() {
    // The standard generator serves the call code's random choices (RFC 3261 back-offs).
    std::srand(unsigned(KoGetTickCount64() & 0xFFFFFFFF));
}

CDovSIPProtocol::~CDovSIPProtocol() {
    StopWatcher();
    m_STUN.Clear();
    DeleteAllRecords();
    KoFree(&m_pAllowedCodecs);
    KoFree(&m_pCodecOrder);
    ReleasePeers();
}

// ---- what the component stands on

uint64_t CDovSIPProtocol::Now() {
    return KoGetTickCount64();
}

void CDovSIPProtocol::Pause(DWORD milliseconds) {
    platform::SleepMs(milliseconds);
}

CKoConnectionServer* CDovSIPProtocol::GetServer() {
    return DovGetConnectionServer();
}

DWORD CDovSIPProtocol::AddPeriodicTimer(DWORD periodMs) {
    CKoTimer* timer = KoGetTimer();
    return timer != nullptr ? timer->SetTimer(&m_proxyIKoTimerSink, periodMs, true) : 0;
}

void CDovSIPProtocol::KillPeriodicTimer(DWORD timerId) {
    CKoTimer* timer = KoGetTimer();
    if (timer != nullptr && timerId != 0) timer->KillTimer(timerId);
}

CKoIPAddress CDovSIPProtocol::ReadListenSIPAddress() {
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetNetworkConfiguration().GetListenSIPAddress()
                             : CKoIPAddress();
}

CKoIPAddress CDovSIPProtocol::ReadNATFirewallAddress() {
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetNetworkConfiguration().GetNATFirewallAddress()
                             : CKoIPAddress();
}

void CDovSIPProtocol::ReconfigureNetwork() {
    if (CDovSoftdialModule* module = DovGetModule()) module->ConfigureNetwork();
}

void CDovSIPProtocol::StopWatcher() {
    if (m_pWatcher == nullptr) return;
    // The watcher waits on a stop event beside its socket, so it ends at once; no thread is
    // ever ended by force.
    m_pWatcher->Stop(INFINITE);
    m_pWatcher->Unreference();
    m_pWatcher = nullptr;
}

bool CDovSIPProtocol::StartWatcher() {
    auto* watcher = new (std::nothrow) CDovCheckIPThread(&m_proxyIDovSIPProtocol);
    if (watcher == nullptr) return false;
    if (!watcher->Start(INFINITE, THREAD_PRIORITY_LOWEST)) {
        watcher->Unreference();
        return false;
    }
    m_pWatcher = watcher;
    return true;
}

// ---- lifetime

HRESULT CDovSIPProtocol::Init(int phase) {
    KoAssertOwnerThread(this);
    if (phase == 1)
        StartPhase1();
    else if (phase == 2)
        StartPhase2();
    return CKoLifeTime::Init(phase);
}

HRESULT CDovSIPProtocol::Done(int phase) {
    KoAssertOwnerThread(this);
    if (phase == 5) ShutdownPhase5();
    return CKoLifeTime::Done(phase);
}

void CDovSIPProtocol::StartPhase1() {
    // No lookup of a name may hold this thread: dialling, answering and hanging up must act
    // at once even when the DNS servers do not answer.
    m_pResolver = std::make_unique<CDovSIPResolver>();
    CDovSIPResolver::SetForThisThread(m_pResolver.get());
    if (KoErrorSinkIsLogging()) KoErrorSinkLog("SIP protocol thread starting...", nullptr, 0);
    CKoProxyRegistrar* registrar = KoGetProxyRegistrar();
    auto find = [registrar](const char* key) -> void* {
        auto* proxy = static_cast<IKoReference*>(registrar->LookupProxy(key));
        if (proxy != nullptr) proxy->Reference();
        return proxy;
    };
    m_pAudio = static_cast<IDovAudioManager*>(find(KEYTEXT_IDovAudioManager));
    m_pCodec = static_cast<IDovCodecManager*>(find(KEYTEXT_IDovCodecManager));
    m_pUI = static_cast<IDovSIPUI*>(find(KEYTEXT_IDovSIPUI));
    m_pRTP = static_cast<IDovRTPManager*>(find(KEYTEXT_IDovRTPManager));
    m_pBurrow = static_cast<IDovBurrow*>(find(KEYTEXT_IDovBurrow));
    m_pMurmur = static_cast<IDovMurmur*>(find(KEYTEXT_IDovMurmur));
    m_pHTTPCalls = static_cast<IDovHTTPCalls*>(find(KEYTEXT_IDovHTTPCalls));
}

void CDovSIPProtocol::StartPhase2() {
    InitLines();
    LoadSettings();
    StartWatcher();
    if (CKoConnectionServer* server = GetServer()) {
        m_dwListenID = server->NewConnectionID();
        server->ListenPackets(m_dwListenID, CKoIPAddress(0, m_addrLocalSIP.GetPort()),
                              &m_proxyIKoConnectionSink);
    }
    KillPeriodicTimer(m_dwTimerID);
    m_dwTimerID = AddPeriodicTimer(kTimerMs);
}

void CDovSIPProtocol::ShutdownPhase5() {
    m_bClosing = true;
    StopWatcher();
    KillPeriodicTimer(m_dwTimerID);
    m_dwTimerID = 0;
    DeleteAllRecords();
    ReleasePeers();
    if (CDovSIPResolver::ForThisThread() == m_pResolver.get())
        CDovSIPResolver::SetForThisThread(nullptr);
    m_pResolver.reset();
}

void CDovSIPProtocol::ReleasePeers() {
    IKoReference* peers[] = {m_pAudio, m_pCodec, m_pUI, m_pRTP, m_pBurrow, m_pMurmur, m_pHTTPCalls};
    for (IKoReference* peer : peers)
        if (peer != nullptr) peer->Unreference();
    m_pAudio = nullptr;
    m_pCodec = nullptr;
    m_pUI = nullptr;
    m_pRTP = nullptr;
    m_pBurrow = nullptr;
    m_pMurmur = nullptr;
    m_pHTTPCalls = nullptr;
}

void CDovSIPProtocol::DeleteAllRecords() {
    for (auto& node : m_mapLinesByNumber)
        delete node.value;
    m_mapLinesByNumber.RemoveAll();
    m_mapLinesByCallID.RemoveAll();
    for (auto& node : m_mapRegistrations)
        delete node.value;
    m_mapRegistrations.RemoveAll();
    m_mapRegistrationsByCallID.RemoveAll();
    for (auto& node : m_mapCalls)
        delete node.value;
    m_mapCalls.RemoveAll();
    m_Answers.Clear();
}

// ---- timer

HRESULT CDovSIPProtocol::NotifyTimeEvent(DWORD, DWORD) {
    KoAssertOwnerThread(this);
    if (m_bClosing) return S_OK;
    RunRegistrationTick();
    EvaluateLines();
    RunCallTick();
    return S_OK;
}

// ---- settings

void CDovSIPProtocol::InitLines() {
    int32_t visible = DovGetSettingInt("settings:TotalLines", 6);
    int32_t all = DovGetSettingInt("settings:TotalLinesIncludingHidden", 6);
    all = std::max(all, 1);
    m_dwAllLines = DWORD(all);
    m_dwNextRetiredLine = std::max(m_dwNextRetiredLine, m_dwAllLines);
    visible = std::clamp(std::min(visible, all), 1, 6);
    m_dwVisibleLines = DWORD(visible);
    m_bTuningWizardShown =
        DovGetSettingInt("audio_tuning_wizard:ShownAudioTuningWizardOnce", 0) != 0;
    if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(1, 0);
    if (m_pUI != nullptr) m_pUI->NotifyNATMode(1, 0);
    RebuildRegistrations();
}

void CDovSIPProtocol::LoadSettings() {
    CKoIPAddress previous = m_addrLocalSIP;
    m_addrLocalSIP = ReadListenSIPAddress();
    m_addrNATFirewall = ReadNATFirewallAddress();
    if (m_bDerivePorts) m_addrLocalSIP.SetPort(DovDerivePortFromAddress(m_addrLocalSIP, 0));
    if (!previous.IsEmpty() && previous != m_addrLocalSIP) {
        if (previous.GetAddress() != m_addrLocalSIP.GetAddress()) {
            m_bNATModeKnown = false;
            m_bNATDiscoveryRequested = false;
            if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(1, 0);
            if (m_pUI != nullptr) m_pUI->NotifyNATMode(1, 0);
        }
        // The listener's close event opens it again on the new port.
        m_dwListenFailures = 0;
        if (CKoConnectionServer* server = GetServer(); server != nullptr && m_dwListenID != 0)
            server->Close(m_dwListenID, 0);
        m_dwLastRegisterState = 0;
        RebuildRegistrations();
        // The registrar knows the old contact: every account registers again at once.
        RestartRegistrations();
    }

    CDovSettingsStore* store = DovGetSettingsStore();
    int32_t count = store != nullptr ? store->GetCodecCount() : 0;
    count = std::max(count, 0);
    // One spare byte keeps a zero-codec table from asking for an empty block.
    auto* allowed = static_cast<BYTE*>(KoCalloc(size_t(count) + 1, 1));
    if (allowed == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        allowed[i] = store->GetCodecInternalMagicNumber(i) == 4 ? 0 : store->IsCodecEnabled(i);
    KoFree(&m_pAllowedCodecs);
    m_pAllowedCodecs = allowed;
    m_nCodecCount = count;

    m_dwReregisterInterval =
        uint32_t(DovGetSettingInt("settings:ReregisterProxyInSeconds", 3600)) * 1000;
    m_bDND = DovGetSettingInt("settings:DNDEnabled", 0) != 0;
    int32_t rings = DovGetSettingInt("settings:RingsUntilForwardToVoiceMail", 0);
    if (rings != 0)
        m_dwForwardToVoiceMailDelay = uint32_t(rings) * 6000;
    else
        m_dwForwardToVoiceMailDelay =
            uint32_t(DovGetSettingInt("settings:MillisecondsUntilForwardToVoiceMail", 15000));
    m_dwStopRingingDelay =
        uint32_t(DovGetSettingInt("settings:MillisecondsUntilStopRingingWhenNoVoiceMail", 90000));
    m_Timers.Load();
    m_bAutoConference = DovGetSettingInt("settings:AutoConferenceEnabled", 0) != 0;
    m_bAutoConferenceSecureLines = DovGetSettingInt("settings:AutoConferenceSecureLines", 0) != 0;
    m_bAutoAnswer = DovGetSettingInt("settings:AutoAnswerEnabled", 0) != 0;
    m_dwAutoAnswerDelay = uint32_t(DovGetSettingInt("settings:SecondsUntilAutoAnswer", 6)) * 1000;
    m_bCompactSIP = DovGetSettingInt("settings:UseCompactSIPMessages", 0) != 0;
    m_bBasicSDP = DovGetSettingInt("settings:UseBasicSDPMessages", 0) != 0;
    m_bDTMFInBand = DovGetSettingInt("settings:DTMFForceSendInBand", 0) != 0;
    m_bRPort = DovGetSettingInt("settings:SIPMessagesUseRPort", 0) != 0;
    m_bUseRemotePreferredCodec =
        DovGetSettingInt("codecs:SDPUseRemotePreferredCodecAsLocalPreferredCode", 1) != 0;
    m_bObeyReverseUDP = DovGetSettingInt("settings:ObeyReverseUDPForDirectDialSIP", 1) != 0;
    m_bSendKeepAlives = DovGetSettingInt("settings:SendUDPKeepAliveMessagesToProxy", 0) != 0;
    m_dwKeepAliveInterval =
        uint32_t(DovGetSettingInt("settings:FrequencySendUDPKeepAliveMessagesToProxy", 1000));

    auto* order = static_cast<uint32_t*>(KoCalloc(size_t(count) + 1, sizeof(uint32_t)));
    if (order == nullptr) return;
    for (int32_t i = 0; i < count; ++i)
        order[i] = uint32_t(store->GetCodecOrder(i));
    KoFree(&m_pCodecOrder);
    m_pCodecOrder = order;

    if (!m_bCustomLoginServer) {
        m_bCustomLoginServer = !DovGetSetting("custom_login:Server", "").IsEmpty();
        m_bCustomLoginDone = m_bCustomLoginServer
                                 ? DovGetSettingInt("custom_login:BringUpDialogOnStartup", 1) == 0
                                 : true;
    }
    m_dwLastRegisterState = 0;
}
