// CDovSIPProtocol: where transaction results meet the call lines: INVITE results create,
// move and end lines and read their SDP; BYE results end them.
#include "DovSIPProtocol.h"

#include "DovSIPMessage.h"
#include "DovSIPPeerText.h"
#include "DovSIPRequest.h"
#include "DovSettings.h"
#include "KoAlloc.h"

namespace {

constexpr DWORD kUIHungUp = 29;
constexpr DWORD kUIBeingForwarded = 30;
constexpr DWORD kUICallFailed = 31;

bool IsProvisional(uint32_t status) {
    return status >= 100 && status <= 199;
}

bool IsSuccess(uint32_t status) {
    return status >= 200 && status <= 299;
}

} // namespace

void CDovSIPProtocol::OnRequestResult(CDovSIPCall& call, CDovSIPRequest& request) {
    switch (request.m_dwMethod) {
    case eSIPMethodRegister:
        OnRegisterResult(request);
        break;
    case eSIPMethodInvite:
        OnInviteResult(call, request);
        break;
    case eSIPMethodBye:
        OnByeResult(call, request);
        break;
    case eSIPMethodRefer:
        OnReferResult(call, request);
        break;
    case eSIPMethodNotify:
        OnNotifyResult(call, request);
        break;
    default:
        break;
    }
}

// The caller identity of a transaction's remote party for the UI.
void CDovSIPProtocol::NotifyCallerID(TLineInfo* line, const CDovSIPRequest& request) {
    if (m_pUI == nullptr || line == nullptr) return;
    CKoString name, address;
    DovCallerIdentity(request.m_RemoteParty, name, address);
    m_pUI->NotifyLineCallerID(line->m_dwLine, name.GetString(), address.GetString(),
                              line->m_cCallID.GetString());
}

void CDovSIPProtocol::ReadSDPOfRequest(TLineInfo* line, const CDovSIPRequest& request) {
    ReadSDP(line, request.m_cBody, request.m_addrPeer);
    if (m_pAudio != nullptr) m_pAudio->RequestForceLastWasVoice(line->m_dwLine, 1);
}

void CDovSIPProtocol::HungUpAndRelease(TLineInfo* line) {
    if (line->m_bReleased) return;
    if (m_pUI != nullptr)
        m_pUI->NotifyLineMessage(line->m_dwLine, 4, DovGetUIMessage(kUIHungUp).GetString());
    ReleaseLine(line);
}

// A new incoming call (reported with 180) gets a line of its own.
void CDovSIPProtocol::OnNewIncomingCall(CDovSIPCall& call, CDovSIPRequest& request) {
    // Only the first report of a new INVITE creates a line; a late retransmission or a
    // refusal of a call whose line has gone must not bring one back.
    if (request.m_dwStatus != 180) return;
    DWORD number = FindFreeIncomingLine(false);
    if (number == 0) number = FindFreeIncomingLine(true);
    if (number == 0) return;
    TLineInfo* line = NewLine(number, call.m_cCallID, call.m_nAccount);
    if (line == nullptr) return;
    line->m_cIncomingReplaces = request.m_Command.m_cReplaces;
    SetLineState(line, LINE_STATE_INCOMING);
    ReadSDPOfRequest(line, request);
    NotifyCallerID(line, request);
}

// Every response to the INVITE of a transfer this side carries out goes back to the
// dialogs that asked for it as a NOTIFY with the status line (RFC 3515 section 2.4.5).
void CDovSIPProtocol::ReportTransferProgress(TLineInfo* line, const CDovSIPRequest& request) {
    const bool final = request.HasFinalResponse();
    for (const CKoString& callID : line->m_TransferProgress) {
        CDovSIPCall* referrer = FindCallByCallID(callID);
        if (referrer == nullptr) continue;
        CDovSIPCommand command;
        command.m_dwKind = SIP_COMMAND_NOTIFY;
        command.m_cEvent = "refer";
        command.m_cSubscriptionState = final ? "terminated" : "active";
        if (final) command.m_cSubscriptionReason = "noresource";
        CKoString status = "SIP/2.0 " + CKoString(static_cast<unsigned>(request.m_dwStatus)) + " " +
                           DovPeerText(request.m_cReasonPhrase) + "\r\n\r\n";
        command.m_cBody = status;
        referrer->PostCommand(command);
    }
    if (final) line->m_TransferProgress.RemoveAll();
}

