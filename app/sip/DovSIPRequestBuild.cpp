// CDovSIPRequest: the request builder (with Digest credentials) and the response builder
// that turn a transaction into the datagram its state calls for.
#include "DovSIPRequest.h"

#include "DovProxyInfo.h"
#include "DovSIPCall.h"
#include "DovSIPDigest.h"
#include "DovSIPMessage.h"
#include "KoAlloc.h"

#include <memory>

namespace {

CKoString NewCNonce() {
    GUID guid{};
    KoCreateGuid(&guid);
    CKoString text(guid);
    for (const char* part : {"{", "}", "-"})
        text.Remove(part);
    return text;
}

uint32_t MethodToSend(const CDovSIPRequest& request) {
    if (request.m_dwMethod != eSIPMethodInvite) return request.m_dwMethod;
    if (request.HasFinalResponse()) return eSIPMethodAck;
    if (request.m_dwState == SIP_REQUEST_CANCELLING) return eSIPMethodCancel;
    return eSIPMethodInvite;
}

CDovContact WithoutPort(const CDovContact& contact) {
    CDovContact copy = contact;
    copy.ClearURLPort();
    return copy;
}

} // namespace

void CDovSIPRequest::AddCredentials(CDovSIPMessage& message, const CKoString& method) {
    CDovProxyInfo* record = m_pCall->m_pHost->GetAccountRecord(m_pCall->m_nAccount);
    if (record == nullptr) return;
    TDovDigestInput input;
    input.m_cUsername = record->GetAuthorizationUsername();
    input.m_cPassword = record->GetPassword();
    input.m_cRealm = m_cRealm;
    input.m_cNonce = m_cNonce;
    input.m_cMethod = method;
    input.m_cURI = message.m_RequestURI.ToString();
    input.m_cQop = m_cQop;
    input.m_cAlgorithm = m_cAlgorithm;
    input.m_cBody = message.m_cBody;
    if (!m_cQop.IsEmpty()) {
        // One client nonce per transaction: every copy of the request carries the same
        // credentials.
        if (m_cCNonce.IsEmpty()) m_cCNonce = NewCNonce();
        input.m_cCNonce = m_cCNonce;
        input.m_cNC = kDovDigestFirstNonceCount;
    }
    CKoString response = DovComputeDigestResponse(input);
    if (m_bSendAuthorization)
        message.SetAuthorization(input.m_cUsername, m_cRealm, m_cNonce, response, input.m_cURI,
                                 m_cOpaque, m_cAlgorithm, m_cQop, input.m_cCNonce, input.m_cNC);
    if (m_bSendProxyAuthorization)
        message.SetProxyAuthorization(input.m_cUsername, m_cRealm, m_cNonce, response, input.m_cURI,
                                      m_cOpaque, m_cAlgorithm, m_cQop, input.m_cCNonce,
                                      input.m_cNC);
}

