// The UI's display record of a call line and the rules that turn line states into what the
// line elements, the call buttons and the incoming-call area show.
#pragma once
#include "DovMainView.h"
#include "KoString.h"
#include "KoTypes.h"

#include <cstdint>
#include <vector>

// No line (the selected line, the displayed incoming line).
inline constexpr DWORD kDovUINoLine = 0xFFFFFFFF;
// Line n (1 to 6) is shown by the element n + 11.
inline constexpr DWORD kDovLineElementOffset = 11;
inline constexpr DWORD kDovLineElements = 6;

// What the UI keeps of one line while the SIP component uses it (and, kept aside, of the
// last line hung up). The display fields come from STDovLineDisplay. Owned by CDovSIPUI.
struct TDovLineInfo : STDovLineDisplay {
    // codecCount: the codec table's size at creation, one in-use mark per codec index.
    TDovLineInfo(DWORD line, int32_t codecCount);

    DWORD m_dwLine;                     // 1-based
    DWORD m_dwProxyID = 0xFFFFFFFF;     // account 0 to 9, none yet
    DWORD m_eState = 0;                 // the last ESIPLineState reported
    CKoString m_cCallerSIPURL;          // the remote party's URL
    bool m_bDialTone = true;            // state 1 or 2
    bool m_bConnected = false;          // state 16
    std::vector<uint8_t> m_pCodecInUse; // 1 at the codec index the line uses
    bool m_bInConference = false;
    bool m_bHangUpOnFlashTimeout = false; // a hook flash that times out hangs this line up
    bool m_bBlindTransferPending = false; // to m_cTransferURL, once the line is on hold
    CKoString m_cTransferURL;
    bool m_bAttendedTransferPending = false; // with m_dwTransferWithLine, once both are on hold
    DWORD m_dwTransferWithLine = 0;
};

// The UI message number of a line state ("ui_messages:DialTone" is 0 ...), or -1 for the
// states without a text (0, 24 and unknown ones).
int DovLineStateMessage(DWORD state);
// A ringing call that waits for an answer (states 3 to 5).
inline bool DovIsIncomingLineState(DWORD state) {
    return state >= 3 && state <= 5;
}
// The call exists and has not begun to end (states 15 to 18): transfers wait in it.
inline bool DovIsEstablishedLineState(DWORD state) {
    return state >= 15 && state <= 18;
}
// The line's element blinks in these states (incoming, placing on hold, on hold).
bool DovLineStateFlashes(DWORD state);

// Which of n incoming calls the incoming-call area shows at now, each for period [ms]
// in turn (0 to n - 1). n and period must not be 0.
DWORD DovIncomingDisplaySlot(uint64_t now, uint64_t period, DWORD n);

// The look of the dial (23) and hangup (24) elements.
struct STDovCallButtonsLook {
    DWORD dialImage = 0;
    bool dialEnabled = true;
    DWORD hangupImage = 1;
    bool hangupEnabled = false;
};
// What the selection allows: conference active, a line selected, that line has a record,
// the menu display offers an entry to dial, the record is in transfer mode, a ringing call
// is on the display.
STDovCallButtonsLook DovCallButtonsLookFor(bool conferenceActive, bool lineSelected, bool hasRecord,
                                           bool menuOffersEntry, bool transferMode,
                                           bool incomingShown);
