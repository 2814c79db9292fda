// CDovSIPUI's status line: registration, tunnel, NAT and audio texts, the balance, the levels,
// the orderly exit, and the terminal echo of what the window would show.
#include "DovSIPUI.h"

#include "DovHeadless.h"
#include "DovINIText.h"
#include "DovLogText.h"
#include "DovSoftdialModule.h"

#include <chrono>
#include <ctime>
#include <string>

namespace {

constexpr uint64_t kExitWaitMs = 5000; // [ms] the longest wait for the SIP component at exit
// Line states that mean no call on the line.
constexpr DWORD kLineIdle = 0, kLineReleased = 24;
// UI message numbers of the registration texts.
constexpr DWORD kMsgRegistered = 18, kMsgNotRegistered = 19, kMsgFailedNoProxy = 20,
                kMsgFailedError = 21, kMsgFailedTimeout = 22, kMsgLogoutRegistered = 23,
                kMsgLogoutNotRegistered = 24, kMsgConnectingBurrow = 48, kMsgConnectedBurrow = 49;
uint64_t WallClockMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count());
}

} // namespace

CKoString DovStatusLineForTerminal(const char* text, uint64_t wallClockMs) {
    const std::time_t seconds = static_cast<std::time_t>(wallClockMs / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    CKoString line;
    line.Format("%02d:%02d:%02d.%03u ", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<unsigned>(wallClockMs % 1000));
    line += DovTextForLog(text);
    return line;
}

void CDovSIPUI::EchoToTerminal(const CKoString& text) {
    // The window shows it; only a phone without one speaks on the terminal.
    if (m_pStatusStream == nullptr || text.IsEmpty()) return;
    if (m_pWindow != nullptr && !DovIsHeadless() && !m_bWindowUnseen) return;
    if (text == m_sLastEcho) return;
    m_sLastEcho = text;
    const CKoString line = DovStatusLineForTerminal(text.GetString(), WallClockMs());
    std::fprintf(m_pStatusStream, "%s\n", line.GetString());
    std::fflush(m_pStatusStream);
}

void CDovSIPUI::SetStatusText(const CKoString& text) {
    m_sStatusText = text;
    EchoToTerminal(text);
    RequestRepaint(m_pWindow.get(), false);
}

CKoString CDovSIPUI::GetFirewallTypeText(DWORD mode) {
    static const char* const keys[] = {
        "FirewallOpenIP",
        "FirewallFullConeNAT",
        "FirewallRestrictedConeNAT",
        "FirewallPortRestrictedConeNAT",
        "FirewallSymmetricNAT",
        "FirewallRestrictedFirewall",
        "FirewallSymmetricFirewall",
        "FirewallBlockedNAT",
        "FirewallBurrowWithoutRTP",
        "FirewallBurrowWithRTP",
        "FirewallSingleMappedPortSymmetricNAT",
        "FirewallPortRestrictedSingleMappedPortSymmetricNAT",
        "FirewallSingleMappedPortSymmetricFirewall",
        "FirewallPortRestrictedSingleMappedPortSymmetricFirewall",
        "FirewallNotDiscoveredNAT",
    };
    if (mode >= sizeof(keys) / sizeof(keys[0])) return CKoString();
    return DovGetSetting(CKoString("ui_messages:") + keys[mode], "");
}

HRESULT CDovSIPUI::NotifyRegister(DWORD dwState) {
    if (m_bShuttingDown) return S_OK;
    DWORD message = 0;
    if (dwState == 2 && !m_bExiting) {
        // A target given on the command line is dialled once the phone can call (not when
        // the registration is only reported on the way out).
        if (CDovSoftdialModule* module = DovGetModule()) {
            const CKoString target = module->TakePendingCallTarget();
            if (!target.IsEmpty()) DialTarget(target);
        }
    }
    switch (dwState) {
    case 2:
        message = m_bExiting ? kMsgLogoutRegistered : kMsgRegistered;
        break;
    case 1:
        message = m_bExiting ? kMsgLogoutNotRegistered : kMsgNotRegistered;
        break;
    case 3:
        message = kMsgFailedNoProxy;
        break;
    case 4:
        message = kMsgFailedError;
        break;
    case 5:
        message = kMsgFailedTimeout;
        break;
    case 6:
        // The registrar refused the user name or password: the reason, not only the failure,
        // or the user cannot tell what to correct.
        SetStatusText(DovGetSetting("ui_messages:RegisterFailedCredentials", ""));
        return S_OK;
    default:
        return S_OK;
    }
    SetStatusText(DovGetUIMessage(message));
    return S_OK;
}

HRESULT CDovSIPUI::NotifyRegisterForProxyID(DWORD dwAccount, DWORD dwState) {
    if (m_bShuttingDown || dwState < 1 || dwState > 6) return S_OK;
    if (dwState == 2 && !m_bExiting)
        m_registeredAccounts[dwAccount] = true;
    else if (dwState != 3)
        m_registeredAccounts.erase(dwAccount);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyBurrow(DWORD dwState) {
    if (m_bShuttingDown) return S_OK;
    if (dwState == 1) SetStatusText(DovGetUIMessage(kMsgConnectingBurrow));
    if (dwState == 2) SetStatusText(DovGetUIMessage(kMsgConnectedBurrow));
    if (dwState == 0 && (m_sStatusText == DovGetUIMessage(kMsgConnectingBurrow) ||
                         m_sStatusText == DovGetUIMessage(kMsgConnectedBurrow))) {
        m_sStatusText = CKoString();
        RequestRepaint(m_pWindow.get(), false);
    }
    return S_OK;
}

HRESULT CDovSIPUI::NotifyNATMode(BYTE bDiscovering, DWORD dwMode) {
    if (m_bShuttingDown || m_bExiting) return S_OK;
    SetStatusText(bDiscovering != 0 ? DovGetSetting("ui_messages:DiscoveringNAT", "")
                                    : GetFirewallTypeText(dwMode));
    // A discovery that starts reports no mode yet.
    if (bDiscovering == 0) OnProvisioningNATMode(dwMode);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyAudioState(DWORD dwState) {
    if (m_bShuttingDown) return S_OK;
    if (m_pAudioWizard != nullptr) m_pAudioWizard->OnAudioState(dwState);
    static const char* const keys[] = {"AudioNoProblem",  "AudioDeviceInUse", "AudioBadDevice",
                                       "AudioNoDriver",   "AudioNoMemory",    "AudioBadFormat",
                                       "AudioUnsupported"};
    const bool changed = dwState != m_dwAudioState;
    m_dwAudioState = dwState;
    if (dwState == 0 && !changed) {
        RequestRepaint(m_pWindow.get(), false);
        return S_OK;
    }
    if (dwState < sizeof(keys) / sizeof(keys[0]))
        SetStatusText(DovGetSetting(CKoString("ui_messages:") + keys[dwState], ""));
    if (changed) {
        CKoString diagnostic = m_sStatusText;
        diagnostic += "\r\n\r\n";
        NotifyAddDiagnosticInformation(diagnostic.GetString());
    }
    return S_OK;
}

HRESULT CDovSIPUI::NotifyLevels(DWORD dwSpeakerLevel, DWORD dwMicrophoneLevel) {
    CDovMeterBar* microphone = m_view.m_skin.Meter(0);
    CDovMeterBar* speaker = m_view.m_skin.Meter(1);
    if (m_bShuttingDown || microphone == nullptr || speaker == nullptr) return S_OK;
    if (m_pAudioWizard != nullptr) m_pAudioWizard->OnLevels(dwSpeakerLevel, dwMicrophoneLevel);
    if (Greying() && !m_bHasFocus) dwSpeakerLevel = dwMicrophoneLevel = 0;
    microphone->SetLevel(dwMicrophoneLevel);
    speaker->SetLevel(dwSpeakerLevel);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyCalibrateAudioComplete(DWORD dwResult) {
    if (CDovMeterBar* microphone = m_view.m_skin.Meter(0)) microphone->SetValue(dwResult, true);
    RequestRepaint(nullptr, false);
    if (m_pAudioWizard != nullptr) m_pAudioWizard->OnCalibrationComplete();
    return S_OK;
}

HRESULT CDovSIPUI::NotifyMessagesAvailable(const char* pszText, BYTE bFlag) {
    // The server's messages: the server message window shows them; a phone without a window
    // to see also puts their texts on the terminal, each on one line.
    if (pszText == nullptr || m_bShuttingDown) return S_OK;
    m_serverMessages.TakeMessages(pszText, bFlag != 0, DovIsHeadless());
    if (m_pWindow != nullptr && !DovIsHeadless() && !m_bWindowUnseen) return S_OK;
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText(pszText, &map, true, true);
    for (int n = 0; n < 100; ++n) {
        CKoString key;
        key.Format("_no_section:MessageText%d", n);
        CKoString text;
        if (!map.Lookup(key, text) || text.IsEmpty()) continue;
        std::string line(text.GetString());
        for (char& c : line)
            if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        EchoToTerminal(CKoString(line.c_str()));
    }
    return S_OK;
}

HRESULT CDovSIPUI::NotifyBalanceUpdated(const char* pszText) {
    if (pszText == nullptr) return S_OK;
    CDovSettingsMap map{true, 17, 10};
    DovParseINIText(pszText, &map, true, true);
    CKoString balance;
    map.Lookup("_no_section:Balance", balance);
    m_sBalance = balance;
    DovExecuteSettingsCommands("", map, this, false);
    if (!m_sBalance.IsEmpty())
        EchoToTerminal(DovGetSetting("ui_messages:Balance", "") + m_sBalance);
    RequestRepaint(m_pWindow.get(), false);
    NotifyMessagesAvailable(pszText, 1);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyReloadSettings() {
    LoadUISettings();
    return S_OK;
}

// ---- exit

void CDovSIPUI::Exit() {
    if (m_bExiting) return;
    m_bExiting = true;
    m_qwExitTime = GetNow();
    // Every call is ended (BYE or CANCEL by its state); the SIP component then unregisters
    // and answers NotifyProtocolShutdownOk.
    if (m_pSIPProtocol != nullptr) {
        std::vector<DWORD> lines;
        for (const auto& entry : m_lineInfos)
            if (entry.value->m_eState != kLineIdle && entry.value->m_eState != kLineReleased)
                lines.push_back(entry.key);
        for (DWORD line : lines)
            m_pSIPProtocol->RequestLineHangup(line);
        m_pSIPProtocol->NotifyApplicationClose();
    } else {
        m_bProtocolShutDown = true; // nobody to wait for
    }
}

HRESULT CDovSIPUI::NotifyProtocolShutdownOk() {
    m_bProtocolShutDown = true;
    return S_OK;
}

// The program quits once the SIP component has unregistered, or after kExitWaitMs without
// that answer: a registrar that does not answer must not keep the program from ending.
void CDovSIPUI::CheckExitComplete(uint64_t now) {
    if (!m_bExiting || m_bQuitRequested) return;
    if (!m_bProtocolShutDown && now <= m_qwExitTime + kExitWaitMs) return;
    // Lines still ending get a moment to go.
    if (now <= m_qwExitTime + 20 && !GetLineInfos().IsEmpty()) return;
    m_bQuitRequested = true;
    if (CDovSoftdialModule* module = DovGetModule()) module->Quit();
}
