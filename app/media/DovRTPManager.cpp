// CDovRTPManager: lifetime phases, line records and states, the sessions' sink, and the
// settings, NAT mode, tunnel and secure-mode entries.
#include "DovRTPManager.h"
#include "DovSettings.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"
#include "KoProxyRegistrar.h"

#include <new>

namespace {
template <class I> I* LookupPeer(const char* key) {
    IKoReference* proxy = KoGetProxyRegistrar()->LookupProxy(key);
    if (proxy == nullptr) return nullptr;
    proxy->Reference();
    return static_cast<I*>(proxy);
}

template <class I> void ReleasePeer(I** peer) {
    if (*peer == nullptr) return;
    (*peer)->Unreference();
    *peer = nullptr;
}

bool IsSendingState(DWORD state) {
    return state == 16 || state == 10; // connected, or early media
}
} // namespace

CDovRTPManager::CDovRTPManager() = default;

CDovRTPManager::~CDovRTPManager() {
    for (auto& node : m_mapLines)
        delete node.value;
    m_mapLines.RemoveAll();
    ReleasePeers();
}

CDovRTPManager::TLineInfo::~TLineInfo() {
    delete m_pSession;
    m_cSTUN.Clear();
}

HRESULT CDovRTPManager::Init(int phase) {
    if (phase == 1) {
        if (KoErrorSinkIsLogging())
            KoErrorSinkLog("CDovRTPManager::Init protocol thread starting...", nullptr, 0);
        ReleasePeers();
        m_pAudio = LookupPeer<IDovAudioManager>(KEYTEXT_IDovAudioManager);
        m_pCodec = LookupPeer<IDovCodecManager>(KEYTEXT_IDovCodecManager);
        m_pSIP = LookupPeer<IDovSIPProtocol>(KEYTEXT_IDovSIPProtocol);
        m_pBurrow = LookupPeer<IDovBurrow>(KEYTEXT_IDovBurrow);
        m_pUI = LookupPeer<IDovSIPUI>(KEYTEXT_IDovSIPUI);
    } else if (phase == 2) {
        ReadSettings();
        m_bTicking = true;
        UpdateTickTimer();
    }
    return CKoLifeTime::Init(phase);
}

HRESULT CDovRTPManager::Done(int phase) {
    if (phase == 5) {
        m_bShuttingDown = true;
        CKoTimer* timer = m_pTimer != nullptr ? m_pTimer : KoGetTimer();
        if (timer != nullptr && m_dwTimerID != 0) timer->KillTimer(m_dwTimerID);
        m_dwTimerID = 0;
        StopEventTimer();
        while (!m_mapLines.IsEmpty())
            NotifyLineHungUp(static_cast<DWORD>(m_mapLines.GetKeyAt(m_mapLines.GetHeadPosition())));
        m_mapSockets.RemoveAll();
        ReleasePeers();
    }
    return CKoLifeTime::Done(phase);
}

void CDovRTPManager::ReleasePeers() {
    ReleasePeer(&m_pAudio);
    ReleasePeer(&m_pCodec);
    ReleasePeer(&m_pSIP);
    ReleasePeer(&m_pBurrow);
    ReleasePeer(&m_pUI);
}

void CDovRTPManager::ReadSettings() {
    m_bObeyReverseMapping = DovGetSettingBool("settings:ObeyReverseUDPMappingRules", true);
    m_bSendRTCP = DovGetSettingBool("settings:SendRTCPMessages", true);
    m_bBindListenAddress = DovGetSettingInt("hosts:AutoDetectNetworkSettings", 1) == 0;
    m_dwSealwireAlgorithm =
        static_cast<DWORD>(DovGetSettingInt("sealwire:EncryptSealwireMessages", 5));
}

HRESULT CDovRTPManager::NotifyReloadSettings() {
    ReadSettings();
    return S_OK;
}

CDovRTPManager::TLineInfo* CDovRTPManager::FindLine(DWORD dwLine) const {
    TLineInfo* line = nullptr;
    return m_mapLines.Lookup(dwLine, line) ? line : nullptr;
}

