// The line display: line states as texts, the line elements and indicators, the selection,
// the incoming-call rotation, conferencing and the transfers that wait for the hold, driven
// through the UI component's notifications with a recording SIP protocol.
#include "UILineFixture.h"

#include <gtest/gtest.h>

namespace {

// The array index is the state. Several states share a message: 3 to 5 all give 1, and both 20 and
// 22 give 15. A state added in the middle shifts every later entry.
TEST(LineRules, EveryStateHasItsMessage) {
    // State: message number (-1 none).
    const int expected[] = {-1, 0, 0,  1,  1,  1,  2,  2,  3,  4,  5,  6,  7,
                            8,  9, 10, 11, 12, 13, 14, 15, 16, 15, 17, -1, -1};
    for (DWORD state = 0; state < std::size(expected); ++state)
        EXPECT_EQ(DovLineStateMessage(state), expected[state]) << state;
    // A value far outside the table must give -1 too, so the lookup has to check its range before
    // it reads.
    EXPECT_EQ(DovLineStateMessage(0xFFFFFFFF), -1);
}

// Flashing is not the same as established: 15 and 16 are established but steady, while 17 and 18
// flash like the incoming states 3 to 5. State 25 is included to cover the end of the range.
TEST(LineRules, FlashingIncomingAndEstablishedStates) {
    for (DWORD state = 0; state <= 25; ++state) {
        const bool incoming = state >= 3 && state <= 5;
        const bool established = state >= 15 && state <= 18;
        EXPECT_EQ(DovIsIncomingLineState(state), incoming) << state;
        EXPECT_EQ(DovIsEstablishedLineState(state), established) << state;
        EXPECT_EQ(DovLineStateFlashes(state), incoming || state == 17 || state == 18) << state;
    }
}

// In every row image 0 goes with an enabled button and image 1 with a disabled one. A conference
// disables dialling whatever else holds, and transfer mode disables both buttons even though the
// line has a record. A ringing call enables hangup with nothing selected, because there is then a
// call to refuse.
TEST(LineRules, CallButtonsFollowTheSelection) {
    struct {
        bool conference, selected, record, menuEntry, transfer, incoming;
        DWORD dialImage;
        bool dialEnabled;
        DWORD hangupImage;
        bool hangupEnabled;
    } const rows[] = {
        {true, false, false, false, false, false, 1, false, 1, false}, // conference, none selected
        {true, true, true, false, false, false, 1, false, 0, true},    // ... a member selected
        {true, false, false, false, false, true, 1, false, 0, true},   // ... a call rings
        {false, false, false, false, false, false, 0, true, 1, false}, // nothing selected
        {false, false, false, false, false, true, 0, true, 0, true},   // ... a call rings
        {false, true, false, false, false, false, 1, false, 1, false}, // selected, no record
        {false, true, false, true, false, false, 0, true, 1, false},   // ... the menu offers one
        {false, true, true, false, true, false, 1, false, 1, false},   // transfer mode
        {false, true, true, false, false, false, 0, true, 0, true},    // a line in use
        {false, true, true, false, false, true, 0, true, 0, true},     // ... while another rings
    };
    for (const auto& r : rows) {
        const STDovCallButtonsLook look = DovCallButtonsLookFor(
            r.conference, r.selected, r.record, r.menuEntry, r.transfer, r.incoming);
        EXPECT_EQ(look.dialImage, r.dialImage);
        EXPECT_EQ(look.dialEnabled, r.dialEnabled);
        EXPECT_EQ(look.hangupImage, r.hangupImage);
        EXPECT_EQ(look.hangupEnabled, r.hangupEnabled);
    }
}

// The slot is now / period modulo n: 2999 / 1500 is 1, so slot 1 of two, and 4500 / 1500 is 3, so
// slot 0 of three. The last row guards the width of the arithmetic: the quotient 18446744073709551
// is divisible by 3, but cutting it to 32 bits before the modulo would give slot 1.
TEST(LineRules, IncomingSlotsTakeTurns) {
    struct {
        uint64_t now, period;
        DWORD n, slot;
    } const rows[] = {{0, 1500, 2, 0},    {1499, 1500, 2, 0}, {1500, 1500, 2, 1},
                      {2999, 1500, 2, 1}, {3000, 1500, 2, 0}, {4500, 1500, 3, 0},
                      {7, 1500, 1, 0},    {~0ull, 1000, 3, 0}};
    for (const auto& r : rows)
        EXPECT_EQ(DovIncomingDisplaySlot(r.now, r.period, r.n), r.slot) << r.now;
}

using LineDisplay = UILineFixture;

TEST_F(LineDisplay, StatesBecomeTextsAndAnEmptyTextKeepsThePreviousOne) {
    // The emptied message belongs to state 21, which is why that step below still expects the text
    // of state 18. State 0 has no message at all and likewise leaves "Hanging up..." in place.
    DovSetSetting("ui_messages:Reorder", "", true);
    struct {
        DWORD state;
        const char* text;
    } const steps[] = {{1, "Dial tone"},      {6, "Dialing..."},    {11, "Ringing..."},
                       {16, "Connected"},     {18, "Call on hold"}, {21, "Call on hold"},
                       {23, "Hanging up..."}, {0, "Hanging up..."}};
    for (const auto& step : steps) {
        m_ui->NotifyLineState(2, 0, step.state, 0);
        EXPECT_EQ(StateText(2), step.text) << step.state;
        EXPECT_EQ(Record(2)->m_eState, step.state);
        // Each flag holds in exactly one state and must be cleared on leaving it. State 18 is
        // still a call, but no longer connected in this sense.
        EXPECT_EQ(Record(2)->m_bDialTone, step.state == 1);
        EXPECT_EQ(Record(2)->m_bConnected, step.state == 16);
    }
    // A message sent for the line replaces the text derived from its state.
    m_ui->NotifyLineMessage(2, 9, "Busy here");
    EXPECT_EQ(StateText(2), "Busy here");
}

TEST_F(LineDisplay, CallTimesAndTheAccountAreKept) {
    m_ui->NotifyLineState(1, 3, 6, 0);
    EXPECT_EQ(Record(1)->m_dwProxyID, 3u);
    // The fixture's clock is set by hand, so the times in the record can be compared exactly.
    g_lineTestNow = 200000;
    m_ui->NotifyLineState(1, 0xFFFFFFFF, 16, 0);
    EXPECT_EQ(Record(1)->m_dwProxyID, 3u); // -1 keeps the account
    EXPECT_EQ(Record(1)->m_qwStartTime, 200000u);
    g_lineTestNow = 260000;
    // The clock has moved by 60 seconds, so a start time taken again on hold would show up as
    // 260000.
    m_ui->NotifyLineState(1, 0xFFFFFFFF, 18, 0); // on hold: the call still runs
    EXPECT_EQ(Record(1)->m_qwStartTime, 200000u);
    EXPECT_EQ(Record(1)->m_qwEndTime, 0u);
    g_lineTestNow = 275000;
    // State 23 stamps the end of the call while the record still exists; the hang-up notification
    // is not needed for it.
    m_ui->NotifyLineState(1, 0xFFFFFFFF, 23, 0);
    EXPECT_EQ(Record(1)->m_qwEndTime, 275000u);
    EXPECT_FALSE(m_ui->IsBringToFrontPending());
    // The last argument asks for the window to come to the front. The earlier notifications passed
    // 0, so nothing was pending until now.
    m_ui->NotifyLineState(2, 0, 3, 1);
    EXPECT_TRUE(m_ui->IsBringToFrontPending());
}

// Selection decides between the two looks of a line in use: the selected line is down and steady,
// the others are up and blinking.
TEST_F(LineDisplay, LinesInUseBlinkAndTheSelectedOneIsDown) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->NotifyLineState(3, 0, 16, 0);
    m_ui->SelectLine(1);
    EXPECT_TRUE(LineButton(1)->IsDown());
    EXPECT_FALSE(LineButton(1)->IsBlinking());
    EXPECT_FALSE(LineButton(3)->IsDown());
    EXPECT_TRUE(LineButton(3)->IsBlinking());
    EXPECT_EQ(LineButton(3)->GetImageState(), 1u);
    EXPECT_FALSE(LineButton(2)->IsDown()); // no record: neither down nor blinking
    EXPECT_FALSE(LineButton(2)->IsBlinking());
    // Reading the recorded calls also empties the record, so each check sees only what happened
    // since the one before.
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineSelect(1)"});
    // Selecting the selected line again only refreshes.
    m_ui->SelectLine(1);
    EXPECT_TRUE(SipCalls().empty());
    EXPECT_EQ(m_ui->GetActiveLine(), 1u);
    // The dial and hangup elements: usable for a line in use.
    EXPECT_TRUE(Button(eDovButtonHangup)->IsEnabled());
    // Deselecting is also sent to the protocol, where kDovUINoLine appears as 4294967295.
    m_ui->SelectLine(kDovUINoLine);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineSelect(4294967295)"});
    EXPECT_FALSE(Button(eDovButtonHangup)->IsEnabled());
    EXPECT_EQ(m_ui->GetActiveLine(), 1u);
}

