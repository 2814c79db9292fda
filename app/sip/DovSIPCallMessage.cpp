// CDovSIPCall::OnMessage: an arriving request or response goes to its transaction (RFC 3261
// sections 17.1.3 and 17.2.3), or opens a server transaction that takes the dialog state.
#include "DovSIPCall.h"

#include "DovSIPMessage.h"
#include "DovSIPRefusals.h"
#include "DovSIPRequest.h"

namespace {

bool IsRFC3261Branch(const CKoString& branch) {
    return branch.Left(7).Compare("z9hG4bK") == 0;
}

bool IsAckOrCancel(const CDovSIPMessage& message) {
    return message.m_dwMethod == eSIPMethodAck || message.m_dwMethod == eSIPMethodCancel;
}

// A request of an older kind (RFC 2543 branches) is matched by CSeq number and method; its
// CANCEL and ACK by the INVITE's number.
bool MatchesByCSeq(const CDovSIPRequest& request, const CDovSIPMessage& message) {
    if (!request.IsServer() || request.m_dwCSeq != message.m_dwCSeq) return false;
    if (IsAckOrCancel(message)) return request.m_dwMethod == eSIPMethodInvite;
    return request.m_dwMethod == message.m_dwMethod &&
           (message.m_dwMethod != eSIPMethodUnknown ||
            request.m_cMethod.Compare(message.m_cMethod) == 0);
}

} // namespace

CDovSIPRequest* CDovSIPCall::FindTransaction(const CDovSIPMessage& message,
                                             bool rfc3261Branch) const {
    CDovSIPURL via;
    message.GetTopVia(via);
    CKoString branch = via.GetParameter("branch");
    for (auto* node = m_Requests.GetTailPosition(); node != nullptr;) {
        CDovSIPRequest* request = m_Requests.GetPrev(node);
        if (!message.m_bIsRequest) {
            // A response to our CANCEL carries the INVITE's branch (RFC 3261 9.1).
            bool method = message.m_dwCSeqMethod == request->m_dwMethod ||
                          (message.m_dwCSeqMethod == eSIPMethodCancel &&
                           request->m_dwMethod == eSIPMethodInvite);
            if (request->IsClient() && method && request->m_cBranch.Compare(branch) == 0)
                return request;
        } else if (rfc3261Branch && request->MatchesServerRequest(message, branch)) {
            return request;
        }
    }
    if (!message.m_bIsRequest) return nullptr;
    // The ACK of a 2xx is a transaction of its own (new branch), and requests of RFC 2543
    // peers have no usable branch: both are matched by CSeq.
    if (rfc3261Branch && message.m_dwMethod != eSIPMethodAck) return nullptr;
    for (auto* node = m_Requests.GetTailPosition(); node != nullptr;) {
        CDovSIPRequest* request = m_Requests.GetPrev(node);
        if (MatchesByCSeq(*request, message)) return request;
    }
    return nullptr;
}

void CDovSIPCall::OnMessage(const CDovSIPMessage& message, const CKoIPAddress& source) {
    // Without CSeq or Via a message belongs to no transaction and cannot be answered.
    if (message.m_dwCSeq == 0xFFFFFFFF || !message.HasVia()) return;
    m_qwLastArrival = Now();
    // No dialog over a route set or target that could not be read: the INVITE is answered
    // 400, the 2xx dropped (its INVITE then ends unanswered).
    if (const char* reason = DovUnroutableDialogReason(message)) {
        if (message.m_bIsRequest) DovSendRefusal(*m_pHost, message, source, 400, CKoString(reason));
        if (m_Requests.IsEmpty()) m_bFinished = true; // a call that holds nothing
        return;
    }
    CDovSIPURL via;
    message.GetTopVia(via);
    bool rfc3261Branch = IsRFC3261Branch(via.GetParameter("branch"));
    if (CDovSIPRequest* request = FindTransaction(message, rfc3261Branch)) {
        request->OnMessage(message, source);
        RunCommands();
        return;
    }
    if (!message.m_bIsRequest || IsAckOrCancel(message)) {
        // RFC 3261 section 9.2: a CANCEL that matches no transaction gets 481, lest the peer
        // resend it until its own time-out.
        if (message.m_bIsRequest && message.m_dwMethod == eSIPMethodCancel)
            DovSendRefusal(*m_pHost, message, source, 481, CKoString());
        return;
    }
    if (m_dwRemoteCSeq != 0xFFFFFFFF && message.m_dwCSeq <= m_dwRemoteCSeq) return;
    CDovSIPRequest* request = OpenServerTransaction(message, source);
    if (request == nullptr) return;
    request->OnMessage(message, source);
    RunCommands();
}

