// CDovSIPUI's line records: creating, finding and dropping them, the selected line and the
// line elements, the line notifications of the SIP component, the incoming-call rotation and
// the transfers that wait for their lines to be on hold.
// DovSIPUI.h first: Qt's "slots" macro must not meet the interface tables.
#include "DovSIPUI.h"

#include "DovProxyInfo.h"
#include "DovSettings.h"
#include "DovSettingsStore.h"
#include "DovSkin.h"

#include <algorithm>

namespace {

// SelectLine and SetLineFlashing both pass this period, so a line button blinks at one rate
// whichever of them set it.
constexpr uint64_t kLineBlinkMs = 500;

// Element of a line, or 0 for lines without one.
DWORD LineElement(DWORD line) {
    return line >= 1 && line <= kDovLineElements ? line + kDovLineElementOffset : 0;
}

// Without a settings store the count is 0, so records get no codec marks and RebuildCodecElements
// leaves its list empty.
int32_t CodecCount() {
    CDovSettingsStore* store = DovGetSettingsStore();
    return store != nullptr ? store->GetCodecCount() : 0;
}

CKoString LinePrefix(DWORD line) {
    CKoString prefix;
    prefix.Format("line %u: ", static_cast<unsigned>(line));
    return prefix;
}

} // namespace

// The state is the index into the table: state 16 gives message 11, state 18 gives 13, and states
// 20 and 22 share 15. The bound check turns a state past the last entry (24) into -1, which
// NotifyLineState takes as "keep the old text".
int DovLineStateMessage(DWORD state) {
    static const int messages[] = {-1, 0, 0,  1,  1,  1,  2,  2,  3,  4,  5,  6, 7,
                                   8,  9, 10, 11, 12, 13, 14, 15, 16, 15, 17, -1};
    return state < sizeof(messages) / sizeof(messages[0]) ? messages[state] : -1;
}

bool DovLineStateFlashes(DWORD state) {
    return DovIsIncomingLineState(state) || state == 17 || state == 18;
}

// With a period of 3000 and two calls a round lasts 6000: at 10000 the remainder is 4000, and 4000
// / 3000 selects slot 1. The product is computed in 64 bits because period is. A zero in either
// factor would make it a division by zero, hence the early 0.
DWORD DovIncomingDisplaySlot(uint64_t now, uint64_t period, DWORD n) {
    if (period == 0 || n == 0) return 0;
    return static_cast<DWORD>((now % (period * n)) / period);
}

// Starts from the defaults of STDovCallButtonsLook (dial usable, hangup not) and changes only what
// differs. Image 0 goes with an enabled button and image 1 with a disabled one, so the two fields
// of a button must change together.
STDovCallButtonsLook DovCallButtonsLookFor(bool conferenceActive, bool lineSelected, bool hasRecord,
                                           bool menuOffersEntry, bool transferMode,
                                           bool incomingShown) {
    STDovCallButtonsLook look;
    // A call ringing on the display while no line is taken can be refused with End.
    if (!lineSelected && incomingShown) {
        // This comes before the branches below because none of them turns hangup off again: a
        // ringing call stays refusable during a conference with no line selected.
        look.hangupImage = 0;
        look.hangupEnabled = true;
    }
    if (conferenceActive) {
        look.dialImage = 1;
        look.dialEnabled = false;
        // A member the user picked out of the conference can still be ended on its own: a
        // conference must never leave a call that only the far end can hang up.
        if (lineSelected && hasRecord) {
            look.hangupImage = 0;
            look.hangupEnabled = true;
        }
    } else if (!lineSelected) {
        // dial usable, hangup not: the defaults
    } else if (!hasRecord) {
        // A selected line without a call has nothing to dial unless the menu offers an entry, and
        // nothing to hang up, so hangup keeps its disabled default.
        look.dialEnabled = menuOffersEntry;
        look.dialImage = menuOffersEntry ? 0 : 1;
    } else if (transferMode) {
        look.dialImage = 1;
        look.dialEnabled = false;
    } else {
        look.hangupImage = 0;
        look.hangupEnabled = true;
    }
    return look;
}