TEST_F(LineDisplay, FreeAndIdleLines) {
    EXPECT_EQ(m_ui->FindFreeLine(), 1u);
    EXPECT_EQ(m_ui->FindIdleLine(), 1u);
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->NotifyLineState(2, 0, 1, 0);
    EXPECT_EQ(m_ui->FindFreeLine(), 3u);
    EXPECT_EQ(m_ui->FindIdleLine(), 2u); // in dial tone
    for (DWORD line = 2; line <= 6; ++line)
        m_ui->NotifyLineState(line, 0, 16, 0);
    EXPECT_EQ(m_ui->FindFreeLine(), kDovUINoLine);
    EXPECT_EQ(m_ui->FindIdleLine(), kDovUINoLine);
    Record(4)->m_bTransferMode = true;
    EXPECT_EQ(m_ui->FindIdleLine(), 4u);
}

TEST_F(LineDisplay, HangingUpKeepsTheRecordForTheDisplayUntilAnotherLineIsSelected) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->SelectLine(1);
    m_ui->NotifyLineCallerID(1, "Carol", "", "sip:carol@far.example");
    EXPECT_EQ(std::string(Record(1)->m_cCallerName.GetString()), "Carol");
    // Moving the clock makes the end time differ from the start time, so the check below cannot
    // pass on an old value.
    g_lineTestNow += 5000;
    m_ui->NotifyLineHungUp(1);
    // The line has no live record from here on. Its data is reachable only through the kept
    // record, which still knows its line number and gets the end time.
    EXPECT_EQ(Record(1), nullptr);
    ASSERT_NE(m_ui->GetKeptLineInfo(), nullptr);
    EXPECT_EQ(m_ui->GetKeptLineInfo()->m_dwLine, 1u);
    EXPECT_EQ(m_ui->GetKeptLineInfo()->m_qwEndTime, g_lineTestNow);
    EXPECT_EQ(m_ui->GetSelectedLine(), kDovUINoLine);
    EXPECT_FALSE(LineButton(1)->IsBlinking());
    m_ui->SelectLine(2);
    EXPECT_EQ(m_ui->GetKeptLineInfo(), nullptr);
    // A hang-up of a line without record keeps an empty one (while no other line is
    // selected: selecting one drops a kept record of another line).
    m_ui->NotifyLineHungUp(5);
    EXPECT_EQ(m_ui->GetKeptLineInfo(), nullptr);
    m_ui->SelectLine(kDovUINoLine);
    m_ui->NotifyLineHungUp(5);
    ASSERT_NE(m_ui->GetKeptLineInfo(), nullptr);
    EXPECT_EQ(m_ui->GetKeptLineInfo()->m_dwLine, 5u);
}