bool CDovSIPRequest::SendRequest(uint32_t forcedMethod) {
    CDovSIPCall& call = *m_pCall;
    CDovSIPCallHost& host = *call.m_pHost;
    CDovProxyInfo* record = host.GetAccountRecord(call.m_nAccount);
    if (record == nullptr) return false;
    // RFC 3261 12.2.1.1: loose routing keeps the remote target as Request-URI; a strict
    // router wants to see itself there, and the target goes last in the Route set.
    bool strict = false;
    CDovSIPURL uri;
    if (!m_RouteSet.IsEmpty()) {
        const CDovSIPURL& first = m_RouteSet.GetAt(m_RouteSet.GetHeadPosition()).m_URL;
        strict = !first.HasParameter("lr", true);
        uri = strict ? first : m_RemoteTarget.m_URL;
    } else {
        uri = m_RemoteTarget.m_URL;
    }
    if (uri.IsEmpty()) uri = m_RemoteParty.m_URL;
    if (uri.IsEmpty()) return false;
    uint32_t method = forcedMethod != 0 ? forcedMethod : MethodToSend(*this);
    CKoIPAddress destination = host.GetRequestDestination(*this, method);
    if (m_pSent != nullptr && m_qwLastSend != 0 && method == m_dwSentMethod &&
        destination == m_addrSentTo) {
        host.SendMessage(*m_pSent, destination);
        MarkSent(call.Now());
        return true;
    }
    if (method == eSIPMethodRegister) {
        uri.m_cUser.Empty();
        uri.m_cPort.Empty();
        uri.m_bForcePort = false;
    }
    uri.SetParameter("maddr", CKoString());

    auto built = std::make_unique<CDovSIPMessage>(method, uri);
    CDovSIPMessage& message = *built;
    message.m_bCompact = host.UseCompactSIPMessages();
    CDovSIPURL via = host.GetLocalURL(call.m_nAccount, host.UseRPort(), destination);
    // The ACK of a 2xx is a transaction of its own (RFC 3261 17.1.1.3).
    bool ackOf2xx = method == eSIPMethodAck && HasSuccess();
    via.SetParameter("branch", ackOf2xx ? m_cSecondBranch : m_cBranch);
    message.AddVia(via);
    message.m_bHasMaxForwards = true;
    message.m_dwMaxForwards = 70;
    if (method == eSIPMethodInvite && m_Command.m_dwKind == SIP_COMMAND_INVITE)
        message.m_cReplacesText = m_Command.m_cReplaces;

    CDovContact contact;
    contact.m_URL = host.GetLocalURL(call.m_nAccount, false, destination);
    if (method == eSIPMethodRegister) {
        // The removal of an older binding names that binding's contact (RFC 3261 10.2.2).
        const CDovSIPURL& older = m_Command.m_URL[CDovSIPCommand::eURLContact];
        if (!older.IsEmpty()) contact.m_URL = older;
        contact.m_cDisplayName = record->GetDisplayName();
        contact.m_bDisplayNameQuoted = true;
    }
    message.AddContact(contact);

    CKoList<CDovContact> routes = m_RouteSet;
    if (strict) {
        routes.RemoveHead();
        if (!m_RemoteTarget.m_URL.IsEmpty()) routes.AddTail(m_RemoteTarget);
    }
    if (!routes.IsEmpty()) message.AddRoutes(routes);

    CDovContact to =
        method == eSIPMethodAck && !m_FinalTo.m_URL.IsEmpty() ? m_FinalTo : m_RemoteParty;
    CDovContact from = m_LocalParty;
    if (method == eSIPMethodRegister) {
        to = WithoutPort(to);
        from = WithoutPort(from);
    }
    message.SetTo(to);
    message.SetFrom(from);
    message.m_cCallID = call.m_cCallID;
    message.m_dwCSeq = m_dwCSeq;
    message.m_dwCSeqMethod = method;
    AddMethodHeaders(message, method, destination);
    if ((m_bSendAuthorization || m_bSendProxyAuthorization) && method != eSIPMethodAck)
        AddCredentials(message, DovSIPMethodName(method));
    host.SendMessage(message, destination);
    m_addrSentTo = destination;
    m_SentContact = contact.m_URL;
    m_pSent = std::move(built);
    m_dwSentMethod = method;
    MarkSent(call.Now());
    return true;
}

