// CDovSIPRequest: a response arrives at a client transaction. It sets the status and the
// dialog state, follows redirects, answers Digest challenges with a new transaction and
// ends a dialog that a 2xx set up after this side had given the INVITE up.
#include "DovSIPRequest.h"

#include "DovProxyInfo.h"
#include "DovSDP.h"
#include "DovSIPCall.h"
#include "DovSIPDigest.h"
#include "DovSIPMessage.h"
#include "DovSIPPeerText.h"
#include "DovSettings.h"
#include "KoNumeric.h"

namespace {

constexpr uint32_t kMaxRedirects = 5;

bool IsSuccess(uint32_t code) {
    return code >= 200 && code <= 299;
}

// Keeps the old URI when the new contact has none, and the old tag when it has none.
void TakeParty(CDovContact& party, const CDovContact& received) {
    if (received.m_URL.IsEmpty()) return;
    CKoString tag = party.m_cTag;
    party = received;
    if (party.m_cTag.IsEmpty()) party.m_cTag = tag;
}

} // namespace

void CDovSIPRequest::Repost(const CDovSIPCommand& command) {
    m_pCall->PostCommand(command);
}

void CDovSIPRequest::OnResponse(const CDovSIPMessage& message, const CKoIPAddress& source) {
    CDovSIPCall& call = *m_pCall;
    if (call.m_addrCurrentServer.IsNull() && !call.m_Destinations.IsEmpty())
        call.m_addrCurrentServer = call.m_Destinations.GetHead();
    bool toCancel = message.m_dwCSeqMethod == eSIPMethodCancel;
    bool invite = m_dwMethod == eSIPMethodInvite;
    uint32_t code = message.m_dwStatusCode;
    if (invite && !toCancel && IsSuccess(code) && HasFinalResponse() && !HasSuccess()) {
        OnLateSuccess(message);
        return;
    }
    if (invite && !toCancel && code < 200 && m_bLocalFinal) {
        // The INVITE was given up here: a late 1xx is CANCELled (RFC 3261 9.1), never ACKed.
        if (!m_bLateCancelSent) m_bLateCancelSent = SendRequest(eSIPMethodCancel);
        return;
    }
    if (HasFinalResponse()) {
        // A retransmitted final answer gets its ACK again (RFC 3261 17.1.1.2), with the To
        // of that answer; provisionals and answers to our CANCEL do not.
        if (invite && !toCancel && code >= 200) {
            message.GetTo(m_FinalTo);
            ResetTimers();
            Tick(call.Now());
        }
        return;
    }
    if (toCancel) {
        if (IsSuccess(code) || code == 487) {
            m_dwStatus = 487;
            m_cReasonPhrase = message.m_cReasonPhrase;
        }
    } else {
        m_dwStatus = message.GetNormalizedStatus();
        m_dwReceivedStatus = code;
        m_cReasonPhrase = message.m_cReasonPhrase;
    }
    TakeResponse(message, source, toCancel);
    uint32_t status = m_dwStatus;
    if (status >= 300 && status <= 399 && !toCancel) {
        OnRedirect(toCancel);
    } else if ((status == 401 || status == 407) && !toCancel) {
        OnChallenge(message, toCancel);
    } else if (status < 200) {
        bool end = invite && CarriesEndCommand();
        if (invite && !toCancel) ResetTimers();
        if (!end) Report();
        if (!toCancel) Tick(call.Now());
    } else if (invite && IsSuccess(status) && CarriesEndCommand()) {
        // Our CANCEL crossed the 2xx: the dialog exists, so it is ACKed and ended with BYE
        // (RFC 3261 section 9.1 and 15).
        ResetTimers();
        Tick(call.Now());
        Report();
        call.StartByeForLateAnswer();
    } else {
        OnFinalFailure(toCancel);
    }
}

// Steps every response takes: peer, body and the dialog state it carries.
// RFC 3261 section 10.2.4: the 2xx of a REGISTER lists every binding of the address of
// record, other devices' too. Only our own Contact tells what the registrar granted us, and
// the answer to our Expires 0 removed our binding whatever the others keep.
void CDovSIPRequest::TakeOwnBindingExpires(const CDovSIPMessage& message) {
    if (m_Command.m_dwExpires == 0) return;
    CDovSIPCall& call = *m_pCall;
    const CDovSIPURL own = !m_SentContact.IsEmpty()
                               ? m_SentContact
                               : call.m_pHost->GetLocalURL(call.m_nAccount, false, m_addrSentTo);
    auto port = [](const CDovSIPURL& url) {
        return url.m_cPort.IsEmpty() ? CKoString("5060") : url.m_cPort;
    };
    for (const CDovContact* contact : message.m_Contacts) {
        const CDovSIPURL& url = contact->m_URL;
        if (url.m_cUser.Compare(own.m_cUser) != 0 || url.m_cHost.Compare(own.m_cHost, true) != 0 ||
            port(url).Compare(port(own)) != 0)
            continue;
        if (contact->m_bHasExpires)
            m_Command.m_dwExpires = contact->m_dwExpires;
        else if (message.m_bHasExpires)
            m_Command.m_dwExpires = message.m_dwExpires;
        return;
    }
    // Our binding is not listed: the registrar's general Expires, else what we asked for.
    if (message.m_bHasExpires) m_Command.m_dwExpires = message.m_dwExpires;
}