// A negative count is taken as 0, since converting it to size_t would ask for a huge vector. The
// size stays as it is when the codec table changes later, so readers must check their index
// against it.
TDovLineInfo::TDovLineInfo(DWORD line, int32_t codecCount)
    : m_dwLine(line), m_pCodecInUse(codecCount > 0 ? static_cast<size_t>(codecCount) : 0, 0) {}

// ---- records and the selection

CDovSIPUI::TLineInfo* CDovSIPUI::GetLineInfo(DWORD line, bool onlyExisting, bool select) {
    // Finds the record of a line or, unless onlyExisting is set, creates it. The map owns the
    // result, so callers must not delete it. kDovUINoLine gets no record even when creation is
    // allowed; lookups with that value therefore find nothing, which DisplayedLineInfo and
    // UpdateCallButtons count on.
    if (line == kDovUINoLine) return nullptr;
    TLineInfo* record = nullptr;
    if (m_lineInfos.Lookup(line, record)) {
        if (select) SelectLine(line);
        return record;
    }
    if (onlyExisting) return nullptr;
    // A new call event (a ring, a dial tone, a call placed): the call that ended before it
    // leaves the display, with its texts, its number and its time.
    delete m_pKeptLineInfo;
    // Cleared at once because SelectLine, called further down, reads this pointer and may delete
    // what it points to.
    m_pKeptLineInfo = nullptr;
    record = new TLineInfo(line, CodecCount());
    // The record goes into the map before the selection, as SelectLine looks it up there to set
    // the indicators and buttons.
    m_lineInfos.InsertAt(line, record);
    if (select) SelectLine(line);
    // The user chose to exit: whatever starts now on a line ends at once.
    if (m_bExiting && m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestLineHangup(line);
    return record;
}

void CDovSIPUI::FreeLineInfos() {
    // The map holds plain pointers, so each record is deleted here before the entries go. GetNext
    // moves node on, which is why the loop header has no step.
    for (auto* node = m_lineInfos.GetHeadPosition(); node != nullptr;)
        delete m_lineInfos.GetNext(node);
    m_lineInfos.RemoveAll();
    delete m_pKeptLineInfo;
    m_pKeptLineInfo = nullptr;
}

void CDovSIPUI::ClearMeters() {
    for (int i = 0; i < 2; ++i)
        if (CDovMeterBar* meter = m_view.m_skin.Meter(i)) meter->SetLevel(0);
}

// Entry n belongs to codec index n, the same index as in m_pCodecInUse. A codec without an
// indicator must keep its 0 entry, or the ones after it would shift; SelectLine skips the zeros.
void CDovSIPUI::RebuildCodecElements() {
    m_codecElements.clear();
    CDovSettingsStore* store = DovGetSettingsStore();
    for (int32_t n = 0; n < CodecCount(); ++n)
        m_codecElements.push_back(
            store != nullptr ? DovCodecIndicatorElement(store->GetCodecInternalMagicNumber(n)) : 0);
}

// Makes a line the selected one, or none with kDovUINoLine, and brings all line, codec and
// security indicators up to date. The notifications also call it with the line already selected,
// simply to refresh the display after a record has changed.
void CDovSIPUI::SelectLine(DWORD line) {
    if (m_bShuttingDown) return;
    const bool conference = IsConferenceActive();
    if (line != kDovUINoLine) {
        // The ended call stays on display only while the user remains on its line; turning to
        // another line frees it.
        if (m_pKeptLineInfo != nullptr && m_pKeptLineInfo->m_dwLine != line) {
            delete m_pKeptLineInfo;
            m_pKeptLineInfo = nullptr;
        }
        // Clearing the selection leaves m_dwActiveLine alone, so DisplayedLineInfo can go on
        // showing the call last worked on.
        m_dwActiveLine = line;
        OnOffHook(false);
    } else {
        OnOnHook(false);
    }
    // Only a real change is passed to the SIP component and resets the meters. A refresh with the
    // same line must do neither, or each state notification would send a new selection request.
    if (line != m_dwSelectedLine) {
        if (m_pSIPProtocol != nullptr) m_pSIPProtocol->RequestLineSelect(line);
        ClearMeters();
    }
    m_dwSelectedLine = line;
    // No selected line or one without a call gives null here, which turns the codec indicators
    // off.
    const TLineInfo* selected = GetLineInfo(line, true, false);
    for (size_t i = 0; i < m_codecElements.size(); ++i) {
        CDovButton* indicator = m_codecElements[i] != 0 ? ButtonOf(m_codecElements[i]) : nullptr;
        if (indicator == nullptr) continue;
        // The size check matters because the element list may have been rebuilt for a longer codec
        // table after this record was created.
        const bool inUse = selected != nullptr && i < selected->m_pCodecInUse.size() &&
                           selected->m_pCodecInUse[i] != 0;
        indicator->SetImageState(inUse ? 1 : 0);
    }
    const DWORD secure = conference ? GetConferenceSecureMode()
                                    : (selected != nullptr ? selected->m_dwSecureMode : 0);
    // The mode serves directly as the image number, 0 to 2. A higher value leaves the indicator as
    // it was.
    if (CDovButton* indicator = ButtonOf(eDovButtonSecure); indicator != nullptr && secure <= 2)
        indicator->SetImageState(secure);
    for (DWORD n = 1; n <= m_dwVisibleLines && n <= kDovLineElements; ++n) {
        CDovButton* button = ButtonOf(LineElement(n));
        if (button == nullptr) continue;
        const TLineInfo* record = GetLineInfo(n, true, false);
        const bool pressed =
            n == line || (record != nullptr && record->m_bInConference && conference);
        if (record != nullptr)
            button->SetBlink(!pressed, kLineBlinkMs);
        else
            button->SetBlink(false, 0);
        button->SetDown(pressed, false);
        // Asked after SetBlink, so the image matches the blinking just set.
        button->SetImageState(button->IsBlinking() ? 1 : 0);
    }
    UpdateCallButtons();
    RequestRepaint(m_pWindow.get(), false);
}

// Free means without a record. FindIdleLine is less strict.
DWORD CDovSIPUI::FindFreeLine() const {
    for (DWORD n = 1; n <= m_dwVisibleLines; ++n)
        if (!m_lineInfos.Contains(n)) return n;
    return kDovUINoLine;
}

// Also accepts a line that has a record but only a dial tone or is in transfer mode, and prefers
// the selected line to the lowest number. A new record has m_bDialTone set, so its line counts as
// idle until the first state says otherwise.
DWORD CDovSIPUI::FindIdleLine() const {
    auto idle = [this](DWORD n) {
        TLineInfo* record = nullptr;
        if (!m_lineInfos.Lookup(n, record)) return true;
        return record->m_bTransferMode || record->m_bDialTone;
    };
    if (m_dwSelectedLine != kDovUINoLine && idle(m_dwSelectedLine)) return m_dwSelectedLine;
    for (DWORD n = 1; n <= m_dwVisibleLines; ++n)
        if (idle(n)) return n;
    return kDovUINoLine;
}

// With conferencing on, having no line selected means the user is in the conference. Selecting a
// line outside it makes this false, although the conference itself goes on.
bool CDovSIPUI::IsConferenceActive() const {
    if (!m_bConferenceEnabled) return false;
    if (m_dwSelectedLine == kDovUINoLine) return true;
    TLineInfo* record = nullptr;
    return m_lineInfos.Lookup(m_dwSelectedLine, record) && record->m_bInConference;
}

// Two members with mode 2 give 2, while modes 2 and 1 give 1. A conference that has no members yet
// gives 0.
DWORD CDovSIPUI::GetConferenceSecureMode() const {
    bool anySecure = false;
    for (const auto& entry : m_lineInfos) {
        const TLineInfo* record = entry.value;
        if (!record->m_bInConference) continue;
        // One member without full protection decides what the conference shows.
        if (record->m_dwSecureMode == 0) return 0;
        if (record->m_dwSecureMode == 1) return 1;
        if (record->m_dwSecureMode == 2) anySecure = true;
    }
    return anySecure ? 2 : 0;
}

void CDovSIPUI::SetLineFlashing(DWORD line, bool on) {
    if (LineElement(line) == 0) return;
    if (CDovButton* button = ButtonOf(LineElement(line))) button->SetBlink(on, kLineBlinkMs);
}

// ---- what the display shows

void CDovSIPUI::RotateIncomingDisplay(uint64_t now, bool repaint) {
    DWORD count = 0;
    for (const auto& entry : m_lineInfos)
        if (DovIsIncomingLineState(entry.value->m_eState)) ++count;
    DWORD displayed = kDovUINoLine;
    if (count > 0) {
        DWORD slot = DovIncomingDisplaySlot(now, m_qwFlashIncomingPeriod, count);
        for (const auto& entry : m_lineInfos) {
            if (!DovIsIncomingLineState(entry.value->m_eState)) continue;
            if (slot-- == 0) {
                displayed = entry.key;
                break;
            }
        }
    }
    // The buttons and tooltips below are touched only when another call, or none, takes the
    // display.
    if (displayed == m_dwDisplayedIncomingLine) return;
    // Stored before UpdateCallButtons, which reads it to decide whether End can refuse a call.
    m_dwDisplayedIncomingLine = displayed;
    UpdateCallButtons(); // End refuses the call shown ringing
    const TLineInfo* record = GetLineInfo(displayed, true, false);
    const bool ignoreAllowed = record != nullptr && m_bAllowIgnore;
    bool voiceMailAllowed = false;
    if (record != nullptr && m_bAllowSendToVoiceMail) {
        CDovProxyInfo account;
        // A record without an account holds 0xFFFFFFFF, which becomes -1 and fails the range
        // check, so no account is loaded for it.
        const int index = static_cast<int>(record->m_dwProxyID);
        voiceMailAllowed = index >= 0 && index <= 9 && DovLoadDialAccount(index, account) &&
                           account.HasVoiceMail();
    }
    const struct {
        DWORD id;
        bool visible;
    } offers[] = {{eDovButtonIgnore, ignoreAllowed}, {eDovButtonSendToVoiceMail, voiceMailAllowed}};
    for (const auto& offer : offers) {
        CDovButton* button = ButtonOf(offer.id);
        if (button == nullptr) continue;
        // A button still held for the previous call is released, so that it does not appear
        // pressed for the next one.
        if (button->IsDown()) button->SetDown(false, false);
        button->SetVisible(offer.visible); // repaints when it changes
        UpdateElementToolTip(offer.id, nullptr);
    }
    // NotifyLineState passes false because it requests a repaint itself right afterwards.
    if (repaint) RequestRepaint(m_pWindow.get(), false);
}

void CDovSIPUI::UpdateCallButtons() {
    if (m_bShuttingDown) return;
    const TLineInfo* selected = GetLineInfo(m_dwSelectedLine, true, false);
    const STDovCallButtonsLook look = DovCallButtonsLookFor(
        IsConferenceActive(), m_dwSelectedLine != kDovUINoLine, selected != nullptr,
        MenuOffersDialEntry(), selected != nullptr && selected->m_bTransferMode,
        m_dwDisplayedIncomingLine != kDovUINoLine);
    if (CDovButton* dial = ButtonOf(eDovButtonDial)) {
        dial->SetImageState(look.dialImage);
        dial->SetEnabled(look.dialEnabled);
    }
    if (CDovButton* hangup = ButtonOf(eDovButtonHangup)) {
        hangup->SetImageState(look.hangupImage);
        hangup->SetEnabled(look.hangupEnabled);
    }
}

bool CDovSIPUI::MenuOffersDialEntry() const {
    return m_pMenus && m_pMenus->CanCallSelectedEntry();
}

const CDovSIPUI::TLineInfo* CDovSIPUI::DisplayedLineInfo() const {
    // Tries the selected line's record, then with no selection the active line's, then the kept
    // one. The kept record counts only if it belongs to the active line, so a call ended on
    // another line does not show up here.
    TLineInfo* record = nullptr;
    if (m_lineInfos.Lookup(m_dwSelectedLine, record)) return record;
    // With no line selected the line last worked on shows its own state (a call put on
    // hold, its hold text and its time), never an earlier call of the same line.
    if (m_dwSelectedLine == kDovUINoLine && m_lineInfos.Lookup(m_dwActiveLine, record))
        return record;
    // A call just ended stays on the display, with its texts and its time.
    if (m_pKeptLineInfo != nullptr && m_pKeptLineInfo->m_dwLine == m_dwActiveLine)
        return m_pKeptLineInfo;
    return nullptr;
}

void CDovSIPUI::RefreshCallTimer() {
    TLineInfo* record = nullptr;
    if (!m_lineInfos.Lookup(m_dwActiveLine, record) && m_pKeptLineInfo != nullptr &&
        m_pKeptLineInfo->m_dwLine == m_dwActiveLine)
        record = m_pKeptLineInfo;
    // Repaints only while the time is running: started and not ended. A kept call that had started
    // got its end time in NotifyLineHungUp, so its frozen time causes no repaints.
    if (record != nullptr && record->m_qwStartTime != 0 && record->m_qwEndTime == 0)
        RequestRepaint(m_pWindow.get(), false);
}

// ---- transfers that wait for the hold

bool CDovSIPUI::ProcessPendingTransfers(DWORD firstBlind, DWORD firstAttended) {
    // Finds the lowest visible line from a given one on that carries the blind or the attended
    // mark, or returns kDovUINoLine.
    auto firstMarked = [this](DWORD from, bool blind) {
        for (DWORD n = from; n <= m_dwVisibleLines; ++n) {
            const TLineInfo* record = GetLineInfo(n, true, false);
            if (record != nullptr &&
                (blind ? record->m_bBlindTransferPending : record->m_bAttendedTransferPending))
                return n;
        }
        return kDovUINoLine;
    };
    // Becomes true when at least one marked transfer was still possible, whether it was requested
    // now or is still waiting for the hold.
    bool result = false;
    DWORD a = firstBlind, b = firstAttended;
    for (;;) {
        const DWORD blind = firstMarked(a, true);
        const DWORD attended = firstMarked(b, false);
        if (blind == kDovUINoLine && attended == kDovUINoLine) return result;
        if (m_dwSelectedLine != kDovUINoLine) SelectLine(kDovUINoLine);
        if (blind != kDovUINoLine) {
            TLineInfo* record = GetLineInfo(blind, true, false);
            // Set directly instead of through SelectLine: no line is to be selected, yet the
            // display should show the call being transferred.
            m_dwActiveLine = blind;
            a = blind + 1;
            // Without a target or an established call the transfer can no longer happen, so the
            // mark is dropped. In states 15 to 17 it stays, and the next NotifyLineState tries
            // again.
            if (record->m_cTransferURL.IsEmpty() || !DovIsEstablishedLineState(record->m_eState)) {
                record->m_bBlindTransferPending = false;
            } else {
                // RFC 3515: the REFER goes out from a call that is on hold.
                if (record->m_eState == 18) {
                    if (m_pSIPProtocol != nullptr)
                        m_pSIPProtocol->RequestTransfer(blind, record->m_cTransferURL.GetString());
                    record->m_bBlindTransferPending = false;
                    // Emptied only after the request, which was given this string's text.
                    record->m_cTransferURL.Empty();
                }
                result = true;
            }
        } else {
            TLineInfo* record = GetLineInfo(attended, true, false);
            m_dwActiveLine = attended;
            b = attended + 1;
            const TLineInfo* other = GetLineInfo(record->m_dwTransferWithLine, true, false);
            // Both calls must still exist; if either has ended or its record is gone, the transfer
            // is given up.
            if (!DovIsEstablishedLineState(record->m_eState) || other == nullptr ||
                !DovIsEstablishedLineState(other->m_eState)) {
                record->m_bAttendedTransferPending = false;
            } else {
                // The two holds may complete in either order. The notification that brings the
                // second line to state 18 is the one that sends the request.
                if (record->m_eState == 18 && other->m_eState == 18) {
                    if (m_pSIPProtocol != nullptr)
                        m_pSIPProtocol->RequestMonitoredTransfer(other->m_dwLine, attended);
                    record->m_bAttendedTransferPending = false;
                }
                result = true;
            }
        }
        // Both searches are past the last line, so another pass could find nothing.
        if (a > m_dwVisibleLines && b > m_dwVisibleLines) return result;
    }
}

// ---- the SIP component's line notifications

HRESULT CDovSIPUI::NotifyLineState(DWORD dwLine, DWORD dwAccount, DWORD dwState, BYTE bRaise) {
    // The new state is written to the record first, and the selection, transfers, buttons and
    // incoming area are then derived from it. A line heard of for the first time gets its record
    // here.
    if (m_bShuttingDown) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, false, false);
    if (record == nullptr) return S_OK;
    const uint64_t now = GetNow();
    if (dwState == 16 && m_pMenus) m_pMenus->MarkRecentCallConnected(record->m_cCallerSIPURL);
    // 0xFFFFFFFF stands for "no account given" here and must not overwrite an account already
    // known.
    if (dwAccount != kDovUINoLine) record->m_dwProxyID = dwAccount;
    if (bRaise != 0) m_bBringToFront = true;
    record->m_eState = dwState;
    if (DovIsIncomingLineState(dwState)) record->m_bOutgoing = false;
    if (dwState >= 6 && dwState <= 13) record->m_bOutgoing = true; // dialling to remote ringing
    if (DovIsEstablishedLineState(dwState)) {
        // Set once, so hold and resume do not restart the call time. State 16 at 1000 and state 18
        // at 5000 leave the start at 1000; state 19 at 9000 sets the end, and later ending states
        // do not move it.
        if (record->m_qwStartTime == 0) record->m_qwStartTime = now;
    } else if (dwState == 0 || dwState >= 19) {
        ClearMeters();
        if (record->m_qwEndTime == 0 && record->m_qwStartTime != 0) record->m_qwEndTime = now;
    }
    record->m_bDialTone = dwState == 1 || dwState == 2;
    record->m_bConnected = dwState == 16;
    SetLineFlashing(dwLine, DovLineStateFlashes(dwState));
    // Transfer mode has meaning only inside an established call, so leaving states 15 to 18 also
    // discards the target typed so far.
    if (!DovIsEstablishedLineState(dwState)) {
        record->m_bTransferMode = false;
        record->m_cTransferTarget.Empty();
    }
    const int message = DovLineStateMessage(dwState);
    if (message >= 0) {
        // Several states share a text (dialling before and after the media is ready): the
        // terminal hears of a line when what the line shows changes, not per state.
        const CKoString text = DovGetUIMessage(static_cast<DWORD>(message));
        if (!text.IsEmpty() && text != record->m_cStateText) {
            record->m_cStateText = text;
            EchoToTerminal(LinePrefix(dwLine) + text);
        }
    }
    SelectLine(m_dwSelectedLine);
    // Needs the state stored above, since a line that has just reached 18 may release a waiting
    // transfer. Starting at 1 for both kinds checks all visible lines.
    ProcessPendingTransfers(1, 1);
    UpdateCallButtons();
    RotateIncomingDisplay(now, false);
    RequestRepaint(nullptr, false);
    UpdateHandsetRing();
    return S_OK;
}

