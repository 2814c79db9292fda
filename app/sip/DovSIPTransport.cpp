// CDovSIPProtocol: the SIP transport: the UDP listener and its re-listening, sending directly
// or through the Burrow tunnel, the receive path into calls, where requests and responses go,
// the account a new request is for, and the diagnostics of every message.
#include "DovSIPProtocol.h"

#include "DovNATPorts.h"
#include "DovSIPDestinations.h"
#include "DovSIPMessage.h"
#include "DovSIPRequest.h"
#include "DovSettings.h"
#include "DovSoftdialModule.h"
#include "KoAlloc.h"
#include "KoDns.h"
#include "KoNumeric.h"

#include <cstring>

namespace {

constexpr DWORD kLinger = 2000;
constexpr DWORD kRelistenPauseMs = 750;
constexpr DWORD kFailuresBeforePortMove = 7;
constexpr uint16_t kDefaultSIPPort = 5060;
constexpr uint16_t kFirstListenPort = 1024;
constexpr uint16_t kLastListenPort = 65535;

// An address as dotted quad, with ":port" when the port is not 0.
CKoString AddressText(const CKoIPAddress& address) {
    return address.ToString(address.GetPort() != 0);
}

CKoString ClockText(uint64_t now) {
    return CKoString(unsigned(now & 0xFFFFFFFF));
}

bool SameHost(const CKoString& a, const CKoString& b) {
    return a.Compare(b, true) == 0;
}

// "," + user + "," occurs in "," + users + ","; an empty user or list never matches.
bool UserInList(const CKoString& user, const CKoString& users) {
    if (user.IsEmpty() || users.IsEmpty()) return false;
    CKoString framed = CKoString(",") + users + ",";
    return framed.Find(0, (CKoString(",") + user + ",").GetString()) >= 0;
}

// The request-URI user anywhere in the framed list (passes that look at the request URI).
bool UserInFramedText(const CKoString& user, const CKoString& users) {
    if (user.IsEmpty()) return false;
    CKoString framed = CKoString(",") + users + ",";
    return framed.Find(0, user.GetString()) >= 0;
}

} // namespace

// ---- socket events

HRESULT CDovSIPProtocol::OnListening(DWORD id) {
    KoAssertOwnerThread(this);
    if (m_bClosing) return S_OK;
    if (id != m_dwListenID) {
        if (CKoConnectionServer* server = GetServer()) server->Close(id, kLinger);
        return S_OK;
    }
    m_bListening = true;
    m_dwListenFailures = 0;
    Diagnostic(CKoString("Established SIP protocol listen on: ") + AddressText(m_addrLocalSIP) +
               "\r\n\r\n");
    return S_OK;
}

HRESULT CDovSIPProtocol::OnClose(DWORD id) {
    KoAssertOwnerThread(this);
    if (m_bClosing || m_bApplicationClosing || id != m_dwListenID) return S_OK;
    if (++m_dwListenFailures > kFailuresBeforePortMove) {
        // The step past the last port starts again at the first unprivileged one, never at
        // 0 (any port) or a port reserved to the system.
        const uint16_t port = m_addrLocalSIP.GetPort();
        m_addrLocalSIP.SetPort(port >= kLastListenPort || port < kFirstListenPort
                                   ? kFirstListenPort
                                   : uint16_t(port + 1));
        m_dwListenFailures = 0;
    }
    m_bListening = false;
    Pause(kRelistenPauseMs);
    Diagnostic(CKoString("Attempting SIP protocol listen on: ") + AddressText(m_addrLocalSIP) +
               "\r\n\r\n");
    if (CKoConnectionServer* server = GetServer()) {
        m_dwListenID = server->NewConnectionID();
        server->ListenPackets(m_dwListenID, CKoIPAddress(0, m_addrLocalSIP.GetPort()),
                              &m_proxyIKoConnectionSink);
    }
    return S_OK;
}