// RFC 3581 section 4: the top Via of the answer tells the source address and port the
// server saw; a Via without them was not rewritten (the server saw what we wrote).
void CDovSIPRequest::TakeSeenAddress(const CDovSIPMessage& message) {
    m_addrSeenAs.Clear();
    if (message.m_Vias.IsEmpty()) return;
    const CDovSIPURL& via = message.m_Vias.GetHead();
    CKoString host = via.GetParameter("received");
    if (host.IsEmpty()) host = via.m_cHost;
    CKoString port = via.GetParameter("rport");
    if (port.IsEmpty()) port = via.m_cPort.IsEmpty() ? CKoString("5060") : via.m_cPort;
    uint32_t address = 0;
    uint16_t number = 0;
    if (!DovParseDottedQuad(host.GetString(), size_t(host.GetLength()), address) ||
        !CKoNumeric(port).GetUInt16(&number) || number == 0)
        return;
    m_addrSeenAs.SetAddress(address, number);
}

void CDovSIPRequest::TakeResponse(const CDovSIPMessage& message, const CKoIPAddress& source,
                                  bool toCancel) {
    CDovSIPCall& call = *m_pCall;
    m_addrPeer = source;
    if (!message.m_cBody.IsEmpty()) m_cBody = message.m_cBody;
    bool invite = m_dwMethod == eSIPMethodInvite;
    if (invite && (HasFinalResponse() || m_dwStatus == 0)) message.GetTo(m_FinalTo);
    if (toCancel) return;
    CDovContact to, from;
    message.GetTo(to);
    message.GetFrom(from);
    if (HasFinalResponse()) TakeParty(m_RemoteParty, to);
    if (message.m_bHasMinExpires) m_dwMinExpires = message.m_dwMinExpires;
    if (m_dwStatus >= 200 && m_dwStatus <= 399) {
        uint32_t expires = 0;
        if (m_dwMethod == eSIPMethodRegister) {
            TakeOwnBindingExpires(message);
            TakeSeenAddress(message);
        } else if (message.m_bHasExpires)
            m_Command.m_dwExpires = message.m_dwExpires;
        else if (message.GetContactExpires(expires))
            m_Command.m_dwExpires = expires;
        TakeParty(m_LocalParty, from);
        CDovSIPURL contact;
        message.GetContactURL(contact);
        if (m_dwStatus >= 300) {
            // A redirect makes no dialog: its ACK keeps the INVITE's Request-URI and Route
            // headers and goes where the INVITE went (RFC 3261 17.1.1.3).
            m_RedirectTarget.Clear();
            m_RedirectTarget.m_URL = contact;
            m_RedirectTarget.m_URL.m_cPassword.Empty(); // never sent on (RFC 3261 19.1.1)
        } else {
            // RFC 3261 12.1.2: the UAC's route set is the Record-Route list in reverse.
            if (m_RouteSet.IsEmpty()) {
                CKoList<CDovContact> routes(10);
                message.GetRecordRoutes(routes);
                for (const CDovContact& route : routes)
                    m_RouteSet.AddHead(route);
            }
            if (!contact.IsEmpty()) {
                m_RemoteTarget.Clear();
                m_RemoteTarget.m_URL = contact;
            }
        }
    }
    if (invite && HasSuccess()) {
        if (!m_RouteSet.IsEmpty()) call.m_RouteSet = m_RouteSet;
        if (!m_RemoteTarget.m_URL.IsEmpty()) call.m_RemoteTarget = m_RemoteTarget;
        call.m_RemoteParty = m_RemoteParty;
        call.m_LocalParty = m_LocalParty;
    }
}

void CDovSIPRequest::OnLateSuccess(const CDovSIPMessage& message) {
    m_dwStatus = message.GetNormalizedStatus();
    m_cReasonPhrase = message.m_cReasonPhrase;
    m_RouteSet.RemoveAll();
    TakeResponse(message, m_addrPeer, false);
    ResetTimers();
    Tick(m_pCall->Now()); // the ACK, on the 2xx's own branch
    m_pCall->StartByeForLateAnswer();
}