HRESULT CDovSIPUI::NotifyLineMessage(DWORD dwLine, DWORD, const char* pszText) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, false, false);
    if (record == nullptr) return S_OK;
    // Replaces the text of the line state until a state with a different text arrives. A null text
    // clears it.
    record->m_cStateText = pszText != nullptr ? pszText : "";
    if (!record->m_cStateText.IsEmpty()) EchoToTerminal(LinePrefix(dwLine) + record->m_cStateText);
    RequestRepaint(m_pWindow.get(), false);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyLineCallerID(DWORD dwLine, const char* pszName, const char* pszText,
                                      const char* pszURL) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, false, false);
    if (record == nullptr) return S_OK;
    // The party as the terminal names it: the name, or the URL when there is no name. It returns a
    // copy, so the value taken before the update below survives it.
    auto shownParty = [record] {
        return record->m_cCallerName.IsEmpty() ? record->m_cCallerSIPURL : record->m_cCallerName;
    };
    const CKoString before = shownParty();
    record->m_cCallerName = pszName != nullptr ? pszName : "";
    record->m_cCallerSIPURL = pszURL != nullptr ? pszURL : "";
    if (LineElement(dwLine) != 0 && !record->m_cCallerName.IsEmpty())
        UpdateElementToolTip(LineElement(dwLine),
                             (CKoString(" - ") + record->m_cCallerName).GetString());
    // The SIP component repeats the caller id with each response of a call: the terminal is
    // told the party once, and again only when it changes.
    const CKoString who = shownParty();
    // A first id with only a URL is echoed, the same id repeated is not, and a name arriving later
    // is echoed again because it changes the party shown.
    if (!who.IsEmpty() && who != before)
        EchoToTerminal(
            LinePrefix(dwLine) +
            DovGetSetting(record->m_bOutgoing ? "ui_messages:CallTo" : "ui_messages:CallFrom", "") +
            who);
    // Only calls through a known account are listed; the caller URL names the call there.
    CDovProxyInfo account;
    if (m_pMenus && record->m_dwProxyID < 10 &&
        DovLoadDialAccount(static_cast<int>(record->m_dwProxyID), account))
        m_pMenus->RecordReceivedCall(record->m_dwProxyID, record->m_cCallerName,
                                     pszText != nullptr ? pszText : "", record->m_cCallerSIPURL);
    RequestRepaint(nullptr, false);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyUsingCodec(DWORD dwLine, DWORD dwMagicNumber) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, false, false);
    if (record == nullptr) return S_OK;
    CDovSettingsStore* store = DovGetSettingsStore();
    // An unknown codec or a missing store gives -1, which matches no index, so the loop below then
    // clears all marks.
    const int32_t index =
        store != nullptr
            ? store->FindCodecByInternalMagicNumber(static_cast<int32_t>(dwMagicNumber))
            : -1;
    for (size_t i = 0; i < record->m_pCodecInUse.size(); ++i)
        record->m_pCodecInUse[i] = static_cast<int32_t>(i) == index ? 1 : 0;
    SelectLine(m_dwSelectedLine);
    RequestRepaint(m_pWindow.get(), false);
    return S_OK;
}