void CDovSIPRequest::AddMethodHeaders(CDovSIPMessage& message, uint32_t method,
                                      const CKoIPAddress& destination) {
    CDovSIPCall& call = *m_pCall;
    const CDovSIPCommand& command = m_Command;
    auto expires = [&message](uint32_t value, bool always) {
        if (value == 0 && !always) return;
        message.m_bHasExpires = true;
        message.m_dwExpires = value;
        message.m_cExpires = CKoString(value);
    };
    switch (method) {
    case eSIPMethodRegister:
        expires(command.m_dwExpires, true);
        break;
    case eSIPMethodInvite:
        call.m_pHost->WriteSDP(message, call, command.m_dwKind == SIP_COMMAND_HOLD, destination);
        break;
    case eSIPMethodBye:
        if (!command.m_URL[CDovSIPCommand::eURLAlso].IsEmpty())
            message.m_cAlso = command.m_URL[CDovSIPCommand::eURLAlso].ToString();
        break;
    case eSIPMethodRefer:
        if (!command.m_URL[CDovSIPCommand::eURLReferTo].IsEmpty()) {
            CDovContact referTo;
            referTo.m_URL = command.m_URL[CDovSIPCommand::eURLReferTo];
            referTo.m_URL.SetParameter("method", CKoString("INVITE"));
            // RFC 3891 section 6; the URI writer escapes the value by the header rules.
            if (!command.m_cReplaces.IsEmpty())
                referTo.m_URL.SetHeader("Replaces", command.m_cReplaces);
            message.SetReferTo(referTo);
            message.SetReferredBy(call.m_pHost->GetLocalContact(call.m_nAccount));
        }
        expires(command.m_dwExpires, false);
        break;
    case eSIPMethodSubscribe:
        message.m_cEvent = command.m_cEvent;
        expires(command.m_dwExpires, false);
        break;
    case eSIPMethodNotify:
        if (!command.m_cBody.IsEmpty()) {
            message.m_cBody = command.m_cBody;
            message.m_bBodyIsSipfrag = true;
        }
        message.m_cEvent = command.m_cEvent;
        if (!command.m_cSubscriptionState.IsEmpty())
            message.SetSubscriptionState(true, command.m_cSubscriptionState, 0,
                                         command.m_cSubscriptionExpires,
                                         command.m_cSubscriptionReason, 0, CKoString());
        expires(command.m_dwExpires, false);
        break;
    default:
        break;
    }
}

bool CDovSIPRequest::SendResponse() {
    CDovSIPCall& call = *m_pCall;
    CDovSIPCallHost& host = *call.m_pHost;
    if (call.m_nAccount < 0 || host.GetAccountRecord(call.m_nAccount) == nullptr) return false;
    uint32_t status = m_dwStatus;
    uint32_t cseqMethod = m_dwMethod;
    bool cancelAnswer = false;
    bool again = false;
    if (status == 487) {
        // One run sends the 487 of the INVITE and then the 200 of the CANCEL (RFC 3261 9.2).
        if (m_bCancelAnswerDue) {
            status = 200;
            cseqMethod = eSIPMethodCancel;
            m_bCancelAnswerDue = false;
            cancelAnswer = true;
        } else {
            m_bCancelAnswerDue = true;
            again = true;
        }
    }
    bool redirect = status >= 300 && status <= 399;
    if (redirect && m_Command.m_URL[CDovSIPCommand::eURLContact].IsEmpty()) return false;

    CDovSIPMessage message(status);
    message.m_bCompact = host.UseCompactSIPMessages();
    message.SetVias(cancelAnswer ? m_CancelVias : m_Vias);
    if (!m_RouteSet.IsEmpty()) message.AddRecordRoutes(m_RouteSet);
    CKoIPAddress destination = host.GetResponseDestination(*this);
    CDovContact contact;
    contact.m_URL = redirect ? m_Command.m_URL[CDovSIPCommand::eURLContact]
                             : host.GetLocalURL(call.m_nAccount, false, destination);
    message.AddContact(contact);
    message.SetFrom(m_RemoteParty);
    message.SetTo(m_LocalParty);
    message.m_cCallID = call.m_cCallID;
    message.m_dwCSeq = m_dwCSeq;
    message.m_dwCSeqMethod = cseqMethod;
    if (cseqMethod == eSIPMethodUnknown) message.m_cCSeqMethod = m_cMethod;
    if (status == 405 || m_dwMethod == eSIPMethodOptions) message.m_cAllow = kDovSIPAllowedMethods;
    if (m_dwMethod == eSIPMethodInvite && !cancelAnswer && status >= 200 && status <= 299)
        host.WriteSDP(message, call, m_bHoldAnswer, destination);
    host.SendMessage(message, destination);
    if (again) SendResponse();
    MarkSent(call.Now());
    return true;
}