void CDovSIPRequest::OnRedirect(bool toCancel) {
    CDovSIPCall& call = *m_pCall;
    bool invite = m_dwMethod == eSIPMethodInvite;
    if (invite && CarriesEndCommand()) {
        if (!toCancel) {
            ResetTimers();
            Tick(call.Now());
        }
        Report();
        Repost(m_Command);
        return;
    }
    // Redirects are followed a bounded number of times, so two servers that point at each
    // other cannot keep the phone calling for ever.
    if (invite && m_Command.m_dwKind == SIP_COMMAND_INVITE && !m_RedirectTarget.m_URL.IsEmpty() &&
        m_Command.m_dwRedirects < kMaxRedirects && MayFollowRedirect()) {
        ResetTimers();
        Tick(call.Now());
        CDovSIPCommand next = m_Command;
        next.m_URL[CDovSIPCommand::eURLTarget] = m_RedirectTarget.m_URL;
        ++next.m_dwRedirects;
        Repost(next);
        return;
    }
    OnFinalFailure(toCancel);
}

// A redirected call goes out with the account's credentials: only to the account's own
// domain or to one of its servers (a PBX writes its address there), unless the user allows
// any target.
bool CDovSIPRequest::MayFollowRedirect() const {
    if (DovGetSettingBool("settings:AllowTransferToAnyDomain", false)) return true;
    CDovSIPCall& call = *m_pCall;
    CDovProxyInfo* record = call.m_pHost->GetAccountRecord(call.m_nAccount);
    if (record == nullptr) return false;
    if (DovIsTargetInDomain(m_RedirectTarget.m_URL, record->GetDomain())) return true;
    if (record->IsDirectDialIP()) return false;
    return record->IsServerAddress(m_RedirectTarget.m_URL.Resolve(call.m_pHost->GetDNSServers()));
}

// Credentials go only to the account's own realm, or to the account's servers: a peer that
// the phone calls directly cannot obtain a response computed from the account's password.
bool CDovSIPRequest::MayAnswerChallenge(const CKoString& realm) const {
    CDovSIPCall& call = *m_pCall;
    CDovProxyInfo* record = call.m_pHost->GetAccountRecord(call.m_nAccount);
    if (record == nullptr) return false;
    if (!realm.IsEmpty() && realm.Compare(record->GetDomain(), true) == 0) return true;
    if (record->IsDirectDialIP() || m_addrSentTo.IsNull()) return false;
    for (const CKoIPAddress& server : call.m_Destinations)
        if (server == m_addrSentTo) return true;
    return false;
}

void CDovSIPRequest::OnChallenge(const CDovSIPMessage& message, bool toCancel) {
    CDovSIPCall& call = *m_pCall;
    bool invite = m_dwMethod == eSIPMethodInvite;
    if (m_bSendAuthorization || m_bSendProxyAuthorization) {
        // The credentials were refused: RFC 3261 22.2 lets the user agent give up.
        if (!toCancel) ResetTimers();
        Report();
        Tick(call.Now());
        return;
    }
    ResetTimers();
    Tick(call.Now());
    if (invite && CarriesEndCommand()) {
        Report();
        Repost(m_Command);
        return;
    }
    CDovSIPCommand next = m_Command;
    if (DovReadDigestChallenge(message, next.m_bAnswerWWWAuthenticate,
                               next.m_bAnswerProxyAuthenticate, next.m_cRealm, next.m_cNonce,
                               next.m_cAlgorithm, next.m_cOpaque, next.m_cQop) &&
        MayAnswerChallenge(next.m_cRealm)) {
        Repost(next);
        return;
    }
    Report();
    Tick(call.Now());
}

void CDovSIPRequest::OnFinalFailure(bool toCancel) {
    CDovSIPCall& call = *m_pCall;
    if (m_dwMethod == eSIPMethodRegister && m_dwStatus >= 600) {
        call.m_addrCurrentServer.Clear();
        if (!call.m_Destinations.IsEmpty()) call.m_Destinations.RemoveHead();
        if (call.m_Destinations.IsEmpty()) call.ResolveDestinations();
    }
    if (m_dwMethod == eSIPMethodInvite && CarriesEndCommand()) {
        if (!toCancel) {
            ResetTimers();
            Tick(call.Now());
        }
        Repost(m_Command);
        Report();
        return;
    }
    if (!toCancel) ResetTimers();
    Report();
    if (!toCancel) Tick(call.Now());
}
