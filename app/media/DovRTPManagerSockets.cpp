// CDovRTPManager: the sockets of each line (opening, retrying on the next port pair,
// closing), the tick with its STUN runs and reports, and the checks of where media comes from.
#include "DovNATPorts.h"
#include "DovRTPManager.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoErrorSink.h"

CKoConnectionServer* CDovRTPManager::Server() const {
    return m_pServer != nullptr ? m_pServer : DovGetConnectionServer();
}

CKoList<CKoIPAddress> CDovRTPManager::CLineSTUNClient::GetDNSServers() {
    if (m_pOwner != nullptr && m_pOwner->m_bDNSForTest) return m_pOwner->m_listDNSForTest;
    return CDovSTUNBindingClient::GetDNSServers();
}

void CDovRTPManager::CLineSTUNClient::SendTo(DWORD connectionId, const CKoIPAddress& to,
                                             uint8_t* data, uint32_t length) {
    CKoConnectionServer* server = m_pOwner != nullptr ? m_pOwner->Server() : nullptr;
    if (server == nullptr) {
        KoFree(&data);
        return;
    }
    server->WriteTo(connectionId, to, data, length);
}

CKoIPAddress CDovRTPManager::LocalRTPAddress() const {
    if (m_bLocalForTest) return m_addrLocalForTest;
    CDovSoftdialModule* module = DovGetModule();
    return module != nullptr ? module->GetNetworkConfiguration().GetListenRTPAddress()
                             : CKoIPAddress();
}

void CDovRTPManager::ReportReady(TLineInfo* line) {
    if (m_pSIP == nullptr) return;
    m_pSIP->NotifyRTPReady(line->m_dwLine, line->m_wLocalPort,
                           line->m_wPublicPort != 0 ? line->m_wPublicPort : line->m_wLocalPort);
}

HRESULT CDovRTPManager::StartRTP(DWORD dwLine) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* line = FindOrCreateLine(dwLine);
    if (line == nullptr) return S_OK;
    if (line->m_dwRTPID == 0 && line->m_dwRTCPID == 0) {
        if (m_dwNATMode == 9) {
            if (!line->m_bBurrowRequested && m_pBurrow != nullptr) {
                line->m_bBurrowRequested = true;
                m_pBurrow->NotifyRequestRTPPorts(dwLine);
            }
            return S_OK;
        }
        OpenSockets(line);
    } else if (line->m_bRTPListening && line->m_bRTCPListening && m_dwNATMode != 9 &&
               !line->m_cSTUN.m_bActive) {
        ReportReady(line);
    }
    return S_OK;
}

void CDovRTPManager::OpenSockets(TLineInfo* line) {
    CKoConnectionServer* server = Server();
    if (server == nullptr) return;
    CKoIPAddress local = LocalRTPAddress();
    if (m_bUseVarnNAT) local.SetPort(DovDerivePortFromAddress(local, 2));
    if (line->m_wLocalPort == 0) {
        line->m_wLocalPort = local.GetPort() != 0 ? local.GetPort() : 5000;
    } else if (!line->m_bPortsConfirmed) {
        line->m_wLocalPort = static_cast<WORD>(line->m_wLocalPort + 2); // the next even pair
    }
    // An address set by hand is bound, so that media leaves from the address our SDP gives
    // and a peer that checks its source (symmetric RTP, RFC 4961) takes it; a detected one
    // listens on every interface.
    const DWORD bind = m_dwBindAddress != 0   ? m_dwBindAddress
                       : m_bBindListenAddress ? local.GetAddress()
                                              : 0;
    line->m_dwRTPID = server->NewConnectionID();
    line->m_dwRTCPID = server->NewConnectionID();
    line->m_bRTPListening = line->m_bRTCPListening = false;
    m_mapSockets[line->m_dwRTPID] = line;
    m_mapSockets[line->m_dwRTCPID] = line;
    server->ListenPackets(line->m_dwRTPID, CKoIPAddress(bind, line->m_wLocalPort),
                          &m_proxyIKoConnectionSink);
    server->ListenPackets(line->m_dwRTCPID,
                          CKoIPAddress(bind, static_cast<uint16_t>(line->m_wLocalPort + 1)),
                          &m_proxyIKoConnectionSink);
}