// Closes the record, moves it from the map to the kept place so that the display can still show
// the call, and then refreshes everything that depended on the line being in use.
HRESULT CDovSIPUI::NotifyLineHungUp(DWORD dwLine) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, false, false);
    if (record == nullptr) return S_OK;
    if (m_pMenus) m_pMenus->UpdateRecentCallDuration(record->m_cCallerSIPURL);
    const uint64_t now = GetNow();
    if (record->m_qwEndTime == 0 && record->m_qwStartTime != 0) record->m_qwEndTime = now;
    std::fill(record->m_pCodecInUse.begin(), record->m_pCodecInUse.end(), 0);
    record->m_eState = 0;
    record->m_bTransferMode = false;
    record->m_cTransferTarget.Empty();
    record->m_bInConference = false;
    // Ownership passes from the map to m_pKeptLineInfo. The entry must go, or FreeLineInfos would
    // delete the same record twice, and FindFreeLine would still take the line as used.
    m_lineInfos.Remove(dwLine);
    delete m_pKeptLineInfo;
    m_pKeptLineInfo = record;
    EchoToTerminal(LinePrefix(dwLine) + DovGetSetting("ui_messages:HungUp", ""));
    SetLineFlashing(dwLine, false);
    // If the ended call was selected, no line is selected now; otherwise this is a refresh. When
    // another line is selected, SelectLine frees the kept record, so record must not be used from
    // here on.
    SelectLine(dwLine == m_dwSelectedLine ? kDovUINoLine : m_dwSelectedLine);
    ClearMeters();
    UpdateCallButtons();
    RequestRepaint(m_pWindow.get(), false);
    // The call may have cost something: the balance is asked for again.
    if (m_pHTTPCalls != nullptr)
        m_pHTTPCalls->UpdateBalance(m_sLoginUsername.GetString(), m_sLoginPassword.GetString());
    UpdateHandsetRing();
    RotateIncomingDisplay(now, true);
    // Takes away the caller's name that NotifyLineCallerID put into the tooltip.
    if (LineElement(dwLine) != 0) UpdateElementToolTip(LineElement(dwLine), "");
    return S_OK;
}

