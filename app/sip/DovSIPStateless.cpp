// CDovSIPProtocol: requests of new Call-IDs answered without a call record (OPTIONS outside
// any dialog, CANCEL of no transaction, 503 when the call table holds only live calls) and
// the room that the table makes for a peer's new call by evicting finished records.
#include "DovSIPProtocol.h"

#include "DovSIPMessage.h"
#include "DovSIPRefusals.h"
#include "DovSIPRequest.h"

#include <string>

namespace {

// [s] RFC 3261 section 21.5.4: when the peer may try again.
constexpr uint32_t kRetryAfterSeconds = 5;

std::string Text(const CKoString& text) {
    return std::string(text.GetString(), size_t(text.GetLength()));
}

} // namespace

bool CDovSIPProtocol::MakeRoomForPeerCall() {
    if (m_mapCalls.GetCount() < kDovMaxLiveCalls) return true;
    // Finished records only wait for late retransmissions: the one that heard from its peer
    // longest ago goes first. A refusal still waiting for its ACK is no such record: gone,
    // it would no longer be resent, and a peer that lost it would wait for ever.
    uint32_t livePeerCalls = 0, awaitingAck = 0;
    decltype(m_mapCalls.GetHeadPosition()) oldest = nullptr;
    uint64_t oldestArrival = 0;
    for (auto* position = m_mapCalls.GetHeadPosition(); position != nullptr;) {
        auto* at = position;
        const CDovSIPCall* call = m_mapCalls.GetNext(position);
        if (!call->m_bFinished) {
            livePeerCalls += call->m_bOpenedByPeer ? 1 : 0;
            continue;
        }
        if (call->AwaitsAck()) {
            ++awaitingAck;
            continue;
        }
        if (oldest == nullptr || call->m_qwLastArrival < oldestArrival) {
            oldest = at;
            oldestArrival = call->m_qwLastArrival;
        }
    }
    if (oldest != nullptr) {
        CDovSIPCall* call = oldest->value;
        m_mapCalls.RemoveAt(oldest);
        delete call;
        return true;
    }
    // The calls the user places and the registrations are not counted: remote traffic
    // must never take their room.
    return livePeerCalls < kDovMaxLiveCalls && awaitingAck < kDovMaxRefusalsAwaitingAck;
}

void CDovSIPProtocol::AnswerStatelessly(const CDovSIPMessage& request, const CKoIPAddress& source,
                                        int account, uint32_t status, const CKoString& tag) {
    if (request.m_dwMethod == eSIPMethodAck) return; // an ACK is never answered
    if (!request.HasVia()) return;
    CDovSIPMessage answer(status);
    DovBuildRefusal(request, source, CKoString(), answer, tag);
    // A request that could be read goes back by its top Via's received and rport.
    CKoIPAddress destination = ViaAddress(answer.m_Vias.GetHead(), source);
    if (destination.IsNull()) destination = source;
    if (status == 503) {
        answer.m_bHasRetryAfter = true;
        answer.m_dwRetryAfter = kRetryAfterSeconds;
    }
    if (request.m_dwMethod == eSIPMethodOptions) {
        answer.m_cAllow = kDovSIPAllowedMethods;
        CDovContact contact;
        contact.m_URL = GetLocalURL(account, false, destination);
        answer.AddContact(contact);
    }
    SendMessage(answer, destination);
}

bool CDovSIPProtocol::AnswerWithoutRecord(const CDovSIPMessage& message, const CKoIPAddress& source,
                                          int account) {
    switch (message.m_dwMethod) {
    case eSIPMethodAck:
        return true; // the ACK of nothing known: dropped
    case eSIPMethodCancel:
        // RFC 3261 section 9.2: a CANCEL that matches no transaction gets 481.
        AnswerStatelessly(message, source, account, 481, CDovSIPCall::NewTag());
        return true;
    case eSIPMethodOptions: {
        // RFC 3261 section 11.2: the answer needs no dialog. A retransmission (same
        // branch, sent-by and CSeq) gets the same To tag.
        CDovSIPURL via;
        message.GetTopVia(via);
        const std::string key = Text(message.GetCallID()) + '\n' +
                                Text(via.GetParameter("branch")) + '\n' + Text(via.m_cHost) + ':' +
                                Text(via.m_cPort) + '\n' + std::to_string(message.m_dwCSeq);
        CKoString tag;
        if (const std::string* kept = m_Answers.Find(key)) {
            tag = CKoString(kept->c_str());
        } else {
            tag = CDovSIPCall::NewTag();
            m_Answers.Remember(key, Text(tag), Now());
        }
        AnswerStatelessly(message, source, account, 200, tag);
        return true;
    }
    default:
        break;
    }
    if (MakeRoomForPeerCall()) return false;
    AnswerStatelessly(message, source, account, 503, CDovSIPCall::NewTag());
    return true;
}
