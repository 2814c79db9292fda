// CDovSIPCall: construction, clean-up, destinations, the timer tick with its sweep, result
// reports and the deletion test; the timer settings of the transaction layer.
#include "DovSIPCall.h"

#include "DovProxyInfo.h"
#include "DovSIPDestinations.h"
#include "DovSIPMessage.h"
#include "DovSIPRequest.h"
#include "DovSettings.h"
#include "KoAlloc.h"

namespace {

constexpr uint64_t kSweepEveryMs = 2000;
constexpr uint64_t kKeepServerTransactionMs = 30000; // retransmitted requests still find it
constexpr uint64_t kKeepFinishedCallMs = 10000;

} // namespace

void TDovSIPTimerSettings::Load() {
    auto read = [](const char* key, uint32_t fallback) {
        int32_t value =
            DovGetSettingInt(CKoString("settings:") + key, static_cast<int32_t>(fallback));
        return value > 0 ? static_cast<uint32_t>(value) : fallback;
    };
    *this = TDovSIPTimerSettings();
    m_dwResendAfter = read("ShouldResendSIPMessagesAfter", m_dwResendAfter);
    m_dwTimeOutAfter = read("ShouldTimeOutSIPMessagesAfter", m_dwTimeOutAfter);
    m_dwTimeOutByeAfter = read("ShouldTimeOutByeSIPMessagesAfter", m_dwTimeOutByeAfter);
    m_dwTimeOutProvisionalAfter =
        read("ShouldTimeOutProvisionalSIPRepliesAfter", m_dwTimeOutProvisionalAfter);
    m_dwWaitAfterProvisional =
        read("ShouldWaitToResendRequestAfterProvisionalReply", m_dwWaitAfterProvisional);
}

CDovSIPCall::CDovSIPCall(CDovSIPCallHost* host, int account, const CKoString& callID) {
    Reset();
    m_pHost = host;
    m_nAccount = account;
    m_cCallID = callID;
    ResolveDestinations();
}

CDovSIPCall::~CDovSIPCall() {
    Cleanup();
}

CKoString CDovSIPCall::NewTag() {
    return CKoString(static_cast<unsigned>(KoRandom(0xFFFFFFFFu, 0)));
}

void CDovSIPCall::Reset() {
    m_nAccount = -1;
    m_bEnding = false;
    m_bFinished = false;
    m_qwLastArrival = 0;
    m_qwLastSweep = 0;
    m_qwGraceStart = 0;
    // RFC 3261 8.1.1.5: the first CSeq is chosen at random (below 2**31).
    m_dwLocalCSeq = KoRandom(65536, 1);
    m_dwRemoteCSeq = 0xFFFFFFFF;
    m_dwSDPSessionID = static_cast<uint32_t>(KoGetTickCount64());
    m_dwSDPVersion = m_dwSDPSessionID;
}

void CDovSIPCall::DeleteRequests() {
    for (CDovSIPRequest* request : m_Requests)
        delete request;
    m_Requests.RemoveAll();
}

void CDovSIPCall::Cleanup() {
    m_bEnding = true;
    m_bFinished = true;
    m_cCallID.Empty();
    m_RemoteParty.Clear();
    m_LocalParty.Clear();
    m_RouteSet.RemoveAll();
    m_RemoteTarget.Clear();
    m_cSDPHash.Empty();
    DeleteRequests();
    m_Commands.RemoveAll();
    CDovSIPCallHost* host = m_pHost;
    Reset();
    m_pHost = host; // the owner stays known to a call that is being deleted
}

