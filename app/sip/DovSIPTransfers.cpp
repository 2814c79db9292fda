// CDovSIPProtocol: transfer results: the answer to a REFER of ours, the call placed for a
// REFER the peer sent, and the progress NOTIFYs of a transfer of ours (RFC 3515, RFC 3891).
#include "DovSIPProtocol.h"

#include "DovSIPMessage.h"
#include "DovSIPPeerText.h"
#include "DovSIPRequest.h"
#include "DovSettings.h"

namespace {

constexpr DWORD kUIReferCallForward = 46;

// "refer", or "refer;id=..." (RFC 3515 section 2.4.6).
bool IsReferEvent(const CKoString& event) {
    CKoString name = event;
    int semicolon = name.Find(0, ';');
    if (semicolon >= 0) name.Truncate(semicolon);
    name.TrimLeft(" \t", true);
    name.TrimRight(" \t", true);
    return name.Compare("refer", true) == 0;
}

} // namespace

bool CDovSIPProtocol::IsPeerTargetAllowed(int account, const CDovSIPURL& target) {
    // Calls a peer asks for go out with this account's credentials: only to the account's
    // own domain or its own servers (a PBX writes its address there), unless the user
    // allows any target.
    if (DovGetSettingBool("settings:AllowTransferToAnyDomain", false)) return !target.IsEmpty();
    CDovProxyInfo* record = GetAccountRecord(account, true);
    if (record == nullptr || target.IsEmpty()) return false;
    if (DovIsTargetInDomain(target, record->GetDomain())) return true;
    return IsAccountServer(*record, target.Resolve(GetDNSServers()));
}

void CDovSIPProtocol::OnReferResult(CDovSIPCall& call, CDovSIPRequest& request) {
    TLineInfo* line = FindLineByCallID(call.m_cCallID);
    if (line == nullptr) return;
    if (request.IsClient()) {
        if (!request.HasFinalResponse() || request.HasSuccess()) return;
        // The peer would not transfer: the call ends with BYE and Also naming the target.
        line->m_bReferPending = false;
        CDovSIPCommand command;
        command.m_dwKind = SIP_COMMAND_END;
        command.m_URL[CDovSIPCommand::eURLAlso] =
            request.m_Command.m_URL[CDovSIPCommand::eURLReferTo];
        call.PostCommand(command);
        RequestLineHangup(line->m_dwLine);
        return;
    }
    if (!request.HasSuccess()) return;
    const CDovSIPURL& target = request.m_Command.m_URL[CDovSIPCommand::eURLReferTo];
    DWORD number = FindFreeIncomingLine(false);
    if (number == 0) number = FindFreeIncomingLine(true);
    if (number == 0 || target.IsEmpty()) return;
    if (!IsPeerTargetAllowed(call.m_nAccount, target)) {
        // Accepted already (202): the refusal reaches the peer as the final NOTIFY.
        CDovSIPCommand notify;
        notify.m_dwKind = SIP_COMMAND_NOTIFY;
        notify.m_cEvent = "refer";
        notify.m_cSubscriptionState = "terminated";
        notify.m_cSubscriptionReason = "noresource";
        notify.m_cBody = "SIP/2.0 403 Forbidden\r\n\r\n";
        call.PostCommand(notify);
        return;
    }
    RequestLineSelect(number);
    if (m_pUI != nullptr) m_pUI->NotifyRequestLineSelect(number, 0);
    const CKoString& replaces = request.m_Command.m_cReplaces;
    RequestCall(number, target.ToString().GetString(), DWORD(call.m_nAccount),
                replaces.IsEmpty() ? nullptr : replaces.GetString());
    TLineInfo* placed = FindLine(number);
    if (placed == nullptr || placed == line) return;
    placed->m_cReferringCallID = call.m_cCallID;
    placed->m_TransferProgress.AddTail(call.m_cCallID);
}

void CDovSIPProtocol::OnNotifyResult(CDovSIPCall& call, CDovSIPRequest& request) {
    TLineInfo* line = FindLineByCallID(call.m_cCallID);
    if (!request.IsServer() || line == nullptr || request.m_cBody.IsEmpty()) return;
    // Only the progress of a transfer this side asked for may end the line (RFC 3515).
    if (!IsReferEvent(request.m_Command.m_cEvent) || !line->m_bReferPending) return;
    CDovSIPMessage fragment;
    fragment.ParseFragment(request.m_cBody.GetString(),
                           static_cast<size_t>(request.m_cBody.GetLength()));
    if (!fragment.IsValid() || fragment.m_bIsRequest) return;
    const DWORD number = line->m_dwLine;
    CKoString reason = DovPeerText(fragment.m_cReasonPhrase);
    if (!reason.IsEmpty() && m_pUI != nullptr && !line->m_bReleased)
        m_pUI->NotifyLineMessage(number, 9,
                                 (DovGetUIMessage(kUIReferCallForward) + reason).GetString());
    const uint32_t status = fragment.m_dwStatusCode;
    if (status < 200) return;
    line->m_bReferPending = false;
    if (status <= 299) {
        if (!line->m_cReplacedTransferCallID.IsEmpty()) {
            TLineInfo* handed = FindLineByCallID(line->m_cReplacedTransferCallID);
            line->m_cReplacedTransferCallID.Empty();
            if (handed != nullptr && !handed->m_bReleased && handed != line)
                RequestLineHangup(handed->m_dwLine);
        }
        RequestLineHangup(number);
        return;
    }
    // The transfer failed: the call comes back to the user.
    line->m_cReplacedTransferCallID.Empty();
    RequestLineSelect(number);
    if (m_pUI != nullptr) m_pUI->NotifyRequestLineSelect(number, 0);
}
