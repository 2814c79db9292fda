// CDovSIPProtocol: the call control requests of the UI and the handset (placing, selecting,
// hanging up, transferring, ignoring and redirecting calls), the dial-prefix codec choice and
// the plain forwarders to the audio manager and the UI.
#include "DovSIPProtocol.h"

#include "DovSIPRequest.h"
#include "DovSettings.h"
#include "DovSettingsStore.h"
#include "KoAlloc.h"

#include <new>

namespace {

// UI message numbers.
constexpr DWORD kUIForwardingIncomingCall = 28;
constexpr DWORD kUITransferingNow = 47;

CKoString UIText(DWORD number) {
    return DovGetUIMessage(number);
}

// A dial-prefix list with blanks removed and space, line feed and tab trimmed.
CKoString CleanPrefixList(CKoString text) {
    text.Remove(" ");
    text.TrimLeft(" \n\t", true);
    text.TrimRight(" \n\t", true);
    return text;
}

// Walks a "prefix[,account];..." list and calls take(prefix matches) for each entry of the
// account; false when take asked to stop.
template <class F>
bool ForEachMatchingEntry(const CKoString& list, int account, const CKoString& number, F take) {
    const char* p = list.GetString();
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != ';')
            ++end;
        const char* comma = p;
        while (comma < end && *comma != ',')
            ++comma;
        CKoString prefix(p, static_cast<int>(comma - p));
        CKoString accountPart =
            comma < end ? CKoString(comma + 1, static_cast<int>(end - comma - 1)) : CKoString();
        p = *end == ';' ? end + 1 : end;
        if (prefix.IsEmpty() && accountPart.IsEmpty()) return true; // ends this list
        if (!accountPart.IsEmpty() && accountPart.Compare(CKoString(account)) != 0) continue;
        bool matches = prefix.GetLength() <= number.GetLength() &&
                       number.Left(prefix.GetLength()).Compare(prefix, true) == 0;
        if (matches && !take()) return false;
    }
    return true;
}

} // namespace

bool DovCopyAllowedCodecs(const BYTE* allowed, BYTE** out) {
    if (out == nullptr) return false;
    if (*out != nullptr) return true;
    CDovSettingsStore* store = DovGetSettingsStore();
    int32_t count = store != nullptr ? store->GetCodecCount() : 0;
    auto* copy = static_cast<BYTE*>(KoAlloc(static_cast<size_t>(count > 0 ? count : 0) + 1));
    if (copy == nullptr) return false;
    for (int32_t i = 0; i < count && allowed != nullptr; ++i)
        copy[i] = allowed[i];
    *out = copy;
    return true;
}

void CDovSIPProtocol::ChooseCodecsForNumber(int account, const CKoString& number,
                                            const BYTE* allowed, BYTE** out) {
    if (out == nullptr) return;
    KoFree(out);
    CDovSettingsStore* store = DovGetSettingsStore();
    if (number.IsEmpty() || store == nullptr) return;
    const int32_t count = store->GetCodecCount();
    for (int32_t i = 0; i < count && i < m_nCodecCount; ++i) {
        bool failed = false;
        auto force = [&](bool on) {
            if (!DovCopyAllowedCodecs(allowed, out)) {
                failed = true;
                return false;
            }
            // Turning a codec off never leaves the call without one.
            if (on)
                (*out)[i] = 1;
            else if (DovAtLeastTwoCodecsEnabled(*out))
                (*out)[i] = 0;
            return true;
        };
        ForEachMatchingEntry(CleanPrefixList(store->GetCodecDialPrefixesForceOn(i)), account,
                             number, [&] { return force(true); });
        if (!failed)
            ForEachMatchingEntry(CleanPrefixList(store->GetCodecDialPrefixesForceOff(i)), account,
                                 number, [&] { return force(false); });
        if (failed) {
            KoFree(out);
            return;
        }
    }
}

// ---- placing a call