void CDovRTPManager::CloseSockets(TLineInfo* line) {
    CKoConnectionServer* server = Server();
    for (DWORD* id : {&line->m_dwRTPID, &line->m_dwRTCPID}) {
        if (*id == 0) continue;
        m_mapSockets.Remove(*id);
        if (server != nullptr) server->Close(*id, 0);
        *id = 0;
    }
    line->m_addrPunched = CKoIPAddress(); // a new socket opens its own path
}

HRESULT CDovRTPManager::StopRTP(DWORD dwLine) {
    TLineInfo* line = FindLine(dwLine);
    if (line == nullptr) return S_OK;
    if (m_dwNATMode == 9) {
        line->m_bBurrowRequested = false;
        if (line->m_wBurrowPort != 0 && m_pBurrow != nullptr)
            m_pBurrow->NotifyRequestClosePort(line->m_wBurrowPort);
        line->m_wBurrowPort = 0;
    }
    CloseSockets(line);
    line->m_wLocalPort = line->m_wPublicPort = 0;
    line->m_bRTPListening = line->m_bRTCPListening = false;
    line->m_cSTUN.Clear();
    line->m_qwRetryAt = 0;
    line->m_bSourceLocked = false;
    line->m_dwCandidatePackets = 0;
    line->m_pSession->StopSession();
    return S_OK;
}

HRESULT CDovRTPManager::OnListening(DWORD dwID) {
    TLineInfo* line = FindSocket(dwID);
    if (line == nullptr) {
        if (Server() != nullptr) Server()->Close(dwID, 2000);
        return S_OK;
    }
    (dwID == line->m_dwRTPID ? line->m_bRTPListening : line->m_bRTCPListening) = true;
    if (!line->m_bRTPListening || !line->m_bRTCPListening) return S_OK;
    line->m_bPortsConfirmed = true;
    line->m_dwRetries = 0;
    const DWORD state = line->m_dwState;
    line->m_dwState = 0;
    SetState(line->m_dwLine, state);
    line->m_cSTUN.Clear();
    if (m_dwNATMode == 9) return S_OK;
    if (m_dwNATMode >= 10 && m_dwNATMode <= 13) line->m_cSTUN.Start();
    // Otherwise the tick reports readiness once the binding has ended.
    if (!line->m_cSTUN.m_bActive) ReportReady(line);
    PunchHole(line);
    return S_OK;
}

// A NAT lets the peer's media in only once we have sent to the peer (RFC 4787 section 5:
// address- and port-dependent filtering), and a Linux NAT that saw the peer's packets first
// may give our first packet another public port than the one the SDP advertised. So as
// soon as the line knows the peer's media address and has its socket, it sends one
// keep-alive there: the mapping is made before the peer's media arrives, and on the port a
// cone NAT already gave the STUN binding. The keep-alive is the one sessions send anyway.
void CDovRTPManager::PunchHole(TLineInfo* line) {
    const CKoIPAddress& peer = line->m_addrPeerRTP;
    if (m_bShuttingDown || m_dwNATMode == 9 || line->m_dwRTPID == 0 || !line->m_bRTPListening ||
        peer.GetAddress() == 0 || peer.GetPort() == 0 || Server() == nullptr)
        return;
    if (line->m_addrPunched.GetAddress() == peer.GetAddress() &&
        line->m_addrPunched.GetPort() == peer.GetPort())
        return;
    DWORD length = 0;
    BYTE* packet = line->m_pSession->NewKeepAlive(Now(), &length);
    if (packet == nullptr) return;
    line->m_addrPunched = peer;
    Server()->WriteTo(line->m_dwRTPID, peer, packet, length);
}