HRESULT CDovSIPProtocol::OnPacketArrivedFrom(DWORD id, CKoIPAddress from, BYTE* data,
                                             DWORD length) {
    KoAssertOwnerThread(this);
    if (!m_bClosing && data != nullptr && length != 0) {
        if (id == m_dwListenID) {
            // The SIP socket's binding client sees the datagram first; a binding response
            // then also reaches the parser and is dropped there as not SIP.
            if (m_STUN.HandleResponse(from, data, length) && m_STUN.m_wMappedPort != 0)
                Diagnostic(CKoString("Discovered external SIP port on symmetric firewall: ") +
                           CKoString(unsigned(m_STUN.m_wMappedPort)) + "\r\n\r\n");
            if (!DovIsBurrowNATMode(m_dwNATMode))
                ReceiveMessage(from, reinterpret_cast<const char*>(data), length);
        } else if (!m_bApplicationClosing) {
            if (CKoConnectionServer* server = GetServer()) server->Close(id, kLinger);
        }
    }
    KoFree(&data);
    return S_OK;
}

HRESULT CDovSIPProtocol::OnConnection(DWORD) {
    KoAssertOwnerThread(this);
    return S_OK;
}

HRESULT CDovSIPProtocol::OnAccept(DWORD, DWORD, CKoIPAddress, DWORD) {
    KoAssertOwnerThread(this);
    return S_OK;
}

HRESULT CDovSIPProtocol::OnDataArrived(DWORD, BYTE* data, DWORD) {
    KoAssertOwnerThread(this);
    KoFree(&data);
    return S_OK;
}

HRESULT CDovSIPProtocol::OnDataSendReady(DWORD) {
    KoAssertOwnerThread(this);
    return S_OK;
}

HRESULT CDovSIPProtocol::OnAdoptSocket(DWORD, DWORD) {
    KoAssertOwnerThread(this);
    return S_OK;
}

// ---- sending

void CDovSIPProtocol::Diagnostic(const CKoString& text) {
    if (m_pUI != nullptr) m_pUI->NotifyAddDiagnosticInformation(text.GetString());
}

void CDovSIPProtocol::SendMessage(CDovSIPMessage& message, const CKoIPAddress& destination) {
    if (m_bCompactSIP) message.m_bCompact = true;
    char* buffer = nullptr;
    uint32_t length = 0;
    bool written = message.Write(&buffer, &length);
    CKoIPAddress to = destination;
    if (to.GetPort() == 0) to.SetPort(kDefaultSIPPort);
    Diagnostic(CKoString("\r\nSEND TIME: ") + ClockText(Now()) + "\r\n");
    Diagnostic(CKoString("SEND >> ") + AddressText(to) + "\r\n");
    Diagnostic(written && buffer != nullptr ? CKoString(buffer, int(length)) : CKoString());
    if (written && buffer != nullptr)
        TransmitPacket(destination, reinterpret_cast<BYTE*>(buffer), length);
    else
        KoFree(&buffer);
}

void CDovSIPProtocol::TransmitPacket(const CKoIPAddress& destination, BYTE* buffer, DWORD length) {
    if (buffer == nullptr || length == 0 || m_dwListenID == 0 || destination.IsNull()) {
        KoFree(&buffer);
        return;
    }
    CKoIPAddress to = destination;
    if (to.GetPort() == 0) to.SetPort(kDefaultSIPPort);
    if (DovIsBurrowNATMode(m_dwNATMode)) {
        if (m_pBurrow != nullptr)
            m_pBurrow->NotifySendPacket(m_addrBurrow.GetPort(), to.GetAddress(), to.GetPort(),
                                        buffer, length);
        else
            KoFree(&buffer);
        return;
    }
    CKoConnectionServer* server = GetServer();
    if (server == nullptr) {
        KoFree(&buffer);
        return;
    }
    server->WriteTo(m_dwListenID, to, buffer, length);
}

// ---- receiving