HRESULT CDovSIPUI::NotifyRequestLineSelect(DWORD dwLine, BYTE) {
    if (!m_bShuttingDown) SelectLine(dwLine);
    return S_OK;
}

// ---- conferencing and secure calls

HRESULT CDovSIPUI::NotifyEnableConferencing(BYTE bEnabled) {
    if (m_bShuttingDown) return S_OK;
    m_bConferenceEnabled = bEnabled != 0;
    if (CDovButton* conference = ButtonOf(eDovButtonConference))
        conference->SetDown(m_bConferenceEnabled, false);
    // Membership starts afresh both when conferencing is switched on and when it is switched off.
    // Members are then reported one by one through NotifyEnableConferencingForLine.
    for (auto& entry : m_lineInfos)
        entry.value->m_bInConference = false;
    // Switching on clears the selection, which is what makes IsConferenceActive true. Switching
    // off keeps the selected line and only refreshes it.
    SelectLine(!m_bConferenceEnabled && !IsConferenceActive() ? m_dwSelectedLine : kDovUINoLine);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyEnableConferencingForLine(DWORD dwLine, BYTE bMember) {
    if (m_bShuttingDown || !m_bConferenceEnabled) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, true, false);
    if (record == nullptr) return S_OK;
    record->m_bInConference = bMember != 0;
    // A joining member clears the selection, so the user is in the conference. When the selected
    // line itself leaves, its mark is already off, IsConferenceActive is false and the line stays
    // selected.
    SelectLine(bMember == 0 && !IsConferenceActive() ? m_dwSelectedLine : kDovUINoLine);
    return S_OK;
}

