// CDovBurrow: the socket events, the close-and-reconnect routine and sending frames over the
// tunnel's TCP connection and from the first discovery socket over UDP.
#include "DovBurrow.h"

#include "DovBurrowMessages.h"
#include "KoAlloc.h"
#include "KoMarshal.h"

#include <algorithm>

namespace {

constexpr DWORD kLinger = 2000;
constexpr DWORD kSendChunk = 30720; // most bytes handed to the server per write
constexpr DWORD kServerClosedPauseMs = 2000;
constexpr DWORD kReconnectPauseMs = 500;

} // namespace

void CDovBurrow::CloseId(DWORD id) {
    CKoConnectionServer* server = GetServer();
    if (server != nullptr && id != 0) server->Close(id, kLinger);
}

void CDovBurrow::Diagnostic(const CKoString& text) {
    if (m_pUI != nullptr) m_pUI->NotifyAddDiagnosticInformation(text.GetString());
}

// ---- socket events

HRESULT CDovBurrow::OnListening(DWORD id) {
    if (m_bShuttingDown) return S_OK;
    if (id != 0 && (id == m_dwDiscoveryId[0] || id == m_dwDiscoveryId[1])) {
        m_bDiscoveryListening = true;
        m_dwReopenCount = 0;
    } else {
        CloseId(id);
    }
    return S_OK;
}

HRESULT CDovBurrow::OnConnection(DWORD id) {
    if (m_bShuttingDown) return S_OK;
    if (id != 0 && id == m_dwConnectionId && m_dwState == eBurrowIdle)
        StartLogin();
    else
        CloseId(id);
    return S_OK;
}

HRESULT CDovBurrow::OnAccept(DWORD id, DWORD, CKoIPAddress, DWORD) {
    if (!m_bShuttingDown) CloseId(id);
    return S_OK;
}

HRESULT CDovBurrow::OnAdoptSocket(DWORD id, DWORD) {
    if (!m_bShuttingDown) CloseId(id);
    return S_OK;
}

HRESULT CDovBurrow::OnDataArrived(DWORD id, BYTE* data, DWORD length) {
    if (m_bShuttingDown) {
        KoFree(&data);
        return S_OK;
    }
    if (id == 0 || id != m_dwConnectionId || m_dwState == eBurrowIdle) {
        CloseId(id);
        KoFree(&data);
        return S_OK;
    }
    m_ullLastTCPData = Now();
    // The bytes go in as far as the receive area takes them, whole frames are taken out, and
    // the rest follows; a frame never exceeds the area, so only a stream that no longer
    // frames can fill it. Dropping bytes would break the framing: that connection ends.
    const DWORD generation = m_dwConnectionGeneration;
    DWORD done = 0;
    while (done < length && generation == m_dwConnectionGeneration) {
        const DWORD room = kMaxFrame - std::min<DWORD>(kMaxFrame, m_buffer.GetRecvLength());
        const DWORD n = std::min(room, length - done);
        if (n == 0 || !m_buffer.ExternalAsyncRecv(data + done, n)) {
            CloseAndReconnect();
            break;
        }
        done += n;
        ReceiveLoop();
    }
    KoFree(&data);
    return S_OK;
}

HRESULT CDovBurrow::OnPacketArrivedFrom(DWORD id, CKoIPAddress from, BYTE* data, DWORD length) {
    if (!m_bShuttingDown) {
        const bool discovery = id != 0 && (id == m_dwDiscoveryId[0] || id == m_dwDiscoveryId[1]);
        if (!discovery || !m_bDiscoveryListening)
            CloseId(id);
        else if (m_discovery.IsServerAddress(from))
            m_discovery.OnResponse(m_addrDiscovery[id == m_dwDiscoveryId[0] ? 0 : 1], data, length,
                                   Now());
        else if (m_dwState == eBurrowReady && m_wUDPRedirectPort != 0 &&
                 from == CKoIPAddress(m_addrServer.GetAddress(), m_wUDPRedirectPort))
            OnRelayedDatagram(from, data, length);
        // Anything else on these sockets is dropped.
    }
    KoFree(&data);
    return S_OK;
}

HRESULT CDovBurrow::OnDataSendReady(DWORD id) {
    if (m_bShuttingDown || id == 0 || id != m_dwConnectionId) return S_OK;
    if (m_dwState == eBurrowIdle) {
        CloseAndReconnect();
        return S_OK;
    }
    // Only a write that carries bytes counts as a send: the report that follows a drained
    // buffer would otherwise push the next keep-alive back by however late it arrives.
    if (!m_buffer.IsSendEmpty()) m_ullLastTCPSend = Now();
    if (!m_buffer.ExternalAsyncSend(GetServer(), id, nullptr, 0, kSendChunk)) CloseAndReconnect();
    return S_OK;
}