TEST_F(LineDisplay, TwoRingingLinesTakeTurnsOnTheDisplay) {
    // The built-in period is 1500 ms.
    g_lineTestNow = 3000; // slot 0 of two
    m_ui->NotifyLineState(2, 0, 3, 0);
    m_ui->NotifyLineState(4, 0, 3, 0);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), 2u);
    EXPECT_TRUE(Button(eDovButtonIgnore)->IsVisible());
    m_ui->RotateIncomingDisplay(4499, false);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), 2u);
    m_ui->RotateIncomingDisplay(4500, false);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), 4u);
    m_ui->RotateIncomingDisplay(6000, false);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), 2u);
    g_lineTestNow = 7600;
    m_ui->NotifyLineHungUp(2);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), 4u);
    m_ui->RotateIncomingDisplay(9000, false);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), 4u);
    // Answering ends the ringing, so no incoming line is shown and the elements that act on one
    // disappear.
    m_ui->NotifyLineState(4, 0, 16, 0);
    EXPECT_EQ(m_ui->GetDisplayedIncomingLine(), kDovUINoLine);
    EXPECT_FALSE(Button(eDovButtonIgnore)->IsVisible());
    EXPECT_FALSE(Button(eDovButtonSendToVoiceMail)->IsVisible());
}

TEST_F(LineDisplay, WhileExitingANewLineIsHungUpAtOnce) {
    m_ui->SetExitingForTest();
    m_ui->NotifyLineState(3, 0, 3, 0);
    // The record is made even while exiting, and its presence is what lets the next notification
    // be told apart from a new line.
    EXPECT_NE(Record(3), nullptr);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineHangup(3)"});
    m_ui->NotifyLineState(3, 0, 23, 0); // not again for the same record
    EXPECT_TRUE(SipCalls().empty());
}