void CDovSIPProtocol::OnInviteProvisional(TLineInfo* line, CDovSIPRequest& request) {
    if (DovIsLineStateEnding(line->m_dwState)) return;
    NotifyCallerID(line, request);
    if (!request.IsClient() || request.m_Command.m_dwKind != SIP_COMMAND_INVITE ||
        !DovIsLineStateInviting(line->m_dwState))
        return;
    switch (request.m_dwStatus) {
    case 100:
        SetLineState(line, LINE_STATE_TRYING);
        break;
    case 180:
        SetLineState(line, LINE_STATE_RINGING);
        break;
    case 181:
        SetLineState(line, LINE_STATE_FORWARDING);
        break;
    case 182:
        SetLineState(line, LINE_STATE_QUEUED);
        break;
    case 183:
        ReadSDPOfRequest(line, request);
        SetLineState(line, LINE_STATE_SESSION_PROGRESS);
        break;
    default:
        break;
    }
}

// The call this line carries out for a transfer was answered or failed: the transferring
// line is hung up, or brought back to the user.
void CDovSIPProtocol::EndReferringLine(TLineInfo* line, const CDovSIPRequest& request) {
    if (line->m_cReferringCallID.IsEmpty()) return;
    TLineInfo* referring = FindLineByCallID(line->m_cReferringCallID);
    line->m_cReferringCallID.Empty();
    if (referring == nullptr || referring->m_bReleased || referring == line) return;
    DWORD number = referring->m_dwLine;
    if (request.HasSuccess()) {
        RequestLineHangup(number);
        return;
    }
    RequestLineSelect(number);
    if (m_pUI != nullptr) m_pUI->NotifyRequestLineSelect(number, 0);
    RequestLineHangup(line->m_dwLine);
}

void CDovSIPProtocol::OnInviteSuccess(TLineInfo* line, CDovSIPRequest& request) {
    NotifyCallerID(line, request);
    if (request.IsServer()) {
        // Our 2xx to an offer, or the ACK that answered the offer of our 2xx.
        ReadSDPOfRequest(line, request);
        if (line->m_dwState == LINE_STATE_INCOMING_ALERTING ||
            line->m_dwState == LINE_STATE_ANSWERING)
            SetLineState(line, LINE_STATE_CONNECTED);
        return;
    }
    switch (request.m_Command.m_dwKind) {
    case SIP_COMMAND_INVITE:
    case SIP_COMMAND_REINVITE:
    case SIP_COMMAND_END:
        ReadSDPOfRequest(line, request);
        SetLineState(line, LINE_STATE_CONNECTED);
        break;
    case SIP_COMMAND_HOLD:
        SetLineState(line, LINE_STATE_ON_HOLD);
        break;
    default:
        break;
    }
}

// RFC 3261 section 14.1: a re-INVITE that fails leaves the session as it was. Only 481 and
// 408 say the dialog is gone; it is then ended with BYE. 491 (glare) is tried again after
// a random delay. The line stays in the hold or resume state meanwhile, which the line
// re-evaluation does not touch.
void CDovSIPProtocol::OnReinviteFailure(CDovSIPCall& call, TLineInfo* line,
                                        CDovSIPRequest& request) {
    const uint32_t status =
        request.m_dwReceivedStatus != 0 ? request.m_dwReceivedStatus : request.m_dwStatus;
    if (status == 481 || status == 408) {
        SetLineState(line, LINE_STATE_HANGING_UP);
        CDovSIPCommand command;
        command.m_dwKind = SIP_COMMAND_END;
        call.PostCommand(command);
        return;
    }
    if (status == 491) {
        // 2.1 to 4 s when this side chose the Call-ID, else 0 to 2 s, in 10 ms steps.
        CKoString ours = "@" + ReadListenSIPAddress().ToString(false);
        bool owner = call.m_cCallID.GetLength() >= ours.GetLength() &&
                     call.m_cCallID.Right(ours.GetLength()) == ours;
        uint64_t delay =
            owner ? 2100 + 10 * uint64_t(KoRandom(191, 0)) : 10 * uint64_t(KoRandom(201, 0));
        line->m_qwReinviteRetryAt = Now() + delay;
        return;
    }
    if (m_pUI != nullptr && !line->m_bReleased)
        m_pUI->NotifyLineMessage(line->m_dwLine, 7, FailureText(request).GetString());
    // The peer kept the session as it was. A refused hold still holds the line here, and
    // a refused resume takes it back here, so that neither is asked again at once.
    SetLineState(line, request.m_Command.m_dwKind == SIP_COMMAND_HOLD ? LINE_STATE_ON_HOLD
                                                                      : LINE_STATE_CONNECTED);
}

