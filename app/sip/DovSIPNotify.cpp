// CDovSIPProtocol: what the component is told about its surroundings: the NAT mode, settings
// and address changes, the tunnel's readiness and relayed datagrams, the start-up dialogs,
// the closing of the application, and the answering switches of the UI.
#include "DovSIPProtocol.h"

#include "DovNATPorts.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"

#include <algorithm>

namespace {

// Whether ports derive from the address in a NAT mode: -1 leaves the flag as it is.
int DerivePortsForMode(DWORD mode) {
    switch (mode) {
    case 1:
    case 2:
    case 3:
    case 8:
        return 1;
    default:
        return mode > 14 ? -1 : 0;
    }
}

} // namespace

HRESULT CDovSIPProtocol::NotifyNATMode(DWORD mode) {
    KoAssertOwnerThread(this);
    m_bNATModeKnown = true;
    m_bNATDiscoveryRequested = false;
    m_dwLastRegisterState = 0;
    if (m_bClosing) return S_OK;
    m_dwNATMode = mode;
    if (m_pHTTPCalls != nullptr) m_pHTTPCalls->NotifyNATMode(0, mode);
    if (m_pUI != nullptr) m_pUI->NotifyNATMode(0, mode);
    if (m_pRTP != nullptr) m_pRTP->NotifyNATMode(mode);
    int32_t varn = DovGetSettingInt("hosts:UseVarnNAT", -1);
    int derive = varn == -1 ? DerivePortsForMode(mode) : varn == 0 ? 0 : varn == 1 ? 1 : -1;
    if (derive >= 0) m_bDerivePorts = derive == 1;
    if (m_bDerivePorts) LoadSettings();
    m_addrNATFirewall = ReadNATFirewallAddress();
    CKoIPAddress rtp;
    if (CDovSoftdialModule* module = DovGetModule())
        rtp = module->GetNetworkConfiguration().GetListenRTPAddress();
    if (m_bDerivePorts) rtp.SetPort(DovDerivePortFromAddress(rtp, 2));
    auto text = [](const CKoIPAddress& a) { return a.ToString(a.GetPort() != 0); };
    Diagnostic(CKoString("SIP: ") + text(m_addrLocalSIP) + "\r\n");
    Diagnostic(CKoString("RTP: ") + text(rtp) + "\r\n");
    Diagnostic(CKoString("NAT: ") + text(m_addrNATFirewall) + "\r\n\r\n");
    if (m_pRTP != nullptr) m_pRTP->NotifyUseVarnNAT(m_bDerivePorts ? 1 : 0);
    // Behind single-mapped-port NATs and firewalls (10-13) the SIP socket's public port is
    // learned with STUN; the registration tick drives the run and waits for it.
    m_STUN.Clear();
    if (mode >= 10 && mode <= 13) {
        m_STUN.Start();
        if (m_STUN.m_bActive)
            Diagnostic("Discovering external SIP port on symmetric firewall...\r\n");
    }
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifySettingsChanged() {
    KoAssertOwnerThread(this);
    CKoIPAddress fresh = ReadListenSIPAddress();
    if (m_bDerivePorts) fresh.SetPort(DovDerivePortFromAddress(fresh, 0));
    bool moved = fresh != m_addrLocalSIP;
    if (moved) {
        m_bListening = false;
        m_addrLocalSIP = fresh;
        m_dwListenFailures = 0;
        if (CKoConnectionServer* server = GetServer(); server != nullptr && m_dwListenID != 0)
            server->Close(m_dwListenID, 0);
    }
    m_addrNATFirewall = ReadNATFirewallAddress();
    m_dwLastRegisterState = 0;
    RebuildRegistrations();
    if (moved) RestartRegistrations(); // the registrar knows the old contact
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyReloadSettings() {
    KoAssertOwnerThread(this);
    m_bNATModeKnown = false;
    LoadSettings();
    // Account settings changed here take effect at once: a changed account registers again.
    RebuildRegistrations();
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyIPAddressChanged() {
    KoAssertOwnerThread(this);
    if (m_bClosing) return S_OK;
    m_bNATModeKnown = false;
    m_bNATDiscoveryRequested = false;
    ReconfigureNetwork();
    LoadSettings();
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyApplicationClose() {
    KoAssertOwnerThread(this);
    if (m_bApplicationClosing) return S_OK;
    m_bApplicationClosing = true;
    MakeRegistrationsDue();
    m_dwLastRegisterState = 0;
    return S_OK;
}

void CDovSIPProtocol::MakeRegistrationsDue() {
    for (auto& node : m_mapRegistrations) {
        TRegistrationInfo* record = node.value;
        record->m_qwLastAttempt = 0;
        record->m_qwRetryInterval = 10000;
        record->m_bRegistered = false;
        record->m_bTimedOut = false;
    }
}

HRESULT CDovSIPProtocol::RequestAllowSIPRegistration() {
    KoAssertOwnerThread(this);
    m_bRegistrationAllowed = true;
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyDoneAudioTuningWizard() {
    KoAssertOwnerThread(this);
    DovSetSettingInt("audio_tuning_wizard:ShownAudioTuningWizardOnce", 1, false);
    m_bTuningWizardShown = true;
    m_bCustomLoginRequested = false;
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyDoneCustomLoginDialog() {
    KoAssertOwnerThread(this);
    m_bCustomLoginDone = true;
    m_bCustomLoginRequested = false;
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyBurrow(DWORD state) {
    KoAssertOwnerThread(this);
    if (!m_bClosing && m_pUI != nullptr) m_pUI->NotifyBurrow(state);
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyBurrowReady(DWORD serverAddress, BYTE reopen) {
    KoAssertOwnerThread(this);
    if (m_bClosing) return S_OK;
    const uint16_t port = m_addrBurrow.GetPort();
    m_addrBurrow.SetAddress(serverAddress, port);
    if (port != 0 && reopen == 0) return S_OK;
    m_addrBurrow.SetPort(0);
    if (DovIsBurrowNATMode(m_dwNATMode)) {
        if (m_pBurrow != nullptr) m_pBurrow->NotifyRequestSIPPort();
        RebuildRegistrations();
    }
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyBurrowSIPPort(WORD port) {
    KoAssertOwnerThread(this);
    if (m_bClosing) return S_OK;
    m_addrBurrow.SetPort(port);
    if (port != 0)
        Diagnostic(CKoString("Burrow: ") + m_addrBurrow.ToString(true) + "\r\n\r\n");
    else if (m_pBurrow != nullptr)
        m_pBurrow->NotifyRequestSIPPort();
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyPacketArrivedFromBurrow(DWORD fromAddress, WORD fromPort, BYTE* data,
                                                       DWORD length) {
    KoAssertOwnerThread(this);
    if (!m_bClosing && data != nullptr && length != 0)
        ReceiveMessage(CKoIPAddress(fromAddress, fromPort), reinterpret_cast<const char*>(data),
                       length);
    KoFree(&data);
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyKeepAliveDurationOkay(DWORD milliseconds) {
    KoAssertOwnerThread(this);
    uint32_t setting =
        uint32_t(DovGetSettingInt("settings:FrequencySendUDPKeepAliveMessagesToProxy", 1000));
    m_dwKeepAliveInterval = std::max(setting, (milliseconds / 4) * 3);
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifySealwireInfo(const char*) {
    KoAssertOwnerThread(this);
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyEngagedSealwire(const char*, GUID, DWORD, const char*, const char*) {
    KoAssertOwnerThread(this);
    return S_OK;
}

// ---- the answering switches of the UI

HRESULT CDovSIPProtocol::RequestDurationUntilForwardToVoiceMail(DWORD milliseconds) {
    KoAssertOwnerThread(this);
    m_dwForwardToVoiceMailDelay = milliseconds;
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestDND(BYTE dnd) {
    KoAssertOwnerThread(this);
    m_bDND = dnd != 0;
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestAutoAnswer(BYTE autoAnswer) {
    KoAssertOwnerThread(this);
    m_bAutoAnswer = autoAnswer != 0;
    EvaluateLines();
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestAutoConference(BYTE autoConference) {
    KoAssertOwnerThread(this);
    m_bAutoConference = autoConference != 0;
    EvaluateLines();
    return S_OK;
}