// The mark and the URL wait in the record until state 18 arrives. State 17 is not enough: after it
// the only recorded request is the earlier deselection.
TEST_F(LineDisplay, ABlindTransferGoesOutOnceTheLineIsOnHold) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->SelectLine(1);
    SipCalls();
    // This pointer is read again after the state changes, so notifications have to update the
    // record in place while the line lives.
    CDovSIPUI::TLineInfo* record = Record(1);
    record->m_bBlindTransferPending = true;
    record->m_cTransferURL = "sip:dave@home.example";
    EXPECT_TRUE(m_ui->ProcessPendingTransfers(1, 1)); // waits; the lines are deselected
    EXPECT_EQ(m_ui->GetSelectedLine(), kDovUINoLine);
    m_ui->NotifyLineState(1, 0, 17, 0);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineSelect(4294967295)"});
    m_ui->NotifyLineState(1, 0, 18, 0);
    EXPECT_EQ(SipCalls(),
              std::vector<std::string>{"RequestTransfer(1, \"sip:dave@home.example\")"});
    // Clearing the mark is what makes the transfer go out once: the repeated state 18 below finds
    // nothing pending.
    EXPECT_FALSE(record->m_bBlindTransferPending);
    EXPECT_TRUE(record->m_cTransferURL.IsEmpty());
    m_ui->NotifyLineState(1, 0, 18, 0);
    EXPECT_TRUE(SipCalls().empty());

    // A line that ends first drops its mark.
    m_ui->NotifyLineState(2, 0, 16, 0);
    Record(2)->m_bBlindTransferPending = true;
    Record(2)->m_cTransferURL = "sip:erin@home.example";
    // State 0 comes before any hold, so the transfer can no longer be made and the mark must not
    // survive for a later call on this line.
    m_ui->NotifyLineState(2, 0, 0, 0);
    EXPECT_FALSE(Record(2)->m_bBlindTransferPending);
    // Other requests may be recorded here; only a transfer would be wrong.
    for (const std::string& call : SipCalls())
        EXPECT_EQ(call.find("RequestTransfer"), std::string::npos) << call;
}

TEST_F(LineDisplay, AnAttendedTransferWaitsForBothLinesAndDropsWhenOneEnds) {
    m_ui->NotifyLineState(1, 0, 18, 0);
    m_ui->NotifyLineState(2, 0, 16, 0);
    Record(2)->m_bAttendedTransferPending = true;
    Record(2)->m_dwTransferWithLine = 1;
    SipCalls();
    m_ui->NotifyLineState(2, 0, 18, 0);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestMonitoredTransfer(1, 2)"});
    EXPECT_FALSE(Record(2)->m_bAttendedTransferPending);

    m_ui->NotifyLineState(3, 0, 16, 0);
    Record(3)->m_bAttendedTransferPending = true;
    Record(3)->m_dwTransferWithLine = 1;
    m_ui->NotifyLineHungUp(1);
    m_ui->NotifyLineState(3, 0, 18, 0);
    EXPECT_FALSE(Record(3)->m_bAttendedTransferPending);
    for (const std::string& call : SipCalls())
        EXPECT_EQ(call.find("RequestMonitoredTransfer"), std::string::npos) << call;
}

