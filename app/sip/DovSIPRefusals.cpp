// Refused messages. A request the parser refused is answered where its top Via names a hop
// (RFC 3261 sections 8.2 and 21.4.1). A dialog is not formed or refreshed over a route set
// or remote target that could not be read: routing around a Record-Route entry would send
// the dialog's requests past a proxy that asked to stay on the path (section 12.1).
#include "DovSIPRefusals.h"

#include "DovSIPCall.h"
#include "DovSIPProtocol.h"
#include "DovSIPRequest.h"

#include <cstdlib>

namespace {

constexpr uint16_t kDefaultSIPPort = 5060;

} // namespace

// The phone's dialogs are set up by INVITE and its 2xx, which carry the route set (Record-
// Route) and the remote target (Contact) of sections 12.1.1, 12.1.2 and 12.2.1.2.
const char* DovUnroutableDialogReason(const CDovSIPMessage& message) {
    if (message.m_bIsRequest ? message.m_dwMethod != eSIPMethodInvite
                             : message.m_dwCSeqMethod != eSIPMethodInvite ||
                                   message.m_dwStatusCode < 200 || message.m_dwStatusCode > 299)
        return nullptr;
    if (message.HasUnreadableRecordRoute()) return "Bad Record-Route";
    if (!message.m_Contacts.IsEmpty() && message.m_Contacts.GetHead()->m_bUnreadable)
        return "Bad Contact";
    return nullptr;
}

// A stateless answer (section 8.2.6): the request's Vias, From, To (with a tag), Call-ID
// and CSeq as far as they could be read, and the fault as the reason phrase.
CKoIPAddress DovBuildRefusal(const CDovSIPMessage& request, const CKoIPAddress& source,
                             const CKoString& reason, CDovSIPMessage& answer,
                             const CKoString& tag) {
    if (!reason.IsEmpty()) {
        answer.m_cReasonPhrase = reason;
        answer.m_bWriteReasonPhrase = true;
    }
    CDovSIPMessage::TURLList vias(3);
    request.GetVias(vias);
    if (!request.IsTopViaUnreadable()) DovAddViaReceived(vias, source);
    answer.SetVias(vias);
    if (request.HasFrom()) {
        CDovContact from;
        request.GetFrom(from);
        answer.SetFrom(from);
    }
    if (request.HasTo()) {
        CDovContact to;
        request.GetTo(to);
        if (to.m_cTag.IsEmpty()) to.m_cTag = tag.IsEmpty() ? CDovSIPCall::NewTag() : tag;
        answer.SetTo(to);
    }
    answer.m_cCallID = request.m_cCallID;
    answer.m_dwCSeq = request.m_dwCSeq;
    answer.m_dwCSeqMethod = request.m_dwCSeqMethod;
    answer.m_cCSeqMethod = request.m_cCSeqMethod;
    // Over UDP the answer goes to the address the request came from (the received
    // parameter, section 18.2.2) at the sent-by port, or to the source port for rport (RFC
    // 3581 section 4): never to another host that the Via names.
    CKoIPAddress to = source;
    uint16_t port = kDefaultSIPPort;
    if (!request.m_Vias.IsEmpty()) {
        const CDovSIPURL& top = request.m_Vias.GetHead();
        if (!top.GetViaOrigin().m_bUnreadable && top.HasParameter("rport", true))
            port = source.GetPort();
        else if (!top.m_cPort.IsEmpty())
            port = static_cast<uint16_t>(std::atoi(top.m_cPort.GetString()));
    }
    to.SetPort(port != 0 ? port : kDefaultSIPPort);
    return to;
}

void DovSendRefusal(CDovSIPCallHost& host, const CDovSIPMessage& request,
                    const CKoIPAddress& source, uint32_t status, const CKoString& reason) {
    CDovSIPMessage answer(status);
    answer.m_bCompact = host.UseCompactSIPMessages();
    CKoIPAddress to = DovBuildRefusal(request, source, reason, answer);
    host.SendMessage(answer, to);
}

bool CDovSIPProtocol::RefuseReceived(const CDovSIPMessage& message, const CKoIPAddress& source) {
    if (message.IsValid()) return false;
    uint32_t status = message.GetRefusalStatus();
    // An ACK is never answered (section 17.2.1); a response is dropped.
    if (status == 0 || message.m_dwMethod == eSIPMethodAck) return true;
    DovSendRefusal(*this, message, source, status, message.GetRefusalReason());
    return true;
}