HRESULT CDovSIPProtocol::RequestCall(DWORD line, const char* target, DWORD account,
                                     const char* replaces) {
    KoAssertOwnerThread(this);
    if (m_pAudio == nullptr || m_pUI == nullptr) return S_OK;
    auto refuse = [this, line] {
        m_pUI->NotifyLineHungUp(line);
        if (m_pRTP != nullptr) m_pRTP->NotifyLineHungUp(line);
        return S_OK;
    };
    const int accountIndex = static_cast<int>(account);
    if (line == 0 || line > m_dwAllLines || GetAccountRecord(accountIndex, true) == nullptr ||
        (!m_bCustomLoginDone && m_bCustomLoginRequested))
        return refuse();
    TLineInfo* record = FindLine(line);
    if (record != nullptr) {
        record->m_nAccount = accountIndex;
        if (!DovIsLineStateFree(record->m_dwState)) return refuse();
    } else {
        record = NewLine(line, CKoString(), accountIndex);
        if (record == nullptr) return S_OK;
        SetLineState(record, LINE_STATE_DIAL_TONE);
    }

    CDovSIPCall* call = FindCallByCallID(record->m_cCallID);
    if (call == nullptr) {
        call = new (std::nothrow) CDovSIPCall(this, accountIndex, record->m_cCallID);
        if (call == nullptr) return refuse();
        m_mapCalls.InsertAt(record->m_cCallID, call);
    }
    CDovSIPURL url;
    if (target != nullptr) url.ParseSIPURL(target);
    if (url.IsEmpty()) return refuse();
    // RFC 3261 19.1.1 advises against a password in a URI: it would travel in clear in the
    // Request-URI and To of every request and stay in the call list. The account's digest
    // credentials are the only ones sent.
    url.m_cPassword.Empty();

    ChooseCodecsForNumber(accountIndex, url.m_cUser, m_pAllowedCodecs, &record->m_pCallCodecs);
    CDovProxyInfo* info = GetAccountRecord(accountIndex, true);
    if (info != nullptr && info->IsDirectDialIP()) {
        CKoIPAddress resolved = url.Resolve(GetDNSServers());
        if (resolved.GetPort() != 5060 && !resolved.IsNull()) {
            CDovSIPURL direct;
            direct.m_cHost = resolved.ToString(false);
            direct.m_cPort = CKoString(static_cast<unsigned>(resolved.GetPort()));
            direct.m_bForcePort = true;
            call->m_RemoteTarget.Clear();
            call->m_RemoteTarget.m_URL = direct;
        }
    }
    call->m_RemoteParty.Clear();
    call->m_RemoteParty.m_URL = url;
    call->m_LocalParty = GetLocalContact(accountIndex);
    call->m_LocalParty.m_cTag = CKoString(KoRandom(4294967295u, 0));
    if (replaces != nullptr && *replaces != '\0') record->m_cOutgoingReplaces = replaces;
    record->m_nAccount = accountIndex;
    record->m_TransferProgress.RemoveAll();
    m_pUI->NotifyCallRequested(line, account, url.ToString().GetString(),
                               record->m_cCallID.GetString());
    SetLineState(record, LINE_STATE_DIALING);
    return S_OK;
}

// ---- selection and hang-up