CDovRTPManager::TLineInfo* CDovRTPManager::FindSocket(DWORD dwID) const {
    TLineInfo* line = nullptr;
    return dwID != 0 && m_mapSockets.Lookup(dwID, line) ? line : nullptr;
}

CDovRTPManager::TLineInfo* CDovRTPManager::FindOrCreateLine(DWORD dwLine) {
    if (TLineInfo* line = FindLine(dwLine)) return line;
    if (m_bShuttingDown) return nullptr;
    auto* line = new (std::nothrow) TLineInfo;
    if (line == nullptr) return nullptr;
    line->m_dwLine = dwLine;
    line->m_cSTUN.m_pOwner = this;
    line->m_pSession = new (std::nothrow) CDovRTTPJitterBuffer;
    if (line->m_pSession == nullptr) {
        delete line;
        return nullptr;
    }
    line->m_pSession->Init(dwLine, this);
    m_mapLines[dwLine] = line;
    UpdateTickTimer();
    return line;
}

void CDovRTPManager::DestroyLine(TLineInfo* line) {
    m_mapLines.Remove(line->m_dwLine);
    delete line;
    UpdateTickTimer();
}

// The tick serves the lines only: it runs while there is one, so an idle phone is not woken
// for nothing every tick.
void CDovRTPManager::UpdateTickTimer() {
    CKoTimer* timer = m_pTimer != nullptr ? m_pTimer : KoGetTimer();
    if (timer == nullptr) return;
    const bool wanted = m_bTicking && !m_bShuttingDown && !m_mapLines.IsEmpty();
    if (wanted && m_dwTimerID == 0) {
        m_dwTimerID = timer->SetTimer(&m_proxyIKoTimerSink, kTickMs, true);
    } else if (!wanted && m_dwTimerID != 0) {
        timer->KillTimer(m_dwTimerID);
        m_dwTimerID = 0;
    }
}

HRESULT CDovRTPManager::SetState(DWORD dwLine, DWORD dwState) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* line = FindOrCreateLine(dwLine);
    if (line == nullptr || line->m_dwState == dwState) return S_OK;
    line->m_dwState = dwState;
    if (dwState == 10 || dwState == 16) {
        line->m_pSession->StartSession(Now());
    } else if (dwState < 24) {
        line->m_pSession->StopSession();
    }
    return S_OK;
}

