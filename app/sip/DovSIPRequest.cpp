// CDovSIPRequest: branch ids, start values, the timer predicates, message dispatch and the
// matching of retransmitted requests; the Via and Replaces helpers.
#include "DovSIPRequest.h"

#include "DovSIPCall.h"
#include "DovSIPMessage.h"
#include "KoAlloc.h"

namespace {

// RFC 3261 8.1.1.7: "z9hG4bK" and a value unique in space and time.
CKoString NewBranch() {
    GUID guid{};
    KoCreateGuid(&guid);
    CKoString text(guid);
    text.Remove("{");
    text.Remove("}");
    text.Remove("-");
    return CKoString("z9hG4bK") + text;
}

const TDovSIPTimerSettings& Timers(const CDovSIPCall* call) {
    static const TDovSIPTimerSettings kDefaults;
    return call != nullptr && call->m_pHost != nullptr ? call->m_pHost->GetTimerSettings()
                                                       : kDefaults;
}

} // namespace

CDovSIPRequest::CDovSIPRequest(CDovSIPCall* call) {
    Init();
    m_pCall = call;
}

void CDovSIPRequest::Init() {
    m_pCall = nullptr;
    m_dwCSeq = 0;
    m_dwState = SIP_REQUEST_CLIENT;
    m_dwMethod = eSIPMethodInvite;
    m_dwStatus = 0;
    m_dwReceivedStatus = 0;
    m_dwMinExpires = 0;
    m_qwLastSend = m_qwResendInterval = m_qwLastArrival = 0;
    m_bSendAuthorization = m_bSendProxyAuthorization = false;
    m_dwSerial = 0;
    m_bAckReceived = m_bCancelAnswerDue = m_bGlare = m_bForeignTag = m_bHoldAnswer = false;
    m_bOpenedCall = m_bLocalFinal = m_bLateCancelSent = false;
    m_cBranch = NewBranch();
    m_cSecondBranch = NewBranch();
}

CDovSIPRequest::~CDovSIPRequest() {
    Clear();
}

void CDovSIPRequest::Clear() {
    m_pSent.reset();
    m_dwSentMethod = 0;
    m_SentContact.Clear();
    m_RemoteParty.Clear();
    m_LocalParty.Clear();
    m_Vias.RemoveAll();
    m_RouteSet.RemoveAll();
    m_RemoteTarget.Clear();
    m_RedirectTarget.Clear();
    m_CancelVias.RemoveAll();
    m_FinalTo.Clear();
    for (CKoString* text :
         {&m_cMethod, &m_cBody, &m_cRealm, &m_cNonce, &m_cOpaque, &m_cQop, &m_cAlgorithm,
          &m_cReasonPhrase, &m_cReceivedBranch, &m_cReceivedSentBy, &m_cCNonce})
        text->Empty();
    m_Command.Clear();
    m_addrPeer.Clear();
    m_addrSentTo.Clear();
    m_addrSeenAs.Clear();
    Init();
}

bool CDovSIPRequest::IsTimedOut(uint64_t now, bool bye) const {
    const TDovSIPTimerSettings& timers = Timers(m_pCall);
    return m_qwLastSend != 0 &&
           m_qwLastSend + (bye ? timers.m_dwTimeOutByeAfter : timers.m_dwTimeOutAfter) < now;
}

bool CDovSIPRequest::IsProvisionalTimedOut(uint64_t now) const {
    return m_qwLastSend != 0 && m_qwLastSend + Timers(m_pCall).m_dwTimeOutProvisionalAfter < now;
}

bool CDovSIPRequest::IsResendDue(uint64_t now) const {
    if (m_qwLastSend == 0) return true;
    uint64_t interval =
        m_qwResendInterval != 0 ? m_qwResendInterval : Timers(m_pCall).m_dwResendAfter;
    return m_qwLastSend + interval < now;
}

void CDovSIPRequest::MarkSent(uint64_t now) {
    m_qwLastSend = now;
    m_qwResendInterval =
        m_qwResendInterval == 0 ? Timers(m_pCall).m_dwResendAfter : 2 * m_qwResendInterval;
}

void CDovSIPRequest::OnMessage(const CDovSIPMessage& message, const CKoIPAddress& source) {
    m_qwLastArrival = m_pCall->Now();
    if (IsServer()) {
        if (message.m_bIsRequest) OnRequest(message, source);
    } else if (!message.m_bIsRequest) {
        OnResponse(message, source);
    }
}

bool CDovSIPRequest::MatchesServerRequest(const CDovSIPMessage& message,
                                          const CKoString& branch) const {
    if (!IsServer() || m_cReceivedBranch.Compare(branch) != 0) return false;
    CDovSIPURL via;
    message.GetTopVia(via);
    if (m_cReceivedSentBy.Compare(via.m_cHost + ":" + via.m_cPort, true) != 0) return false;
    // The CANCEL of an INVITE and the ACK of its failure carry the INVITE's branch.
    if (message.m_dwMethod == eSIPMethodCancel || message.m_dwMethod == eSIPMethodAck)
        return m_dwMethod == eSIPMethodInvite;
    return m_dwMethod == message.m_dwMethod &&
           (m_dwMethod != eSIPMethodUnknown || m_cMethod.Compare(message.m_cMethod) == 0);
}

void DovAddViaReceived(CKoList<CDovSIPURL>& vias, const CKoIPAddress& source) {
    if (vias.IsEmpty()) return;
    CDovSIPURL& top = vias.GetAt(vias.GetHeadPosition());
    CKoString host = top.m_cHost;
    CKoString address = source.ToString(false);
    for (CKoString* text : {&host, &address}) {
        text->MakeUpper();
        text->TrimLeft(" \n\t", false);
        text->TrimRight(" \n\t", false);
    }
    // RFC 3581 section 4: an rport without value gets the source port, and then received
    // is added even when it equals the sent-by host.
    bool rport = top.HasParameter("rport", true) && top.GetParameter("rport").IsEmpty();
    if ((host.Compare(address) != 0 || rport) && !top.HasParameter("received", true))
        top.SetParameter("received", source.ToString(false));
    if (rport && source.GetPort() != 0)
        top.SetParameter("rport", CKoString(unsigned(source.GetPort())));
}

bool DovSplitReplaces(const CKoString& text, CKoString& callID, CKoString& toTag,
                      CKoString& fromTag) {
    callID.Empty();
    toTag.Empty();
    fromTag.Empty();
    int start = 0;
    bool first = true;
    while (start <= text.GetLength()) {
        int end = text.Find(start, ';');
        if (end < 0) end = text.GetLength();
        CKoString part = text.Mid(start, end - start);
        part.TrimLeft(" \t", false);
        part.TrimRight(" \t", false);
        if (first) {
            callID = part;
        } else if (part.Left(7).Compare("to-tag=", true) == 0) {
            toTag = part.Mid(7);
        } else if (part.Left(9).Compare("from-tag=", true) == 0) {
            fromTag = part.Mid(9);
        }
        first = false;
        start = end + 1;
    }
    return !callID.IsEmpty() && !toTag.IsEmpty() && !fromTag.IsEmpty();
}