void CDovSIPProtocol::ReceiveMessage(const CKoIPAddress& source, const char* text, DWORD length) {
    if (text == nullptr) return;
    // The datagram is text up to its first NUL; the receive buffers carry one after the data.
    size_t size = strnlen(text, length);
    Diagnostic(CKoString("\r\nRECEIVE TIME: ") + ClockText(Now()) + "\r\n");
    Diagnostic(CKoString("RECEIVE << ") + AddressText(source) + "\r\n");
    Diagnostic(CKoString(text, int(size)));

    CDovSIPMessage message;
    message.Parse(text, length); // the body is bytes, NULs and all
    if (RefuseReceived(message, source)) return;
    if (CDovSIPCall* call = FindCallByCallID(message.GetCallID())) {
        call->OnMessage(message, source);
        return;
    }
    // Without CSeq or Via a request belongs to no transaction and cannot be answered.
    if (!message.m_bIsRequest || m_bClosing || message.m_dwCSeq == 0xFFFFFFFF || !message.HasVia())
        return;
    CDovContact to;
    message.GetTo(to);
    int account = MatchAccount(source, to, message.m_RequestURI, nullptr);
    if (account < 0) return;
    if (AnswerWithoutRecord(message, source, account)) return;
    CDovSIPCall* call = nullptr;
    try {
        call = new CDovSIPCall(this, account, message.GetCallID());
    } catch (const std::bad_alloc&) {
        AnswerStatelessly(message, source, account, 503, CDovSIPCall::NewTag());
        return;
    }
    call->m_bOpenedByPeer = true;
    message.GetFrom(call->m_RemoteParty);
    call->m_LocalParty = to;
    call->m_LocalParty.m_cTag.Empty();
    m_mapCalls.InsertAt(message.GetCallID(), call);
    call->OnMessage(message, source);
    // A request the call took no transaction for leaves nothing to keep.
    if (call->m_Requests.IsEmpty()) call->m_bFinished = true;
}

int CDovSIPProtocol::MatchAccount(const CKoIPAddress& source, const CDovContact& to,
                                  const CDovSIPURL& uri, bool* byName) {
    if (byName != nullptr) *byName = false;
    const CKoString& toUser = to.m_URL.m_cUser;
    const CKoString& toHost = to.m_URL.m_cHost;
    const CKoString& uriUser = uri.m_cUser;
    const CKoString& uriHost = uri.m_cHost;
    for (int pass = 0; pass < 14; ++pass) {
        for (auto& node : m_mapRegistrations) {
            CDovProxyInfo& account = node.value->m_Account;
            if (MatchesPass(pass, account, source, toUser, toHost, uriUser, uriHost)) {
                if (byName != nullptr) *byName = pass < 13;
                return int(node.value->m_dwAccount);
            }
        }
    }
    return -1;
}

bool CDovSIPProtocol::MatchesPass(int pass, CDovProxyInfo& account, const CKoIPAddress& source,
                                  const CKoString& toUser, const CKoString& toHost,
                                  const CKoString& uriUser, const CKoString& uriHost) {
    const CKoString users = account.GetUsernames();
    const CKoString auth = account.GetAuthorizationUsername();
    const CKoString domain = account.GetDomain();
    CKoString proxyHost = account.GetProxyServer();
    if (int colon = proxyHost.Find(0, ':'); colon >= 0) proxyHost.Truncate(colon);
    const bool toIsAuth = !toUser.IsEmpty() && toUser.Compare(auth, true) == 0;
    const bool uriIsAuth = !uriUser.IsEmpty() && uriUser.Compare(auth, true) == 0;
    const bool domainIsTo = !domain.IsEmpty() && SameHost(domain, toHost);
    const bool domainIsURI = !domain.IsEmpty() && SameHost(domain, uriHost);
    switch (pass) {
    case 0:
        return domainIsTo && UserInList(toUser, users);
    case 1:
        return domainIsTo && toIsAuth;
    case 2:
        return SameHost(proxyHost, toHost) && UserInList(toUser, users);
    case 3:
        return SameHost(proxyHost, toHost) && toIsAuth;
    case 4:
        return UserInList(toUser, users);
    case 5:
        return toIsAuth;
    case 6:
        return account.IsDirectDialIP() && UserInList(toUser, users);
    case 7:
        return account.IsDirectDialIP() && toIsAuth;
    case 8:
        return domainIsURI && UserInFramedText(uriUser, users);
    case 9:
        return domainIsURI && uriIsAuth;
    case 10:
        return UserInFramedText(uriUser, users);
    case 11:
        return uriIsAuth;
    case 12:
        return account.IsDirectDialIP() && account.GetUsername().IsEmpty() &&
               account.GetAuthorizationUsername().IsEmpty();
    default:
        return !account.IsDirectDialIP() && IsAccountServer(account, source);
    }
}