CDovSIPRequest* CDovSIPCall::OpenServerTransaction(const CDovSIPMessage& message,
                                                   const CKoIPAddress& source) {
    auto* request = new CDovSIPRequest(this);
    request->m_dwCSeq = message.m_dwCSeq;
    request->m_dwState = SIP_REQUEST_SERVER;
    request->m_dwMethod = message.m_dwMethod;
    request->m_cMethod = message.m_cMethod;
    CDovSIPURL via;
    message.GetTopVia(via);
    request->m_cReceivedBranch = via.GetParameter("branch");
    request->m_cReceivedSentBy = via.m_cHost + ":" + via.m_cPort;
    bool invite = message.m_dwMethod == eSIPMethodInvite;
    request->m_bOpenedCall = m_Requests.IsEmpty();

    // The answer to an offer made while this side holds the call keeps it held.
    for (auto* node = m_Requests.GetTailPosition(); node != nullptr;) {
        uint32_t kind = m_Requests.GetPrev(node)->m_Command.m_dwKind;
        if (kind == SIP_COMMAND_INVITE || kind == SIP_COMMAND_ANSWER ||
            kind == SIP_COMMAND_REINVITE)
            break;
        if (kind == SIP_COMMAND_BUSY || kind == SIP_COMMAND_REDIRECT || kind == SIP_COMMAND_HOLD ||
            kind == SIP_COMMAND_END) {
            request->m_bHoldAnswer = true;
            break;
        }
    }
    // Glare (RFC 3261 14.2): an INVITE while an INVITE of ours in this dialog is pending.
    if (invite) {
        for (CDovSIPRequest* other : m_Requests)
            if (other->IsClient() && other->m_dwMethod == eSIPMethodInvite &&
                !other->HasFinalResponse())
                request->m_bGlare = true;
    }
    TakeDialogState(*request, message);
    request->m_addrPeer = source;
    DovAddViaReceived(request->m_Vias, source);
    m_Requests.AddTail(request);
    return request;
}

// Parties, CSeq, route set and target of an arriving request. A glare request and one with
// another dialog's To tag change nothing of this dialog.
void CDovSIPCall::TakeDialogState(CDovSIPRequest& request, const CDovSIPMessage& message) {
    if (m_LocalParty.m_cTag.IsEmpty()) m_LocalParty.m_cTag = NewTag();
    CDovContact from, to;
    message.GetFrom(from);
    message.GetTo(to);
    request.m_RemoteParty = from.m_URL.IsEmpty() ? m_RemoteParty : from;
    request.m_LocalParty = to.m_URL.IsEmpty() ? m_LocalParty : to;
    if (request.m_RemoteParty.m_cTag.IsEmpty()) request.m_RemoteParty.m_cTag = m_RemoteParty.m_cTag;
    if (request.m_LocalParty.m_cTag.IsEmpty())
        request.m_LocalParty.m_cTag = m_LocalParty.m_cTag;
    else if (request.m_LocalParty.m_cTag.Compare(m_LocalParty.m_cTag, true) != 0)
        request.m_bForeignTag = true;
    bool ours = !request.m_bGlare && !request.m_bForeignTag;
    if (ours) m_dwRemoteCSeq = message.m_dwCSeq;

    // The route set comes from Record-Route only (RFC 3261 12.1.1); Route headers of a
    // request name the hops it took, not the ones back.
    if (message.m_dwMethod == eSIPMethodInvite) {
        message.GetRecordRoutes(request.m_RouteSet);
        if (ours && m_RouteSet.IsEmpty())
            m_RouteSet = request.m_RouteSet;
        else if (ours)
            request.m_RouteSet = m_RouteSet;
    }
    CDovSIPURL contact;
    message.GetContactURL(contact);
    request.m_RemoteTarget.Clear();
    request.m_RemoteTarget.m_URL = contact.IsEmpty() ? m_RemoteTarget.m_URL : contact;
    if (ours) {
        m_RemoteTarget.Clear();
        m_RemoteTarget.m_URL = request.m_RemoteTarget.m_URL;
        m_RemoteParty = request.m_RemoteParty;
        m_LocalParty = request.m_LocalParty;
    }

    message.GetVias(request.m_Vias);
    request.m_cBody = message.m_cBody;
    uint32_t expires = message.m_bHasExpires ? message.m_dwExpires : 0;
    if (expires == 0) message.GetContactExpires(expires);
    CDovSIPCommand& command = request.m_Command;
    command.m_dwExpires = expires;
    command.m_cEvent = message.m_cEvent;
    bool present = false;
    uint32_t number = 0;
    CKoString retryText;
    message.GetSubscriptionState(present, command.m_cSubscriptionState, number,
                                 command.m_cSubscriptionExpires, command.m_cSubscriptionReason,
                                 number, retryText);
    CDovContact referTo;
    message.GetReferTo(referTo);
    command.m_URL[CDovSIPCommand::eURLReferTo] = referTo.m_URL;
    if (referTo.m_URL.IsEmpty() && !message.m_cAlso.IsEmpty()) {
        CDovSIPURL also(message.m_cAlso.GetString());
        command.m_URL[CDovSIPCommand::eURLAlso] = also;
    }
}