HRESULT CDovRTPManager::OnClose(DWORD dwID) {
    TLineInfo* line = FindSocket(dwID);
    if (m_bShuttingDown || line == nullptr) return S_OK;
    m_mapSockets.Remove(dwID);
    if (dwID == line->m_dwRTPID) line->m_dwRTPID = 0;
    if (dwID == line->m_dwRTCPID) line->m_dwRTCPID = 0;
    line->m_cSTUN.Clear();
    const DWORD state = line->m_dwState;
    const bool awaiting = state == 3 || state == 6;
    const bool active = state == 4 || state == 5 || (state >= 7 && state <= 18);
    if (!awaiting && !active) return S_OK;
    // A port pair taken by someone else, or a socket that failed: try again on the next
    // tick, a bounded number of times, rather than block the thread.
    if (++line->m_dwRetries > kMaxSocketRetries) {
        GiveUpSockets(line);
        return S_OK;
    }
    line->m_qwRetryAt = Now() + kRetryDelayMs;
    return S_OK;
}

// Every port pair tried was taken: a call without media cannot go on, so the line ends, and
// the user is told why rather than left with a call that never rings.
void CDovRTPManager::GiveUpSockets(TLineInfo* line) {
    const DWORD number = line->m_dwLine;
    if (KoErrorSinkIsLogging()) KoErrorSinkLog("RTP sockets could not be opened", nullptr, 0);
    StopRTP(number);
    if (m_pUI != nullptr) {
        const CKoString text = DovGetSetting("ui_messages:NoMediaPorts", kNoMediaPortsText);
        m_pUI->NotifyLineMessage(number, kNoMediaPortsCode, text.GetString());
    }
    if (m_pSIP != nullptr) m_pSIP->RequestLineHangup(number);
}

void CDovRTPManager::RetrySockets(TLineInfo* line) {
    line->m_qwRetryAt = 0;
    const DWORD retries = line->m_dwRetries;
    const WORD local = line->m_wLocalPort, pub = line->m_wPublicPort;
    StopRTP(line->m_dwLine);
    line->m_dwRetries = retries;
    line->m_wLocalPort = local;
    line->m_wPublicPort = pub;
    const DWORD state = line->m_dwState;
    const bool awaiting = state == 3 || state == 6;
    const bool active = state == 4 || state == 5 || (state >= 7 && state <= 18);
    // An established call reopens its own pair; a call being set up moves on to the next.
    if (active && !awaiting && !line->m_bPortsConfirmed)
        line->m_wLocalPort = static_cast<WORD>(local >= 2 ? local - 2 : 0);
    StartRTP(line->m_dwLine);
}

HRESULT CDovRTPManager::NotifyTimeEvent(DWORD timerId, DWORD reason) {
    if (m_bShuttingDown || reason != KO_TIMER_FIRED) return S_OK;
    if (timerId != 0 && timerId == m_dwEventTimerID) {
        PumpEvents();
        return S_OK;
    }
    const uint64_t now = Now();
    for (auto& node : m_mapLines)
        TickLine(node.value, now);
    return S_OK;
}

void CDovRTPManager::TickLine(TLineInfo* line, uint64_t now) {
    if (line->m_qwRetryAt != 0 && line->m_qwRetryAt <= now) RetrySockets(line);
    line->m_pSession->OnTimer(now);
    line->m_cSTUN.OnTimer(now, line->m_dwRTPID);
    if (m_dwNATMode == 9) return;
    if (line->m_cSTUN.m_bFailed || line->m_cSTUN.m_wMappedPort != 0) {
        if (line->m_cSTUN.m_wMappedPort != 0) line->m_wPublicPort = line->m_cSTUN.m_wMappedPort;
        ReportReady(line);
        line->m_cSTUN.Clear();
    }
}