HRESULT CDovBurrow::OnClose(DWORD id) {
    if (m_bShuttingDown || id == 0) return S_OK;
    if (id == m_dwDiscoveryId[0] || id == m_dwDiscoveryId[1]) {
        (id == m_dwDiscoveryId[0] ? m_dwDiscoveryId[0] : m_dwDiscoveryId[1]) = 0;
        ReopenDiscoverySockets();
    } else if (id == m_dwConnectionId) {
        m_dwConnectionId = 0;
        Pause(kServerClosedPauseMs);
        CloseAndReconnect();
    }
    return S_OK;
}

// ---- close and reconnect

void CDovBurrow::CloseAndReconnect() {
    const DWORD previousState = m_dwState;
    m_dwState = eBurrowIdle;
    ++m_dwConnectionGeneration;
    if (m_dwConnectionId != 0) {
        CKoConnectionServer* server = GetServer();
        m_buffer.ExternalFlushSend(server, m_dwConnectionId);
        CloseId(m_dwConnectionId);
        m_dwConnectionId = 0;
        if (!m_bShuttingDown &&
            (m_dwNATMode == NAT_MODE_BURROW_WITHOUT_RTP || m_dwNATMode == NAT_MODE_BURROW_WITH_RTP))
            Pause(kReconnectPauseMs);
    }
    // Keys belong to a session: a connection that ends before it is ready forgets them, so a
    // server that lost our session (a restart) is next met in plain text, not locked out.
    if (previousState != eBurrowIdle && previousState != eBurrowReady) ForgetKeys();
    if (m_pSIP != nullptr) m_pSIP->NotifySealwireInfo("");
    m_buffer.Clear();

    CKoConnectionServer* server = GetServer();
    if (m_bShuttingDown || server == nullptr || m_listServers.IsEmpty() || !m_bNATModeKnown ||
        (m_dwNATMode != NAT_MODE_BURROW_WITHOUT_RTP && m_dwNATMode != NAT_MODE_BURROW_WITH_RTP))
        return;
    if (m_pSIP != nullptr) m_pSIP->NotifyBurrow(1);
    if (++m_dwServerIndex >= m_listServers.GetCount()) m_dwServerIndex = 0;
    auto* position = m_listServers.GetHeadPosition();
    for (DWORD i = 0; i < m_dwServerIndex && position != nullptr; ++i)
        m_listServers.GetNext(position);
    if (position == nullptr) return;
    const CKoIPAddress entry = m_listServers.GetAt(position);
    if (entry.IsEmpty()) return;
    m_dwConnectionId = server->NewConnectionID();
    m_ullLastTCPData = Now(); // the silence rule of the tick also covers the connect
    m_addrServer = entry;
    server->Connect(m_dwConnectionId, entry, &m_proxyIKoConnectionSink);
}

// ---- sending

BYTE* CDovBurrow::BuildFrame(CKoMarshalMessage* message, DWORD* length) {
    ++m_dwSequence;
    const bool encrypt = m_dwAlgorithmInForce != 0 && !m_strSendKey.IsEmpty();
    BYTE* frame = nullptr;
    *length = 0;
    if (!CKoMarshal::BuildFrame(message, &frame, length, m_dwSequence,
                                encrypt ? m_dwAlgorithmInForce : 0,
                                encrypt ? m_strSendKey.GetString() : nullptr, kMaxFrame))
        return nullptr;
    return frame;
}

bool CDovBurrow::SendTCP(CKoMarshalMessage* message) {
    if (m_bShuttingDown || m_dwState == eBurrowIdle || m_dwConnectionId == 0) return false;
    DWORD length = 0;
    BYTE* frame = BuildFrame(message, &length);
    if (frame == nullptr) return false;
    // Relayed datagrams give way when the server is slow to read: late voice is worthless.
    if (message->GetType() == eBurrowClientRequestSendPacket && !m_buffer.CanSend(length)) {
        KoFree(&frame);
        return false;
    }
    m_ullLastTCPSend = Now();
    m_bTCPSentOnce = true;
    const bool ok =
        m_buffer.ExternalAsyncSend(GetServer(), m_dwConnectionId, frame, length, kSendChunk);
    KoFree(&frame);
    if (!ok) CloseAndReconnect();
    return ok;
}

bool CDovBurrow::SendUDP(CKoMarshalMessage* message) {
    CKoConnectionServer* server = GetServer();
    if (m_bShuttingDown || server == nullptr || m_dwDiscoveryId[0] == 0 || m_wUDPRedirectPort == 0)
        return false;
    DWORD length = 0;
    BYTE* frame = BuildFrame(message, &length);
    if (frame == nullptr) return false;
    server->WriteTo(m_dwDiscoveryId[0], CKoIPAddress(m_addrServer.GetAddress(), m_wUDPRedirectPort),
                    frame, length);
    m_ullLastUDPSend = Now();
    return true;
}