HRESULT CDovRTPManager::NotifyLineHungUp(DWORD dwLine) {
    TLineInfo* line = FindLine(dwLine);
    if (line == nullptr) return S_OK;
    StopRTP(dwLine);
    DestroyLine(line);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyEncoded(DWORD dwLine, DWORD dwTimestamp, DWORD dwPayloadType,
                                      BYTE* pPayload, DWORD dwLength, BYTE bMarker) {
    TLineInfo* line = FindLine(dwLine);
    if (!m_bShuttingDown && dwPayloadType != 0xFFFFFFFF && line != nullptr &&
        IsSendingState(line->m_dwState))
        line->m_pSession->SendRTPPacket(dwPayloadType, dwTimestamp, pPayload, dwLength, bMarker,
                                        Now());
    KoFree(&pPayload);
    return S_OK;
}

HRESULT CDovRTPManager::RequestDTMF(DWORD dwLine, DWORD dwEvent) {
    TLineInfo* line = FindLine(dwLine);
    if (m_bShuttingDown || line == nullptr) return S_OK;
    line->m_pSession->SendDTMFEvents(static_cast<BYTE>(dwEvent), Now());
    if (line->m_pSession->HasPendingEvents() && m_dwEventTimerID == 0) {
        CKoTimer* timer = m_pTimer != nullptr ? m_pTimer : KoGetTimer();
        if (timer != nullptr)
            m_dwEventTimerID = timer->SetTimer(&m_proxyIKoTimerSink, kEventTickMs, true);
    }
    return S_OK;
}

void CDovRTPManager::PumpEvents() {
    bool pending = false;
    const uint64_t now = Now();
    for (auto& node : m_mapLines)
        pending = node.value->m_pSession->PumpEvents(now) || pending;
    if (!pending) StopEventTimer();
}

void CDovRTPManager::StopEventTimer() {
    CKoTimer* timer = m_pTimer != nullptr ? m_pTimer : KoGetTimer();
    if (timer != nullptr && m_dwEventTimerID != 0) timer->KillTimer(m_dwEventTimerID);
    m_dwEventTimerID = 0;
}

HRESULT CDovRTPManager::NotifyPayloadNumber(DWORD dwLine, DWORD dwSendPayload,
                                            DWORD dwInternalPayload, DWORD dwReceivePayload) {
    if (TLineInfo* line = FindLine(dwLine))
        line->m_pSession->SetPayloadMapping(dwSendPayload, dwInternalPayload, dwReceivePayload);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyPreferredCodecMagicNumber(DWORD dwLine, DWORD dwInternalPayload) {
    if (TLineInfo* line = FindLine(dwLine)) line->m_pSession->SetPreferredCodec(dwInternalPayload);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyPeerRTPPort(DWORD dwLine, CKoIPAddress cPeer) {
    TLineInfo* line = FindLine(dwLine);
    if (line == nullptr) return S_OK;
    line->m_addrPeerRTP = cPeer;
    line->m_addrNegotiated = cPeer;
    if (cPeer.GetAddress() != 0)
        line->m_addrPeerRTCP =
            CKoIPAddress(cPeer.GetAddress(), static_cast<uint16_t>(cPeer.GetPort() + 1));
    // A new offer or answer: its media source has to show itself again.
    line->m_bSourceLocked = false;
    line->m_dwCandidatePackets = 0;
    PunchHole(line);
    return S_OK;
}

void CDovRTPManager::NotifyReceivedPayload(DWORD dwLine, DWORD dwPayloadType, DWORD dwTimestamp,
                                           BYTE* pPayload, DWORD dwLength) {
    TLineInfo* line = FindLine(dwLine);
    const DWORD state = line != nullptr ? line->m_dwState : 0;
    if (!m_bShuttingDown && m_pCodec != nullptr &&
        (state == 16 || (state >= 8 && state <= 13) || state == 15)) {
        m_pCodec->Decode(dwLine, dwPayloadType, dwTimestamp, pPayload, dwLength);
        return;
    }
    KoFree(&pPayload);
}

void CDovRTPManager::NotifySendRTPPacket(DWORD dwLine, BYTE* pPacket, DWORD dwLength) {
    TLineInfo* line = FindLine(dwLine);
    if (!m_bShuttingDown && line != nullptr && IsSendingState(line->m_dwState) &&
        !line->m_addrPeerRTP.IsEmpty()) {
        if (m_dwNATMode == 9) {
            if (line->m_wBurrowPort != 0 && m_pBurrow != nullptr) {
                m_pBurrow->NotifySendPacket(line->m_wBurrowPort, line->m_addrPeerRTP.GetAddress(),
                                            line->m_addrPeerRTP.GetPort(), pPacket, dwLength);
                return;
            }
        } else if (line->m_dwRTPID != 0 && Server() != nullptr) {
            Server()->WriteTo(line->m_dwRTPID, line->m_addrPeerRTP, pPacket, dwLength);
            return;
        }
    }
    KoFree(&pPacket);
}

void CDovRTPManager::NotifySendRTCPPacket(DWORD dwLine, BYTE* pPacket, DWORD dwLength) {
    TLineInfo* line = FindLine(dwLine);
    if (!m_bShuttingDown && line != nullptr && line->m_dwState >= 15 && line->m_dwState <= 18 &&
        line->m_dwRTCPID != 0 && !line->m_addrPeerRTCP.IsEmpty() && m_bSendRTCP &&
        Server() != nullptr) {
        Server()->WriteTo(line->m_dwRTCPID, line->m_addrPeerRTCP, pPacket, dwLength);
        return;
    }
    KoFree(&pPacket);
}

void CDovRTPManager::NotifySealwireMode(DWORD dwLine, DWORD dwMode) {
    static const char* const kKeys[] = {
        "ui_messages:NeitherPartyEngagedSealwire", "ui_messages:RemotePartyEngagedSealwire",
        "ui_messages:RemotePartyDisengagedSealwire", "ui_messages:BothPartiesEngagedSealwire"};
    if (dwMode > 3) return;
    if (m_pAudio != nullptr) {
        m_pAudio->NotifySealwireAudioMode(dwLine, dwMode);
        m_pAudio->RequestForceLastWasVoice(dwLine, 1);
    }
    if (m_pUI != nullptr) {
        const CKoString text = DovGetSetting(kKeys[dwMode], "");
        m_pUI->NotifyLineMessage(dwLine, 10 + dwMode, text.GetString());
    }
}

HRESULT CDovRTPManager::SetSecurityKey(DWORD dwLine, const char* pszKey) {
    TLineInfo* line = FindLine(dwLine);
    if (line == nullptr) return S_OK;
    line->m_pSession->SetSecurityKey(pszKey);
    if (m_pAudio != nullptr)
        NotifySealwireMode(dwLine, pszKey != nullptr && pszKey[0] != '\0' ? 3 : 0);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyNATMode(DWORD dwMode) {
    if (dwMode == m_dwNATMode) return S_OK;
    m_dwNATMode = dwMode;
    if (dwMode != 9) return S_OK;
    // RTP moves into the tunnel: every line gives up its sockets but keeps its port numbers.
    for (auto& node : m_mapLines) {
        TLineInfo* line = node.value;
        const WORD local = line->m_wLocalPort, pub = line->m_wPublicPort;
        StopRTP(line->m_dwLine);
        line->m_wLocalPort = local;
        line->m_wPublicPort = pub;
    }
    return S_OK;
}

HRESULT CDovRTPManager::NotifyUseVarnNAT(BYTE bUse) {
    m_bUseVarnNAT = bUse != 0;
    return S_OK;
}

HRESULT CDovRTPManager::NotifyKeepAliveDurationOkay(DWORD dwMilliseconds) {
    const auto least = static_cast<DWORD>(
        DovGetSettingInt("settings:SendRTPKeepAliveMessagesFrequencyInMilliseconds", 10000));
    const DWORD interval = dwMilliseconds / 3 > least ? dwMilliseconds / 3 : least;
    for (auto& node : m_mapLines)
        node.value->m_pSession->SetKeepAliveInterval(interval);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyPeerTakesMedia(DWORD dwLine, BYTE bTakes) {
    if (TLineInfo* line = FindLine(dwLine)) line->m_pSession->SetSendAudio(bTakes != 0);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyBurrowRTPPorts(DWORD dwLine, WORD wPort) {
    TLineInfo* line = FindLine(dwLine);
    if (m_bShuttingDown || m_pBurrow == nullptr) return S_OK;
    if (line == nullptr) {
        if (wPort != 0) m_pBurrow->NotifyRequestClosePort(wPort);
        return S_OK;
    }
    if (wPort == 0) {
        if (line->m_bBurrowRequested) m_pBurrow->NotifyRequestRTPPorts(dwLine);
        return S_OK;
    }
    if (!line->m_bBurrowRequested) {
        m_pBurrow->NotifyRequestClosePort(wPort); // nobody asked for it
        return S_OK;
    }
    if (line->m_wBurrowPort != 0 && line->m_wBurrowPort != wPort)
        m_pBurrow->NotifyRequestClosePort(line->m_wBurrowPort);
    line->m_wBurrowPort = wPort;
    line->m_cSTUN.Clear();
    if (m_pSIP != nullptr) m_pSIP->NotifyRTPReady(dwLine, wPort, wPort);
    return S_OK;
}

HRESULT CDovRTPManager::NotifyPacketArrivedFromBurrow(WORD wPort, DWORD dwLine, DWORD dwFromAddress,
                                                      WORD wFromPort, BYTE* pPacket,
                                                      DWORD dwLength) {
    TLineInfo* line = FindLine(dwLine);
    if (!m_bShuttingDown && m_dwNATMode == 9 && line != nullptr && (wPort & 1) == 0 &&
        AcceptRTPSource(line, CKoIPAddress(dwFromAddress, wFromPort), pPacket, dwLength))
        line->m_pSession->ReceiveRTPPacket(pPacket, dwLength, Now());
    KoFree(&pPacket);
    return S_OK;
}