HRESULT CDovSIPUI::NotifySecureMode(DWORD dwLine, DWORD dwMode, const char* pszText, const char*) {
    if (m_bShuttingDown) return S_OK;
    TLineInfo* record = GetLineInfo(dwLine, false, false);
    if (record == nullptr) return S_OK;
    record->m_dwSecureMode = dwMode;
    record->m_cSecureText = pszText != nullptr ? pszText : "";
    // Refreshes the security indicator, which shows the mode of the selected line or, in a
    // conference, the one derived from its members.
    SelectLine(m_dwSelectedLine);
    return S_OK;
}

HRESULT CDovSIPUI::NotifyCallRequested(DWORD dwLine, DWORD dwAccount, const char* pszName,
                                       const char* pszURL) {
    // The caller id that follows names the called party; until then the target stands for it.
    const CKoString target = pszName != nullptr ? pszName : "";
    if (m_pMenus)
        m_pMenus->RecordDialedCall(dwAccount, target, target, pszURL != nullptr ? pszURL : "");
    // Only an existing record is filled in; none is created for the request. Setting m_bOutgoing
    // here lets NotifyLineCallerID announce the party with the CallTo text.
    if (TLineInfo* record = GetLineInfo(dwLine, true, false)) {
        record->m_cCallerSIPURL = pszURL != nullptr ? pszURL : "";
        record->m_bOutgoing = true;
    }
    return S_OK;
}