bool CDovSIPProtocol::IsAccountServer(CDovProxyInfo& account, const CKoIPAddress& source) {
    return account.IsServerAddress(source);
}

// ---- where messages go

CKoList<CKoIPAddress> CDovSIPProtocol::GetDNSServers() {
    CDovSoftdialModule* module = DovGetModule();
    if (module != nullptr) return module->GetNetworkConfiguration().GetDNSServers();
    CKoList<CKoIPAddress> servers(10);
    CKoDns::GetDNSServers(&servers);
    return servers;
}

CKoIPAddress CDovSIPProtocol::GetRequestDestination(CDovSIPRequest& request, uint32_t) {
    CDovSIPCall* call = request.m_pCall;
    CDovProxyInfo* account = call != nullptr ? GetAccountRecord(call->m_nAccount, true) : nullptr;
    const CKoList<CKoIPAddress> dns = GetDNSServers();
    CKoIPAddress to;
    auto take = [&to](const CKoIPAddress& candidate) {
        if (to.IsNull()) to = candidate.IsNull() ? CKoIPAddress() : candidate;
    };
    if (!request.m_RouteSet.IsEmpty())
        take(request.m_RouteSet.GetAt(request.m_RouteSet.GetHeadPosition()).m_URL.Resolve(dns));
    if (to.IsNull() && !request.m_RemoteTarget.m_URL.m_cHost.IsEmpty())
        take(request.m_RemoteTarget.m_URL.Resolve(dns));
    // The account's servers of a new call may have been unknown when it was made.
    if (call != nullptr && call->m_Destinations.IsEmpty()) call->ResolveDestinations();
    if (call != nullptr) {
        take(call->m_addrCurrentServer);
        if (!call->m_Destinations.IsEmpty()) take(call->m_Destinations.GetHead());
    }
    take(request.m_addrPeer);
    if (to.IsNull()) take(request.m_RemoteParty.m_URL.Resolve(dns));
    if (m_bObeyReverseUDP && account != nullptr && account->IsDirectDialIP() &&
        to.GetAddress() == request.m_addrPeer.GetAddress() && request.m_addrPeer.GetPort() != 0)
        to.SetPort(request.m_addrPeer.GetPort());
    if (to.GetPort() == 0) to.SetPort(kDefaultSIPPort);
    return to;
}

// The host and port of one Via entry: received over the host (RFC 3261 section 18.2.2), the
// source port when rport is present (RFC 3581 section 4). A maddr is not followed: a peer
// could otherwise send our answers to any address it names.
CKoIPAddress CDovSIPProtocol::ViaAddress(const CDovSIPURL& via, const CKoIPAddress& peer) {
    CKoString host =
        via.HasParameter("received", false) ? via.GetParameter("received") : via.m_cHost;
    uint16_t port = kDefaultSIPPort;
    if (via.HasParameter("rport", true))
        port = peer.GetPort();
    else if (!via.m_cPort.IsEmpty() && (!CKoNumeric(via.m_cPort).GetUInt16(&port) || port == 0))
        return CKoIPAddress(); // a port beyond 65535 names no hop (it is not cut down)
    // A name is looked up off this thread like every other (RFC 3263 section 5: its A
    // records, the port being known).
    CKoList<CKoIPAddress> found(10);
    DovResolveSIPServer(host, port, "_sip._udp.", CKoList<CKoIPAddress>(10), found);
    if (found.IsEmpty()) return CKoIPAddress();
    CKoIPAddress address = found.GetHead();
    address.SetPort(port);
    return address;
}

