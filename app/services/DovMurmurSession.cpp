// CDovMurmur: the start of a session (Version and Hello), the dispatch of the server's
// messages by type and connection state, and the login and goodbye messages.
#include "DovMurmur.h"

#include "DovMurmurMessages.h"
#include "DovSettingsLoad.h"
#include "KoMarshal.h"

namespace {

const char kBuildText[] = "1103k";
const char kLineBreaks[] = "\r\n\r\n";
constexpr DWORD kDisconnectPauseMs = 5000;
constexpr DWORD kTopBit = 0x80000000u;

} // namespace

void CDovMurmur::StartSession() {
    m_byServerMajor = 0;
    m_byServerMinor = 0;
    m_ullLastReceive = Now();
    m_dwState = eMurmurConnected;
    m_dwSequence = 1;
    m_tracker.Reset();
    m_bPlayListReceived = false;
    for (auto& node : m_mapPlayList) {
        node.value->m_bRequestOutstanding = false;
        node.value->m_tRequestID = GUID{};
    }

    CDovMarshal_Murmur_Version version;
    version.m_byProtocolMajor = 1;
    version.m_byProtocolMinor = 0;
    version.m_wVersionID = WORD(DovGetBuildNumberID(kBuildText));
    if (!Send(&version)) return;

    // An anonymous login: the service needs no account.
    CDovMarshal_Murmur_ClientToServer_Hello hello;
    hello.m_dwLoginHow = 0;
    hello.m_cHost = m_strHost;
    hello.m_tExistingSessionID = GUID{};
    hello.m_dwAlgorithm = 0;
    hello.m_dwDesiredSessionTimeoutInSeconds = 0;
    Send(&hello);
}

bool CDovMurmur::DispatchFrame(CKoReceivedFrame& frame) {
    switch (frame.GetType()) {
    case eMurmurPing: {
        CDovMarshal_Murmur_Ping ping;
        return frame.ReadMessage(&ping);
    }
    case eMurmurVersion:
        return OnServerVersion(frame);
    case eMurmurServerReady:
        return OnServerReady(frame);
    case eMurmurDisconnect:
        return OnServerDisconnect(frame);
    case eMurmurServerNotifyPlayListBegin:
        return OnPlayListBegin(frame);
    case eMurmurServerNotifyPlayListEntry:
        return OnPlayListEntry(frame);
    case eMurmurServerNotifyPlayListEnd:
        return OnPlayListEnd(frame);
    case eMurmurServerNotifyVOXFileData:
        return OnVOXFileData(frame);
    default: // our own types and unknown numbers
        return false;
    }
}

bool CDovMurmur::OnServerVersion(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_Version version;
    if (m_dwState != eMurmurConnected || !frame.ReadMessage(&version)) return false;
    m_byServerMajor = version.m_byProtocolMajor;
    m_byServerMinor = version.m_byProtocolMinor;
    m_dwState = eMurmurGotVersion;
    CDovMarshal_Murmur_ClientToServer_Ready ready;
    Send(&ready);
    return true;
}

bool CDovMurmur::OnServerReady(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_ServerToClient_Ready ready;
    if (m_dwState != eMurmurGotVersion || !frame.ReadMessage(&ready)) return false;
    m_dwState = eMurmurReady;
    CDovMarshal_Murmur_ClientToServer_RequestPlayList request;
    Send(&request);
    return true;
}

bool CDovMurmur::OnServerDisconnect(CKoReceivedFrame& frame) {
    CDovMarshal_Murmur_Disconnect bye;
    if (!frame.ReadMessage(&bye)) return false;
    if (m_dwState != eMurmurIdle) {
        const DWORD reason = bye.m_dwReason & ~kTopBit;
        if (reason >= 100 && reason <= 199 && reason != 101)
            Diagnostic(CKoString("Murmur login failure: ") + bye.m_cReasonPhrease.Get() +
                       kLineBreaks);
        else if (reason != 200 && reason != 101)
            Diagnostic(CKoString("Murmur disconnect failure: ") + bye.m_cReasonPhrease.Get() +
                       kLineBreaks);
        if ((bye.m_dwReason & kTopBit) != 0) Pause(kDisconnectPauseMs);
    }
    return false; // the connection step follows
}