CKoString CDovSIPProtocol::FailureText(const CDovSIPRequest& request) {
    return DovGetUIMessage(kUICallFailed) + CKoString(static_cast<unsigned>(request.m_dwStatus)) +
           " " + DovPeerText(request.m_cReasonPhrase);
}

void CDovSIPProtocol::OnInviteResult(CDovSIPCall& call, CDovSIPRequest& request) {
    if (request.IsClient() && request.m_dwStatus == 0) return;
    TLineInfo* line = FindLineByCallID(call.m_cCallID);
    if (line == nullptr) {
        if (request.IsServer()) OnNewIncomingCall(call, request);
        return;
    }
    if (line->m_bReleased || line->m_dwState == LINE_STATE_BUSY ||
        line->m_dwState == LINE_STATE_REORDER)
        return;
    if (request.IsClient()) ReportTransferProgress(line, request);
    if (IsProvisional(request.m_dwStatus)) {
        OnInviteProvisional(line, request);
        return;
    }
    if (!request.HasFinalResponse()) return;
    if (request.IsClient()) EndReferringLine(line, request);
    if (line->m_bReleased) return;
    if (DovIsLineStateEnding(line->m_dwState) || request.m_dwStatus == 487) {
        if (!IsSuccess(request.m_dwStatus)) HungUpAndRelease(line);
        return;
    }
    if (IsSuccess(request.m_dwStatus)) {
        OnInviteSuccess(line, request);
        return;
    }
    const uint32_t kind = request.m_Command.m_dwKind;
    if (request.IsClient() && (kind == SIP_COMMAND_REINVITE || kind == SIP_COMMAND_HOLD)) {
        OnReinviteFailure(call, line, request);
        return;
    }
    if (request.IsServer()) return; // a refused re-INVITE of the peer changes nothing here
    SetLineState(line, LINE_STATE_REORDER);
    if (m_pUI != nullptr && !line->m_bReleased)
        m_pUI->NotifyLineMessage(line->m_dwLine, 7, FailureText(request).GetString());
}

void CDovSIPProtocol::OnByeResult(CDovSIPCall& call, CDovSIPRequest& request) {
    TLineInfo* line = FindLineByCallID(call.m_cCallID);
    if (line == nullptr || line->m_bReleased || line->m_dwState == LINE_STATE_BUSY ||
        line->m_dwState == LINE_STATE_REORDER || !request.HasFinalResponse())
        return;
    const DWORD number = line->m_dwLine;
    const bool selected = number == m_dwSelectedLine;
    const int account = line->m_nAccount;
    HungUpAndRelease(line);
    const CDovSIPURL& also = request.m_Command.m_URL[CDovSIPCommand::eURLAlso];
    if (!request.IsServer() || also.IsEmpty()) return;
    // A peer hands the call on with BYE and Also; it is placed with this account's
    // credentials, so only to a target the account may reach.
    if (!IsPeerTargetAllowed(account, also)) return;
    RequestCall(number, also.ToString().GetString(), DWORD(account), nullptr);
    if (m_pUI != nullptr)
        m_pUI->NotifyLineMessage(number, 5, DovGetUIMessage(kUIBeingForwarded).GetString());
    if (selected) {
        RequestLineSelect(number);
        if (m_pUI != nullptr) m_pUI->NotifyRequestLineSelect(number, 0);
    }
}
