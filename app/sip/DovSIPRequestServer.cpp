// CDovSIPRequest: a request arrives at a server transaction. Retransmissions get the answer
// again; CANCEL and ACK act on their INVITE; anything else is answered at once by method.
#include "DovSIPRequest.h"

#include "DovSIPCall.h"
#include "DovSIPMessage.h"

namespace {

bool IsProvisional(uint32_t status) {
    return status >= 100 && status <= 199;
}

} // namespace

void CDovSIPRequest::Report() {
    m_pCall->ReportResult(*this);
}

void CDovSIPRequest::SetStatus(uint32_t status, bool report) {
    m_dwStatus = status;
    m_cReasonPhrase.Empty();
    ResetTimers();
    if (report) Report();
    // The request that opened this call ends it with any final answer, reported or not,
    // unless that answer set up a dialog: a refused INVITE (busy, unknown Replaces, another
    // dialog's tag) must not leave a record that nothing ever deletes.
    if (m_bOpenedCall && HasFinalResponse() && (m_dwMethod != eSIPMethodInvite || !HasSuccess()))
        m_pCall->m_bFinished = true;
    Tick(m_pCall->Now());
}

void CDovSIPRequest::OnRequest(const CDovSIPMessage& message, const CKoIPAddress& source) {
    CDovSIPCall& call = *m_pCall;
    if (call.m_addrCurrentServer.IsNull()) {
        for (const CKoIPAddress& address : call.m_Destinations)
            if (call.m_addrCurrentServer.IsNull() && address == source)
                call.m_addrCurrentServer = address;
        if (call.m_addrCurrentServer.IsNull() && !call.m_Destinations.IsEmpty())
            call.m_addrCurrentServer = call.m_Destinations.GetHead();
    }
    if (message.m_dwMethod == eSIPMethodAck) {
        if (!HasFinalResponse()) return;
        m_bAckReceived = true;
        // An offer in the 2xx is answered in the ACK (RFC 3261 13.2.1).
        if (HasSuccess() && message.m_bBodyIsSDP && !message.m_cBody.IsEmpty()) {
            m_cBody = message.m_cBody;
            Report();
        }
        return;
    }
    if (message.m_dwMethod == eSIPMethodCancel) {
        OnCancelRequest(message, source);
        return;
    }
    // A retransmission (RFC 3261 17.2.1, 17.2.2) gets the last answer again, final or not.
    if (m_dwStatus != 0) {
        ResetTimers();
        Tick(m_pCall->Now());
        return;
    }
    AnswerByMethod(message);
}

void CDovSIPRequest::OnCancelRequest(const CDovSIPMessage& message, const CKoIPAddress& source) {
    if (m_dwMethod != eSIPMethodInvite) return;
    if (m_dwStatus != 0 && !IsProvisional(m_dwStatus) && m_dwStatus != 487) return;
    bool already = m_dwStatus == 487;
    m_dwStatus = 487;
    m_cReasonPhrase.Empty();
    message.GetVias(m_CancelVias);
    DovAddViaReceived(m_CancelVias, source);
    ResetTimers();
    if (!already) Report();
    Tick(m_pCall->Now());
}

void CDovSIPRequest::AnswerByMethod(const CDovSIPMessage& message) {
    CDovSIPCallHost& host = *m_pCall->m_pHost;
    switch (m_dwMethod) {
    case eSIPMethodOptions:
        SetStatus(200, false);
        return;
    case eSIPMethodBye:
        // RFC 3261 15.1.2: a BYE for another dialog ends nothing here.
        if (m_bForeignTag)
            SetStatus(481, false);
        else
            SetStatus(200, true);
        return;
    case eSIPMethodSubscribe:
    case eSIPMethodNotify:
        SetStatus(200, true);
        return;
    case eSIPMethodRefer: {
        CDovSIPURL& referTo = m_Command.m_URL[CDovSIPCommand::eURLReferTo];
        CDovSIPURL reduced;
        reduced.m_cUser = referTo.m_cUser;
        reduced.m_cPassword = referTo.m_cPassword;
        reduced.m_cHost = referTo.m_cHost;
        reduced.m_cPort = referTo.m_cPort;
        reduced.m_bForcePort = referTo.m_bForcePort;
        reduced.SetPart(CDovSIPURL::ePartUserParam, referTo.GetParameter("user"));
        // RFC 3891 section 6: the Replaces of an attended transfer rides as a URI header.
        m_Command.m_cReplaces = referTo.GetHeader("Replaces");
        referTo = reduced;
        if (referTo.IsEmpty())
            SetStatus(484, true);
        else
            SetStatus(host.HasFreeLine() ? 202 : 486, true);
        return;
    }
    case eSIPMethodInvite: {
        bool report = false;
        uint32_t status = InviteStatus(message, report);
        SetStatus(status, report);
        return;
    }
    case eSIPMethodUnknown: // RFC 3261 section 8.2.1: a method this side does not know
        SetStatus(501, false);
        return;
    default:
        SetStatus(405, false);
        return;
    }
}

// The answer to an INVITE, tried from the top; 100 goes out first (RFC 3261 8.2.6.1).
uint32_t CDovSIPRequest::InviteStatus(const CDovSIPMessage& message, bool& report) {
    CDovSIPCall& call = *m_pCall;
    CDovSIPCallHost& host = *call.m_pHost;
    report = false;
    if (call.m_nAccount < 0) return 404;
    m_dwStatus = 100;
    ResetTimers();
    Tick(call.Now());
    if (m_bForeignTag) return 481;
    if (m_bGlare) return 491; // RFC 3261 14.2: the peer retries after a random delay
    if (!message.m_cReplacesText.IsEmpty()) {
        // RFC 3891 section 3: a Replaces that names no dialog of ours is refused with 481.
        CKoString callID, toTag, fromTag;
        CDovSIPCall* replaced = nullptr;
        if (DovSplitReplaces(message.m_cReplacesText, callID, toTag, fromTag))
            replaced = host.FindCallByCallID(callID);
        if (replaced == nullptr || !replaced->MatchesReplaces(toTag, fromTag)) return 481;
    }
    report = true;
    if (call.m_bFinished) return 410;
    if (!host.HasLineForCall(call.m_cCallID) && host.MustRefuseNewCall(call.m_nAccount)) {
        report = false;
        return 486;
    }
    for (const CDovSIPRequest* older : call.m_Requests)
        if (older != this && older->m_dwMethod == eSIPMethodInvite && !older->m_bGlare &&
            !older->m_bForeignTag && older->HasSuccess())
            return 200;
    for (const CDovSIPRequest* older : call.m_Requests)
        if (older != this && older->IsServer() && older->m_dwMethod == eSIPMethodInvite &&
            !older->m_bGlare && !older->m_bForeignTag && older->HasFinalResponse())
            return older->m_dwStatus;
    m_Command.m_cReplaces = message.m_cReplacesText;
    return 180;
}