HRESULT CDovRTPManager::OnPacketArrivedFrom(DWORD dwID, CKoIPAddress cFrom, BYTE* pData,
                                            DWORD dwLength) {
    ++m_dwDatagramsArrived;
    TLineInfo* line = FindSocket(dwID);
    if (m_bShuttingDown || m_dwNATMode == 9) {
        KoFree(&pData);
        return S_OK;
    }
    if (line == nullptr) {
        if (Server() != nullptr) Server()->Close(dwID, 2000);
    } else if (line->m_cSTUN.HandleResponse(cFrom, pData, dwLength)) {
        // the binding's answer; the tick reports the port
    } else if (dwID == line->m_dwRTPID) {
        if (AcceptRTPSource(line, cFrom, pData, dwLength))
            line->m_pSession->ReceiveRTPPacket(pData, dwLength, Now());
    } else {
        AcceptRTCPSource(line, cFrom);
    }
    KoFree(&pData);
    return S_OK;
}

// Media is taken only from the peer the call negotiated. When the peer's packets come from
// elsewhere (a NAT rewrote the port, or the address too when the SDP gave a private one), the
// new source must send kLatchPackets valid packets of one SSRC in a row before replies go
// there. Once media has come from the source in use, another one may take over only after
// that source has been silent for kMoveAfterSilenceMs (a NAT mapping that changed, a carrier
// moving media between its servers), and only from the same address unless the SDP address
// is private; a source that interleaves with the live one never takes over. A new offer or
// answer (NotifyPeerRTPPort) starts these rules again.
bool CDovRTPManager::AcceptRTPSource(TLineInfo* line, const CKoIPAddress& from, const BYTE* data,
                                     DWORD length) {
    if (line->m_addrPeerRTP.IsNull()) return false;
    const uint64_t now = Now();
    if (from == line->m_addrPeerRTP) {
        line->m_bSourceLocked = true;
        line->m_qwLastSourcePacket = now;
        line->m_dwCandidatePackets = 0;
        return true;
    }
    if (!m_bObeyReverseMapping || from.GetPort() == 0) return false;
    const CKoIPAddress& sdp = line->m_addrNegotiated;
    const bool peerBehindNAT = sdp.IsPrivate() || sdp.IsLinkLocal();
    if (line->m_bSourceLocked) {
        if (now - line->m_qwLastSourcePacket < kMoveAfterSilenceMs) return false;
        if (from.GetAddress() != line->m_addrPeerRTP.GetAddress() && !peerBehindNAT) return false;
    } else if (from.GetAddress() != sdp.GetAddress() && !peerBehindNAT) {
        return false;
    }
    DWORD ssrc = 0;
    if (!line->m_pSession->IsAcceptableRTP(data, length, &ssrc)) return false;
    if (line->m_dwCandidatePackets == 0 || from != line->m_addrCandidate ||
        ssrc != line->m_dwCandidateSSRC) {
        line->m_addrCandidate = from;
        line->m_dwCandidateSSRC = ssrc;
        line->m_dwCandidatePackets = 0;
    }
    if (++line->m_dwCandidatePackets < kLatchPackets) return false;
    line->m_addrPeerRTP = from;
    line->m_addrPeerRTCP =
        CKoIPAddress(from.GetAddress(), static_cast<uint16_t>(from.GetPort() + 1));
    line->m_bSourceLocked = true;
    line->m_qwLastSourcePacket = now;
    line->m_dwCandidatePackets = 0;
    // The source proved itself here; the session need not hold its SSRC on probation again.
    line->m_pSession->TakeNextSource();
    if (m_pAudio != nullptr) m_pAudio->RequestForceLastWasVoice(line->m_dwLine, 1);
    return true;
}

// RTCP is not read; its source only tells where our reports should go, and only the peer's
// own address may say so.
void CDovRTPManager::AcceptRTCPSource(TLineInfo* line, const CKoIPAddress& from) {
    if (!m_bObeyReverseMapping || from.GetPort() == 0 || line->m_addrPeerRTP.IsNull()) return;
    if (from.GetAddress() == line->m_addrPeerRTP.GetAddress())
        line->m_addrPeerRTCP.SetPort(from.GetPort());
}