void CDovSIPCall::ResolveDestinations() {
    if (m_pHost == nullptr) return;
    CDovProxyInfo* record = m_pHost->GetAccountRecord(m_nAccount);
    if (record == nullptr) return;
    record->ClearOutboundAddressCache();
    if (record->ShouldUseOutboundProxy(m_pHost->GetNATMode()))
        record->ResolveOutboundBySRV(m_Destinations, true);
    if (m_Destinations.IsEmpty()) {
        CKoString outbound = DovGetSetting(CKoString("hosts:OutBoundSIPProxy"), CKoString());
        outbound.TrimLeft(" \n\t", false);
        outbound.TrimRight(" \n\t", false);
        if (!outbound.IsEmpty())
            DovResolveSIPServerText(outbound, "_outboundsip._udp.", m_pHost->GetDNSServers(),
                                    m_Destinations);
    }
    if (m_Destinations.IsEmpty()) record->ResolveBySRV(m_Destinations, false);
}

void CDovSIPCall::Tick(uint64_t now, bool sweep) {
    for (auto* node = m_Requests.GetHeadPosition(); node != nullptr;) {
        CDovSIPRequest* request = m_Requests.GetNext(node);
        request->Tick(now);
    }
    if (sweep && m_qwLastSweep + kSweepEveryMs < now) {
        Sweep(now);
        m_qwLastSweep = now;
    }
}

void CDovSIPCall::Sweep(uint64_t now) {
    for (auto* node = m_Requests.GetHeadPosition(); node != nullptr;) {
        auto* at = node;
        CDovSIPRequest* request = m_Requests.GetNext(node);
        if (!request->HasFinalResponse() || request->m_qwLastSend == 0) continue;
        bool marked = request->m_bGlare || request->m_bForeignTag;
        if (request->IsServer() && !marked &&
            request->m_qwLastSend + kKeepServerTransactionMs >= now)
            continue;
        if (!marked &&
            (request->m_dwMethod == eSIPMethodInvite || request->m_dwMethod == eSIPMethodBye))
            continue;
        delete request;
        m_Requests.RemoveAt(at);
    }
}

void CDovSIPCall::ReportResult(CDovSIPRequest& request) {
    bool invite = request.m_dwMethod == eSIPMethodInvite;
    // RFC 3261 section 14.1: a refused re-INVITE of ours leaves the dialog as it was; the
    // component ends it with BYE where the answer says it is gone (481, 408).
    bool reinvite = invite && request.IsClient() &&
                    (request.m_Command.m_dwKind == SIP_COMMAND_REINVITE ||
                     request.m_Command.m_dwKind == SIP_COMMAND_HOLD);
    if (request.HasFinalResponse() &&
        ((invite && !request.HasSuccess() && !reinvite) || request.m_dwMethod == eSIPMethodBye))
        m_bFinished = true;
    if (request.m_cReasonPhrase.IsEmpty())
        request.m_cReasonPhrase = DovSIPReasonPhrase(request.m_dwStatus);
    if (m_pHost != nullptr) m_pHost->OnRequestResult(*this, request);
}

bool CDovSIPCall::IsDeletable(uint64_t now) const {
    // A call that rang longer than the keep time would otherwise go before its refusal left.
    if (!m_bFinished || AwaitsAck()) return false;
    return m_qwLastArrival == 0 || m_qwLastArrival + kKeepFinishedCallMs <= now;
}

bool CDovSIPCall::AwaitsAck() const {
    for (const CDovSIPRequest* request : m_Requests)
        if (request->IsServer() && request->m_dwMethod == eSIPMethodInvite &&
            request->HasFinalResponse() && !request->m_bAckReceived)
            return true;
    return false;
}

bool CDovSIPCall::MatchesReplaces(const CKoString& toTag, const CKoString& fromTag) const {
    return !m_bFinished && !toTag.IsEmpty() && !fromTag.IsEmpty() &&
           m_LocalParty.m_cTag.Compare(toTag) == 0 && m_RemoteParty.m_cTag.Compare(fromTag) == 0;
}

CDovSIPRequest* CDovSIPCall::NewestUnmarked() const {
    for (auto* node = m_Requests.GetTailPosition(); node != nullptr;) {
        CDovSIPRequest* request = m_Requests.GetPrev(node);
        if (!request->m_bGlare && !request->m_bForeignTag) return request;
    }
    return nullptr;
}