HRESULT CDovSIPProtocol::RequestLineSelect(DWORD line) {
    KoAssertOwnerThread(this);
    if (m_bClosing || m_pAudio == nullptr) return S_OK;
    if (line != kDovNoLine && (line == 0 || line > m_dwAllLines)) return S_OK;
    if (line == m_dwSelectedLine) return S_OK;
    if (TLineInfo* selected = FindLine(m_dwSelectedLine)) {
        uint32_t state = selected->m_dwState;
        if (DovIsLineStateFree(state) || state == LINE_STATE_BUSY || state == LINE_STATE_REORDER)
            RequestLineHangup(m_dwSelectedLine);
    }
    if (line != kDovNoLine && FindLine(line) == nullptr) {
        TLineInfo* record = NewLine(line, CKoString(), -1);
        if (record == nullptr) return S_OK;
        SetLineState(record, LINE_STATE_DIAL_TONE);
    }
    m_dwSelectedLine = line;
    m_pAudio->Focus(line);
    EvaluateLines();
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestLineHangup(DWORD line) {
    KoAssertOwnerThread(this);
    if (m_pAudio == nullptr) return S_OK;
    TLineInfo* record = FindLine(line);
    if (record == nullptr) {
        if (m_pUI != nullptr) m_pUI->NotifyLineHungUp(line);
        return S_OK;
    }
    switch (record->m_dwState) {
    case LINE_STATE_IDLE:
    case LINE_STATE_DIAL_TONE:
    case LINE_STATE_DIGITS_ENTERED:
    case LINE_STATE_DIALING:
    case LINE_STATE_DIALING_MEDIA_READY:
    case LINE_STATE_BUSY:
    case LINE_STATE_REORDER: {
        // A call that never sent anything is finished here, so the call tick deletes it.
        CDovSIPCall* call = FindCallByCallID(record->m_cCallID);
        if (call != nullptr && call->m_Requests.IsEmpty()) call->m_bFinished = true;
        ReleaseLine(record);
        break;
    }
    case LINE_STATE_IGNORED:
    case LINE_STATE_HANGING_UP:
    case LINE_STATE_RELEASED:
        break;
    default: {
        SetLineState(record, LINE_STATE_HANGING_UP);
        CDovSIPCommand command;
        command.m_dwKind = SIP_COMMAND_END;
        PostCommandToLine(record, command);
        break;
    }
    }
    return S_OK;
}

// ---- transfers

HRESULT CDovSIPProtocol::RequestTransfer(DWORD line, const char* target) {
    KoAssertOwnerThread(this);
    TLineInfo* record = FindLine(line);
    if (record == nullptr) return S_OK;
    if (!record->m_bReleased && m_pUI != nullptr)
        m_pUI->NotifyLineMessage(line, 9, UIText(kUITransferingNow).GetString());
    CDovSIPCommand command;
    command.m_dwKind = SIP_COMMAND_REFER;
    if (target != nullptr) command.m_URL[CDovSIPCommand::eURLReferTo].ParseSIPURL(target);
    record->m_bReferPending = true;
    PostCommandToLine(record, command);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestMonitoredTransfer(DWORD line, DWORD referLine) {
    KoAssertOwnerThread(this);
    TLineInfo* handed = FindLine(line);
    TLineInfo* referring = FindLine(referLine);
    if (handed == nullptr || referring == nullptr || handed->m_bReleased || referring->m_bReleased)
        return S_OK;
    CDovSIPCall* handedCall = FindCallByCallID(handed->m_cCallID);
    CDovSIPCall* referringCall = FindCallByCallID(referring->m_cCallID);
    if (handedCall == nullptr || referringCall == nullptr) return S_OK;
    referring->m_cReplacedTransferCallID = handed->m_cCallID;
    if (m_pUI != nullptr)
        m_pUI->NotifyLineMessage(referLine, 9, UIText(kUITransferingNow).GetString());
    // RFC 3891 section 3: the tags name the dialog as the transfer target sees it: its local
    // tag is the tag of our peer, its remote tag ours.
    CKoString replaces = handed->m_cCallID;
    if (!handedCall->m_RemoteParty.m_cTag.IsEmpty())
        replaces += ";to-tag=" + handedCall->m_RemoteParty.m_cTag;
    if (!handedCall->m_LocalParty.m_cTag.IsEmpty())
        replaces += ";from-tag=" + handedCall->m_LocalParty.m_cTag;
    CDovSIPCommand command;
    command.m_dwKind = SIP_COMMAND_REFER;
    command.m_URL[CDovSIPCommand::eURLReferTo] = handedCall->m_RemoteParty.m_URL;
    command.m_URL[CDovSIPCommand::eURLReferTo].ClearHeaders();
    if (command.m_URL[CDovSIPCommand::eURLReferTo].IsEmpty()) return S_OK;
    command.m_cReplaces = replaces;
    referring->m_bReferPending = true;
    referringCall->PostCommand(command);
    return S_OK;
}

// ---- digits and tones

HRESULT CDovSIPProtocol::RequestDigitDialed(DWORD line, BYTE digits) {
    KoAssertOwnerThread(this);
    TLineInfo* record = FindLine(line);
    if (record == nullptr || record->m_bReleased || !DovIsLineStateFree(record->m_dwState))
        return S_OK;
    SetLineState(record, digits != 0 ? LINE_STATE_DIGITS_ENTERED : LINE_STATE_DIAL_TONE);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestDTMF(DWORD line, DWORD tone, BYTE playLocally, BYTE doNotSend) {
    KoAssertOwnerThread(this);
    TLineInfo* record = FindLine(line);
    if (m_pAudio == nullptr || record == nullptr || record->m_bReleased) return S_OK;
    if (playLocally != 0) m_pAudio->PlayTone(line, tone, record->m_bTelephoneEvents ? 1 : 0);
    if (record->m_dwState == LINE_STATE_CONNECTED && doNotSend == 0) {
        // Without RFC 2833 events the tone goes in-band, mixed into the microphone.
        if (!record->m_bTelephoneEvents) m_pAudio->RecordTone(line, tone);
        if (m_pRTP != nullptr) m_pRTP->RequestDTMF(line, tone);
    }
    return S_OK;
}

// ---- incoming calls not taken

HRESULT CDovSIPProtocol::RequestIgnore(DWORD line) {
    KoAssertOwnerThread(this);
    TLineInfo* record = FindLine(line);
    if (record == nullptr || record->m_dwState < LINE_STATE_INCOMING ||
        record->m_dwState > LINE_STATE_INCOMING_ALERTING)
        return S_OK;
    if (!record->m_bReleased && m_pUI != nullptr)
        m_pUI->NotifyLineMessage(line, 3, UIText(kUIForwardingIncomingCall).GetString());
    SetLineState(record, LINE_STATE_IGNORED);
    CDovSIPCommand command;
    command.m_dwKind = SIP_COMMAND_BUSY;
    PostCommandToLine(record, command);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestSendToVoiceMail(DWORD line) {
    KoAssertOwnerThread(this);
    TLineInfo* record = FindLine(line);
    if (record == nullptr || record->m_dwState < LINE_STATE_INCOMING ||
        record->m_dwState > LINE_STATE_INCOMING_ALERTING)
        return S_OK;
    if (!record->m_bReleased && m_pUI != nullptr)
        m_pUI->NotifyLineMessage(line, 1, UIText(kUIForwardingIncomingCall).GetString());
    SetLineState(record, LINE_STATE_SENDING_TO_VOICE_MAIL);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestSecureLine(DWORD line, BYTE) {
    KoAssertOwnerThread(this);
    if (m_pUI != nullptr) m_pUI->NotifySecureMode(line, 0, "", "");
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestAllowCodec(DWORD magicNumber, BYTE allow) {
    KoAssertOwnerThread(this);
    CDovSettingsStore* store = DovGetSettingsStore();
    if (m_pAllowedCodecs == nullptr || store == nullptr) return S_OK;
    int32_t index = store->FindCodecByInternalMagicNumber(static_cast<int32_t>(magicNumber));
    if (index < 0 || index >= m_nCodecCount) return S_OK;
    // G.723 (internal number 4) is never used.
    m_pAllowedCodecs[index] = magicNumber == 4 ? 0 : (allow != 0 ? 1 : 0);
    return S_OK;
}

// ---- forwarders

HRESULT CDovSIPProtocol::RequestMute(BYTE mute) {
    KoAssertOwnerThread(this);
    if (m_pAudio != nullptr) m_pAudio->RequestMute(mute);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestTalkPushed(BYTE pushed) {
    KoAssertOwnerThread(this);
    if (m_pAudio != nullptr) m_pAudio->RequestTalkPushed(pushed);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestSpeakerVolumeLevel(DWORD level) {
    KoAssertOwnerThread(this);
    if (m_pAudio != nullptr) m_pAudio->RequestSpeakerVolumeLevel(level);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestMicrophoneVolumeLevel(DWORD level) {
    KoAssertOwnerThread(this);
    if (m_pAudio != nullptr) m_pAudio->RequestMicrophoneVolumeLevel(level);
    return S_OK;
}

HRESULT CDovSIPProtocol::RequestSilenceDetectionLevel(DWORD level) {
    KoAssertOwnerThread(this);
    if (m_pAudio != nullptr) m_pAudio->RequestSilenceDetectionLevel(level);
    return S_OK;
}

HRESULT CDovSIPProtocol::NotifyAudioState(DWORD state) {
    KoAssertOwnerThread(this);
    if (m_pUI != nullptr) m_pUI->NotifyAudioState(state);
    return S_OK;
}