TEST_F(LineDisplay, ConferencingDeselectsAndShowsTheMembers) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->NotifyLineState(2, 0, 16, 0);
    m_ui->SelectLine(1);
    // Starting a conference clears the selection, which leaves both call buttons disabled until a
    // member is selected or a call rings.
    m_ui->NotifyEnableConferencing(1);
    EXPECT_EQ(m_ui->GetSelectedLine(), kDovUINoLine);
    EXPECT_TRUE(m_ui->IsConferenceActive());
    EXPECT_TRUE(Button(eDovButtonConference)->IsDown());
    EXPECT_FALSE(Button(eDovButtonDial)->IsEnabled());
    EXPECT_FALSE(Button(eDovButtonHangup)->IsEnabled());
    m_ui->NotifyEnableConferencingForLine(1, 1);
    m_ui->NotifyEnableConferencingForLine(2, 1);
    // Here down means membership: both lines are down at once although none is selected.
    EXPECT_TRUE(LineButton(1)->IsDown());
    EXPECT_TRUE(LineButton(2)->IsDown());
    // Secure mode of the conference: any unprotected member decides.
    m_ui->NotifySecureMode(1, 2, "Secure", nullptr);
    m_ui->NotifySecureMode(2, 2, "Secure", nullptr);
    EXPECT_EQ(m_ui->GetConferenceSecureMode(), 2u);
    EXPECT_EQ(Button(eDovButtonSecure)->GetImageState(), 2u);
    m_ui->NotifySecureMode(2, 0, "", nullptr);
    EXPECT_EQ(m_ui->GetConferenceSecureMode(), 0u);
    // Ending the conference also takes the lines out of it; a membership left behind would carry
    // over into the next one.
    m_ui->NotifyEnableConferencing(0);
    EXPECT_FALSE(Record(1)->m_bInConference);
    EXPECT_FALSE(m_ui->IsConferenceActive());
    EXPECT_TRUE(Button(eDovButtonDial)->IsEnabled());
}

TEST_F(LineDisplay, TheCodecIndicatorShowsTheSelectedLinesCodec) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->SelectLine(1);
    // Elements 46 and 45 are the marks for PCMA and PCMU, RTP payload types 8 and 0. Image state 1
    // is lit, and setting one must clear the other.
    m_ui->NotifyUsingCodec(1, 8); // PCMA
    EXPECT_EQ(Button(46)->GetImageState(), 1u);
    EXPECT_EQ(Button(45)->GetImageState(), 0u);
    m_ui->NotifyUsingCodec(1, 0); // PCMU
    EXPECT_EQ(Button(45)->GetImageState(), 1u);
    EXPECT_EQ(Button(46)->GetImageState(), 0u);
    m_ui->NotifyUsingCodec(1, 12345); // unknown: every mark cleared
    EXPECT_EQ(Button(45)->GetImageState(), 0u);
    // The mark is lit again first, since the unknown codec has just cleared it and deselecting
    // would otherwise have nothing to clear.
    m_ui->NotifyUsingCodec(1, 0);
    m_ui->SelectLine(kDovUINoLine);
    EXPECT_EQ(Button(45)->GetImageState(), 0u);
}

TEST_F(LineDisplay, TheCallTimerAndCallerAreComposedFromTheSelectedRecord) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->SelectLine(1);
    m_ui->NotifyLineCallerID(1, "Carol", "", "sip:carol@far.example");
    // The deep copy keeps this picture from changing when the window is composed again.
    const QImage before = m_ui->ComposeMainWindow(true).copy();
    g_lineTestNow += 61000;
    // Only the clock moved and no notification was sent, so the view has to be told that its
    // picture is out of date.
    m_ui->GetView().Invalidate();
    const QImage after = m_ui->ComposeMainWindow(true).copy();
    EXPECT_NE(before, after); // the timer moved on
    // A call request on a line with a record replaces the caller's SIP URL set by the caller ID
    // above.
    m_ui->NotifyCallRequested(1, 0, "Carol", "sip:carol@near.example");
    EXPECT_STREQ(Record(1)->m_cCallerSIPURL.GetString(), "sip:carol@near.example");
    m_ui->NotifyCallRequested(4, 0, "Nobody", "sip:x@y"); // no record: none made
    EXPECT_EQ(Record(4), nullptr);
}

} // namespace