CKoIPAddress CDovSIPProtocol::GetResponseDestination(CDovSIPRequest& request) {
    CDovSIPCall* call = request.m_pCall;
    CDovProxyInfo* account = call != nullptr ? GetAccountRecord(call->m_nAccount, true) : nullptr;
    const bool direct = account != nullptr && account->IsDirectDialIP();
    const CKoList<CKoIPAddress> dns = GetDNSServers();
    const CKoIPAddress& peer = request.m_addrPeer;
    CKoIPAddress to;
    auto take = [&to](const CKoIPAddress& candidate) {
        if (to.IsNull()) to = candidate.IsNull() ? CKoIPAddress() : candidate;
    };
    if (!request.m_Vias.IsEmpty()) take(ViaAddress(request.m_Vias.GetHead(), peer));
    if (to.IsNull()) {
        if (!request.m_RouteSet.IsEmpty())
            take(request.m_RouteSet.GetAt(request.m_RouteSet.GetHeadPosition()).m_URL.Resolve(dns));
        else
            take(peer);
    }
    if (to.IsNull() && !request.m_RemoteTarget.m_URL.m_cHost.IsEmpty())
        take(request.m_RemoteTarget.m_URL.Resolve(dns));
    take(peer);
    if (!direct && call != nullptr) {
        take(call->m_addrCurrentServer);
        if (!call->m_Destinations.IsEmpty()) take(call->m_Destinations.GetHead());
    }
    if (to.IsNull()) take(request.m_RemoteParty.m_URL.Resolve(dns));
    if (direct) {
        if (to.GetAddress() == peer.GetAddress() && peer.GetPort() != 0) to.SetPort(peer.GetPort());
    } else {
        for (const CDovSIPURL& via : request.m_Vias) {
            CKoIPAddress hop = ViaAddress(via, peer);
            if (!hop.IsNull() && hop.GetAddress() == to.GetAddress() && hop.GetPort() != 0) {
                to.SetPort(hop.GetPort());
                break;
            }
        }
    }
    if (to.GetPort() == 0) to.SetPort(kDefaultSIPPort);
    return to;
}

// ---- own contact and URI

CDovContact CDovSIPProtocol::GetLocalContact(int account) {
    CDovProxyInfo* record = GetAccountRecord(account, false);
    return record != nullptr
               ? record->BuildAccountContact(m_dwNATMode, m_addrBurrow, m_addrLocalSIP)
               : CDovContact();
}

CDovSIPURL CDovSIPProtocol::GetLocalURL(int account, bool rport, const CKoIPAddress& server) {
    CDovProxyInfo* record = GetAccountRecord(account, false);
    if (record == nullptr) return CDovSIPURL();
    CDovSIPURL url = record->BuildLocalURL(m_dwNATMode, m_addrBurrow, m_addrNATFirewall,
                                           m_addrLocalSIP, rport, server, m_STUN.m_wMappedPort);
    const CKoIPAddress seen = SeenAddress(account);
    if (!seen.IsNull()) {
        url.m_cHost = seen.ToString(false);
        url.m_cPort = CKoString(unsigned(seen.GetPort()));
    }
    return url;
}

CKoIPAddress CDovSIPProtocol::SeenAddress(int account) {
    TRegistrationInfo* registration = nullptr;
    if (account < 0 || !m_mapRegistrations.Lookup(uint32_t(account), registration) ||
        DovIsBurrowNATMode(m_dwNATMode) || registration->m_Account.GetSendInternalIP() == 1)
        return CKoIPAddress();
    return registration->m_addrSeenAs;
}

DWORD CDovSIPProtocol::FindFreeIncomingLine(bool includeHidden) const {
    const DWORD lines = includeHidden ? m_dwAllLines : m_dwVisibleLines;
    if (DovGetSettingInt("settings:IncomingCallsStartOnLine1", 0) != 0) {
        for (DWORD line = 1; line <= lines; ++line)
            if (FindLine(line) == nullptr) return line;
        return 0;
    }
    for (DWORD line = lines; line >= 1; --line)
        if (FindLine(line) == nullptr) return line;
    return 0;
}
