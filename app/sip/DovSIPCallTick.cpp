// CDovSIPProtocol: the call tick (ringing calls forwarded or answered automatically, incoming
// calls that replace a dialog answered, re-INVITEs refused for glare sent again, the calls'
// own timers and the deletion of finished calls).
#include "DovSIPProtocol.h"

#include "DovSIPRequest.h"
#include "DovSettings.h"

#include <vector>

namespace {

// "ui_messages:ForwardingIncomingCall"
constexpr DWORD kUIForwardingIncomingCall = 28;

} // namespace

void CDovSIPProtocol::RunCallTick() {
    const uint64_t now = Now();
    // Forwarding or answering one line can select, hang up or re-file others, so the ringing
    // lines are noted first and each is looked up again by its number before it is handled.
    std::vector<DWORD> ringing;
    for (const auto& node : m_mapLinesByNumber)
        if (!node.value->m_bReleased && node.value->m_dwState == LINE_STATE_INCOMING_ALERTING)
            ringing.push_back(node.value->m_dwLine);
    for (DWORD number : ringing) {
        TLineInfo* record = FindLine(number);
        if (record == nullptr || record->m_bReleased ||
            record->m_dwState != LINE_STATE_INCOMING_ALERTING)
            continue;
        if (!record->m_cIncomingReplaces.IsEmpty())
            AnswerReplacingCall(record);
        else
            RunRingingTimers(record, now);
    }
    RetryRefusedReinvites(now);
    m_Answers.Expire(now);
    auto* position = m_mapCalls.GetHeadPosition();
    while (position != nullptr) {
        CDovSIPCall* call = m_mapCalls.GetNext(position);
        call->Tick(now, true);
    }
    position = m_mapCalls.GetHeadPosition();
    while (position != nullptr) {
        auto* at = position;
        CDovSIPCall* call = m_mapCalls.GetNext(position);
        if (!call->IsDeletable(now)) continue;
        m_mapCalls.RemoveAt(at);
        delete call;
    }
}

// A ringing call is forwarded to voice mail once the forward delay has passed (or, for an
// account without voice mail, forwarded or refused once the stop-ringing delay has passed),
// or answered once the auto-answer delay has passed. Both count from the INVITE's arrival.
// A due auto answer keeps the call from being forwarded only while it can take the call:
// with the user busy on another line the call keeps ringing until its ring time-out, like
// any other, so that no caller holds a line for ever.
void CDovSIPProtocol::RunRingingTimers(TLineInfo* line, uint64_t now) {
    const uint64_t created = line->m_qwCreated;
    bool forward = created + m_dwForwardToVoiceMailDelay < now;
    if (!LineHasVoiceMail(line)) forward = created + m_dwStopRingingDelay < now;
    const bool canAnswer = m_bAutoConference || m_dwSelectedLine == kDovNoLine;
    const bool answer = m_bAutoAnswer && canAnswer && created + m_dwAutoAnswerDelay < now;
    if (answer) forward = false;
    if (forward) {
        // Where the call can go nowhere it is refused: the line says it hangs up, not that it
        // sends the call to a voice mail the account does not have.
        if (!LineHasVoiceMail(line) && !LineForwardsCalls(line)) {
            RequestLineHangup(line->m_dwLine);
            return;
        }
        if (m_pUI != nullptr)
            m_pUI->NotifyLineMessage(line->m_dwLine, 1,
                                     DovGetUIMessage(kUIForwardingIncomingCall).GetString());
        SetLineState(line, LINE_STATE_SENDING_TO_VOICE_MAIL);
        return;
    }
    if (!answer) return;
    if (m_bAutoConference) {
        // The answered line joins the conference once it is connected.
        SetLineState(line, LINE_STATE_ANSWERING);
        EvaluateLines();
        return;
    }
    const DWORD number = line->m_dwLine;
    RequestLineSelect(number);
    if (m_pUI != nullptr) m_pUI->NotifyRequestLineSelect(number, 0);
}

// An incoming call that replaces a dialog of ours (RFC 3891, an attended transfer) takes
// that dialog's place: it is answered at once when the old line was the one in use, and the
// old line is hung up once the new one connects. Runs once per call; a call whose old line
// is gone rings as any other.
void CDovSIPProtocol::AnswerReplacingCall(TLineInfo* line) {
    CKoString callID, toTag, fromTag;
    DovSplitReplaces(line->m_cIncomingReplaces, callID, toTag, fromTag);
    line->m_cIncomingReplaces.Empty();
    TLineInfo* old = callID.IsEmpty() ? nullptr : FindLineByCallID(callID);
    if (old == nullptr || old == line) return;
    line->m_cHangUpOnConnectCallID = callID;
    const bool selectOld =
        old->m_dwLine == m_dwSelectedLine ||
        (m_dwSelectedLine == kDovNoLine && old->m_bConferenceMember && m_bAutoConference);
    if (selectOld) {
        RequestLineSelect(line->m_dwLine);
        if (m_pUI != nullptr) m_pUI->NotifyRequestLineSelect(line->m_dwLine, 0);
        return;
    }
    SetLineState(line, LINE_STATE_ANSWERING);
    EvaluateLines();
}

// A hold or resume that the peer refused with 491 goes again once its delay has passed
// (RFC 3261 section 14.1), unless the line has moved on meanwhile.
void CDovSIPProtocol::RetryRefusedReinvites(uint64_t now) {
    for (const auto& node : m_mapLinesByNumber) {
        TLineInfo* line = node.value;
        if (line->m_qwReinviteRetryAt == 0 || line->m_qwReinviteRetryAt > now) continue;
        line->m_qwReinviteRetryAt = 0;
        if (line->m_bReleased) continue;
        CDovSIPCommand command;
        if (line->m_dwState == LINE_STATE_PLACING_ON_HOLD)
            command.m_dwKind = SIP_COMMAND_HOLD;
        else if (line->m_dwState == LINE_STATE_REESTABLISHING)
            command.m_dwKind = SIP_COMMAND_REINVITE;
        else
            continue;
        PostCommandToLine(line, command);
    }
}