namespace {

// The middle of a text area of the skin.
QPoint MiddleOf(const CDovRectangle& area) {
    return QPoint(area.m_x + area.m_width / 2, area.m_y + area.m_height / 2);
}

using TextAreas = UILineFixture;

TEST_F(TextAreas, ATextThatDoesNotFitEndsInDots) {
    const QFontMetrics metrics(DovCreateFontFromSettings("message_text"));
    const QString text = QStringLiteral("Registration failed: no SIP proxy");
    const int whole = metrics.horizontalAdvance(text);
    // A text exactly as wide as the space is not cut; the limit itself still fits.
    EXPECT_EQ(DovElideText(metrics, text, whole), text);
    const QString cut = DovElideText(metrics, text, whole / 2);
    EXPECT_TRUE(cut.endsWith("...")) << cut.toStdString();
    EXPECT_TRUE(text.startsWith(cut.chopped(3))) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), whole / 2);
    // The dots are the least that is returned, even where they are wider than the space.
    EXPECT_EQ(DovElideText(metrics, text, 1), QStringLiteral("..."));
    // A letter and its combining accent are never split.
    const QString accented = QString::fromUtf8("Rene\xCC\x81"
                                               "e Rene\xCC\x81"
                                               "e Rene\xCC\x81"
                                               "e");
    // Every width here is too small for the whole text, so each result ends in dots and chopping
    // three characters leaves just the kept part.
    for (int width = 0; width < metrics.horizontalAdvance(accented); ++width) {
        const QString fitted = DovElideText(metrics, accented, width).chopped(3);
        EXPECT_TRUE(accented.startsWith(fitted)) << width;
        // Must stop the test on failure, because the next check reads the character at this index.
        ASSERT_LT(fitted.size(), accented.size());
        // The first character left out may not be a combining mark, or its letter would have been
        // kept without its accent.
        EXPECT_FALSE(accented.at(fitted.size()).isMark()) << width;
    }
}

TEST_F(TextAreas, YourNumberIsReadableBesideTheClearElement) {
    const CDovMainSkin& skin = m_ui->GetView().m_skin;
    STDovMainTexts texts;
    texts.registeredNumber = "alice";
    m_ui->GetView().Invalidate();
    m_ui->GetView().Compose(texts, true);
    // An empty result means that the number was drawn whole.
    EXPECT_TRUE(m_ui->GetView().ElidedTextAt(MiddleOf(skin.m_rcText[1])).IsEmpty());
    // The digits area ends before the clear element begins.
    constexpr DWORD kClearElement = 30;
    const CDovRectangle& clear = m_ui->GetView().m_skin.Button(kClearElement)->GetArea();
    // The right edge is x plus width and lies just outside the area, so touching the clear element
    // is allowed.
    EXPECT_LE(skin.m_rcText[1].m_x + skin.m_rcText[1].m_width, clear.m_x);
}

TEST_F(TextAreas, ALongCallerNameIsCutAndShownWholeAsTheTooltip) {
    const CDovRectangle& area = m_ui->GetView().m_skin.m_rcText[3];
    // The line rings before it connects, which makes this an incoming call; the text expected
    // below starts with "Call from".
    m_ui->NotifyLineState(1, 0, 3, 0);
    m_ui->NotifyLineState(1, 0, 16, 0);
    m_ui->SelectLine(1);
    m_ui->NotifyLineCallerID(1, "Carol", "", "sip:carol@far.example");
    m_ui->ComposeMainWindow(true);
    // A name that fits needs no tooltip, so the long name below must be what brings it up.
    EXPECT_TRUE(m_ui->GetMainToolTip(MiddleOf(area)).IsEmpty());

    m_ui->NotifyLineCallerID(1, "Carol Smith-Jones (Accounts Receivable, Head Office)", "",
                             "sip:carol@far.example");
    m_ui->GetView().Invalidate();
    m_ui->ComposeMainWindow(true);
    // The tooltip holds the whole composed text, with its "Call from" in front, and not only the
    // caller's name.
    EXPECT_STREQ(m_ui->GetMainToolTip(MiddleOf(area)).GetString(),
                 "Call from Carol Smith-Jones (Accounts Receivable, Head Office)");
}

} // namespace
