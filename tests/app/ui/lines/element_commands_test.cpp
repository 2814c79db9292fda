// The element commands driven through the UI component with stand-ins for the SIP component
// and the USB host: what each element asks of them, the feature switches and codecs, the
// presses other components make, the hook and its flash, and the tooltips.
#include "DovSIPUI.h"
#include "UITestSupport.h"

#include <string>
#include <vector>

namespace {

// The time the component reads, moved by hand in the hook tests. It starts above zero because a
// hook flash time of 0 means that no flash is running.
uint64_t g_now = 100000;
uint64_t TestClock() {
    return g_now;
}

using CSIPStandIn = CKoReferenced<CKoRecordingIDovSIPProtocol>;
using CUSBStandIn = CKoReferenced<CKoRecordingIDovUSB>;

class ElementCommandsTest : public BuiltinSettingsFixture {
protected:
    void SetUp() override {
        BuiltinSettingsFixture::SetUp();
        g_now = 100000;
        m_sip = new CSIPStandIn;
        m_usb = new CUSBStandIn;
        MakeUI();
    }
    void TearDown() override {
        m_ui->Unreference();
        m_sip->Unreference();
        m_usb->Unreference();
        BuiltinSettingsFixture::TearDown();
    }
    // A fresh component over the current settings.
    void MakeUI() {
        // On the call from SetUp() there is no component yet; on later calls the previous one is
        // released before its pointer is overwritten.
        if (m_ui != nullptr) m_ui->Unreference();
        m_ui = new CDovSIPUI();
        m_ui->SetClockForTest(TestClock);
        m_ui->SetStatusStreamForTest(nullptr);
        m_ui->SetSIPProtocolForTest(m_sip);
        m_ui->SetUSBForTest(m_usb);
        m_ui->SetURLOpenerForTest(RecordOpenedURL);
        m_ui->CreateSkinnedWindow();
        // Throws away what creating the window recorded, so that a test sees just the requests it
        // causes itself.
        m_sip->Clear();
        m_usb->Clear();
        OpenedURLs().clear();
    }
    CDovButton* Button(DWORD id) { return m_ui->GetView().m_skin.Button(id); }
    // A line record in state (made when missing).
    CDovSIPUI::TLineInfo* Line(DWORD line, DWORD state) {
        // Writes the state straight into the record instead of reporting it with
        // NotifyLineState(), so none of the reactions to a report take place. The dial tone flag
        // is kept in step with the state by hand for that reason.
        CDovSIPUI::TLineInfo* record = m_ui->GetLineInfo(line, false, false);
        record->m_eState = state;
        record->m_bDialTone = state == 1 || state == 2;
        return record;
    }
    // Returns the requests since the last call and forgets them. A bare call is therefore how
    // tests discard the requests of their preparation, and two calls in a row give an empty second
    // result.
    std::vector<std::string> SIP() {
        std::vector<std::string> calls = m_sip->Texts();
        m_sip->Clear();
        return calls;
    }
    std::vector<std::string> USB() {
        std::vector<std::string> calls = m_usb->Texts();
        m_usb->Clear();
        return calls;
    }

    CDovSIPUI* m_ui = nullptr;
    CSIPStandIn* m_sip = nullptr;
    CUSBStandIn* m_usb = nullptr;
};

using Calls = std::vector<std::string>;

// The rows run in order on a single component, so their order matters: element 57 pressed ends the
// application, and the row after it shows that even mute is ignored from then on. Rows with empty
// lists are checks as well, since an unexpected request fails them.
TEST_F(ElementCommandsTest, EachElementAsksForItsRequest) {
    DovSetSetting("hyperlink:href", "https://example.org/help", true);
    DovSetSetting("question:href", "mailto:help@example.org", true);
    DovSetSetting("logo:href", "file:///etc/passwd", true); // never opened
    // Without this setting element 37 would send nothing, as the next test shows, and its two rows
    // would fail.
    DovSetSettingInt("settings:PushToTalk", 1, true);
    MakeUI();
    struct {
        DWORD id, value;
        Calls sip;
        Calls usb;
        Calls urls;
    } rows[] = {
        {18, 1, {"RequestMute(1)"}, {"NotifyUpdateMute(1)"}, {}},
        {18, 0, {"RequestMute(0)"}, {"NotifyUpdateMute(0)"}, {}},
        {37, 1, {"RequestTalkPushed(1)"}, {}, {}},
        {37, 0, {"RequestTalkPushed(0)"}, {}, {}},
        {39, 1, {"RequestDND(1)"}, {}, {}},
        {41, 0, {"RequestAutoAnswer(0)"}, {}, {}},
        {42, 1, {"RequestAutoConference(1)"}, {}, {}},
        {100, 40, {"RequestMicrophoneVolumeLevel(40)"}, {}, {}},
        {101, 60, {"RequestSpeakerVolumeLevel(60)"}, {}, {}},
        {102, 75, {"RequestSilenceDetectionLevel(75)"}, {}, {}},
        {35, 1, {}, {}, {"https://example.org/help"}},
        {35, 0, {}, {}, {}},
        {26, 1, {}, {}, {"mailto:help@example.org"}},
        {62, 1, {}, {}, {"mailto:help@example.org"}},
        {36, 1, {}, {}, {}},
        {43, 1, {}, {}, {}}, // no incoming call shown
        {40, 1, {}, {}, {}},
        {53, 1, {}, {}, {}},
        {103, 50, {}, {}, {}},
        {57, 0, {}, {}, {}},
        {57, 1, {"NotifyApplicationClose()"}, {}, {}},
        {18, 1, {}, {}, {}}, // exiting: nothing more
    };
    for (const auto& row : rows) {
        m_ui->NotifyElementState(row.id, row.value);
        EXPECT_EQ(SIP(), row.sip) << row.id << "/" << row.value;
        EXPECT_EQ(USB(), row.usb) << row.id << "/" << row.value;
        EXPECT_EQ(OpenedURLs(), row.urls) << row.id << "/" << row.value;
        // The opened URLs are not emptied by reading them, unlike the lists behind SIP() and
        // USB(), so each row has to clear them for the next.
        OpenedURLs().clear();
    }
}

TEST_F(ElementCommandsTest, PushToTalkOffSendsNothing) {
    // Nothing is stored here, so this also pins the built-in default: push to talk is off until
    // the setting turns it on.
    m_ui->NotifyElementState(37, 1);
    EXPECT_EQ(SIP(), Calls{});
}

TEST_F(ElementCommandsTest, FeatureSwitchesBlinkAndAreStored) {
    m_ui->NotifyElementState(39, 1);
    EXPECT_TRUE(Button(39)->IsBlinking());
    EXPECT_EQ(Button(39)->GetImageState(), 1u);
    // The fallback of -1 tells a value that was never stored apart from a stored 0.
    EXPECT_EQ(DovGetSettingInt("settings:DNDEnabled", -1), 1);
    m_ui->NotifyElementState(39, 0);
    EXPECT_FALSE(Button(39)->IsBlinking());
    EXPECT_EQ(DovGetSettingInt("settings:DNDEnabled", -1), 0);
    // A permanent setting keeps the feature as it is.
    DovSetSettingInt("permanent:settings:AutoAnswerEnabled", 1, true);
    m_ui->NotifyElementState(41, 1);
    // The requests were not collected earlier, so this one list covers the whole test: both
    // presses of element 39 are in it and the press of 41 left no trace.
    EXPECT_EQ(SIP(), (Calls{"RequestDND(1)", "RequestDND(0)"}));
}

TEST_F(ElementCommandsTest, ReleasingConferenceSwitchesAutoConferenceOff) {
    DovSetSettingInt("settings:AllowConferencing", 1, true);
    MakeUI();
    // The second argument makes the button report its change, so the press runs the command and
    // stores the setting as a user's press would.
    Button(42)->SetDown(true, true);
    EXPECT_EQ(DovGetSettingInt("settings:AutoConferenceEnabled", -1), 1);
    SIP();
    m_ui->NotifyElementState(20, 0);
    // Auto conference is ended before conferencing itself, and its element and stored setting
    // follow. Pressing element 20 again asks for conferencing alone; auto conference is not
    // brought back.
    EXPECT_EQ(SIP(), (Calls{"RequestAutoConference(0)", "RequestEnableConferencing(0)"}));
    EXPECT_FALSE(Button(42)->IsDown());
    EXPECT_FALSE(Button(42)->IsBlinking());
    EXPECT_EQ(DovGetSettingInt("settings:AutoConferenceEnabled", -1), 0);
    // The element shows what the SIP component reported, not the press.
    m_ui->NotifyElementState(20, 1);
    EXPECT_FALSE(Button(20)->IsDown());
    EXPECT_EQ(SIP(), Calls{"RequestEnableConferencing(1)"});
}

TEST_F(ElementCommandsTest, OneCodecAlwaysStaysEnabled) {
    CDovSettingsStore* codecs = DovGetSettingsStore();
    const int32_t count = codecs->GetCodecCount();
    ASSERT_GT(count, 1);
    // Release every codec element but the first visible one, then that one too.
    std::vector<DWORD> down;
    // A codec may have no element on the skin, which is reported as 0, so such codecs are left out
    // here.
    for (int32_t n = 0; n < count; ++n)
        if (const DWORD id = m_ui->ElementOfCodec(n); id != 0 && Button(id)->IsDown())
            down.push_back(id);
    ASSERT_FALSE(down.empty());
    // Starts at 1 to keep the first element down. While another codec is still enabled, a release
    // simply goes through; the rule shows itself when down[0] is released last.
    for (size_t i = 1; i < down.size(); ++i)
        Button(down[i])->SetDown(false, true);
    SIP();
    Button(down[0])->SetDown(false, true);
    // The released codec is the first changeable, visible and enabled one: pressed again.
    EXPECT_TRUE(Button(down[0])->IsDown());
    const int32_t index = m_ui->CodecIndexOfElement(down[0]);
    const std::string magic = std::to_string(codecs->GetCodecInternalMagicNumber(index));
    // The release is carried out first and then undone, so the SIP component gets both requests,
    // off and on, for the same codec. Requests name a codec by its magic number, not by its index
    // in the store.
    EXPECT_EQ(SIP(), (Calls{"RequestAllowCodec(" + magic + ", 0)",
                            "RequestAllowCodec(" + magic + ", 1)"}));
    // Checks the store and not just the buttons: the codec pressed again is the single one left
    // enabled, including those without an element.
    for (int32_t n = 0; n < count; ++n)
        EXPECT_EQ(codecs->IsCodecEnabled(n), n == index) << n;
}

TEST_F(ElementCommandsTest, KeypadPressesTypeAndSendTones) {
    // No line selected: the press takes an idle line, and the tone goes to it.
    m_ui->NotifyElementState(5, 1);
    ASSERT_EQ(m_ui->GetSelectedLine(), 1u);
    EXPECT_STREQ(m_ui->GetLineInfo(1, true, false)->m_cDialString.GetString(), "5");
    Calls sip = SIP();
    ASSERT_FALSE(sip.empty());
    // Looking at the last request leaves room for those that select the line, which come before
    // the tone.
    EXPECT_EQ(sip.back(), "RequestDTMF(1, 5, 1, 0)");
    // Disallowing tones does not suppress the request. It is still sent for each press and just
    // its third argument changes from 1 to 0.
    m_ui->NotifyAllowTones(0);
    m_ui->NotifyElementState(11, 1);
    sip = SIP();
    ASSERT_FALSE(sip.empty());
    EXPECT_EQ(sip.back(), "RequestDTMF(1, 11, 0, 0)");
    m_ui->NotifyElementState(11, 0); // releases do nothing
    EXPECT_EQ(SIP(), Calls{});
}

TEST_F(ElementCommandsTest, TheDialElementDialsWhatWasTypedBeforeTheDialToneIsReported) {
    DovSetSetting("general:DisplayName", "Alice", true);
    DovSetSetting("general:Username", "alice", true);
    DovSetSetting("general:Domain", "home.example", true);
    MakeUI();
    // Typed and dialled before the SIP component answered the line's selection.
    m_ui->NotifyElementState(5, 1);
    m_ui->NotifyElementState(5, 0);
    m_ui->NotifyElementState(1, 1);
    SIP();
    m_ui->NotifyElementState(eDovButtonDial, 1);
    EXPECT_EQ(SIP(), Calls{"RequestCall(1, \"sip:51@home.example\", 0, null)"});
    // Nothing typed on such a line: the dial element flashes the hook as on a dial tone.
    m_ui->NotifyLineHungUp(1);
    m_ui->GetLineInfo(2, false, true);
    SIP();
    m_ui->NotifyElementState(eDovButtonDial, 1);
    const Calls flash = SIP();
    // Counted instead of compared as a whole, because a flash also sends other requests. The
    // number is the largest 32-bit value, printed unsigned.
    EXPECT_EQ(std::count(flash.begin(), flash.end(), "RequestLineSelect(4294967295)"), 1)
        << ::testing::PrintToString(flash);
}

TEST_F(ElementCommandsTest, LineElementsSelectAndUnselect) {
    Line(2, 16);
    m_ui->NotifyElementState(13, 1);
    EXPECT_EQ(m_ui->GetSelectedLine(), 2u);
    m_ui->NotifyElementState(13, 0);
    EXPECT_EQ(m_ui->GetSelectedLine(), kDovUINoLine);
}

TEST_F(ElementCommandsTest, AnotherCallChosenInTransferModeIsMarkedForAttendedTransfer) {
    Line(1, 16);
    Line(2, 17);
    m_ui->SelectLine(1);
    m_ui->NotifyElementState(19, 1); // transfer mode on
    EXPECT_TRUE(m_ui->GetLineInfo(1, true, false)->m_bTransferMode);
    m_ui->NotifyElementState(13, 1);
    const CDovSIPUI::TLineInfo* other = m_ui->GetLineInfo(2, true, false);
    EXPECT_FALSE(m_ui->GetLineInfo(1, true, false)->m_bTransferMode);
    EXPECT_TRUE(other->m_bAttendedTransferPending);
    EXPECT_EQ(other->m_dwTransferWithLine, 1u);
}

TEST_F(ElementCommandsTest, AnUnresolvableTransferTargetKeepsTransferMode) {
    Line(1, 16)->m_cTransferTarget = "";
    m_ui->SelectLine(1);
    m_ui->NotifyElementState(19, 1);
    CDovSIPUI::TLineInfo* record = m_ui->GetLineInfo(1, true, false);
    ASSERT_TRUE(record->m_bTransferMode);
    // The first press turned transfer mode on; the target is then written directly into the
    // record, as if it had been typed. The second press tries to transfer to it, and since it
    // cannot be resolved the mode stays on and no blind transfer is left pending, so the target
    // can still be corrected.
    record->m_cTransferTarget = "alice@"; // no account to resolve it with
    m_ui->NotifyElementState(19, 1);
    EXPECT_TRUE(record->m_bTransferMode);
    EXPECT_FALSE(record->m_bBlindTransferPending);
    // A line that is not in a call has no transfer.
    Line(3, 1);
    m_ui->SelectLine(3);
    m_ui->NotifyElementState(19, 1);
    EXPECT_FALSE(m_ui->GetLineInfo(3, true, false)->m_bTransferMode);
}

// NotifyUIEvent() acts on the element itself, so the button changes its look and the request
// follows from that, whereas NotifyElementState() reports a change already made. A disabled
// element refuses such a press and keeps its position.
TEST_F(ElementCommandsTest, OtherComponentsPressElementsKeysAndTheMenu) {
    m_ui->NotifyUIEvent(18, 1);
    EXPECT_TRUE(Button(18)->IsDown());
    m_ui->NotifyUIEvent(101, 30);
    EXPECT_EQ(SIP(), (Calls{"RequestMute(1)", "RequestSpeakerVolumeLevel(30)"}));
    Button(18)->SetEnabled(false);
    m_ui->NotifyUIEvent(18, 0);
    EXPECT_TRUE(Button(18)->IsDown());
    m_ui->NotifyUIEvent(200, 1); // no such element
    // F11 is bound to mute; a key meant for the menu does not reach the elements.
    Button(18)->SetEnabled(true);
    m_ui->NotifyVirtualKeyDown(0x7A, 0, 1);
    // Covers everything since the last look: the press of the disabled element, the unknown
    // element 200 and the key meant for the menu all sent nothing.
    EXPECT_EQ(SIP(), Calls{});
    m_ui->NotifyVirtualKeyDown(0x7A, 0, 0);
    m_ui->NotifyVirtualKeyUp(0x7A, 0, 0);
    EXPECT_FALSE(Button(18)->IsDown());
    // The button was still down from the first event, so the key releases it and mute is switched
    // off, not on.
    EXPECT_EQ(SIP(), Calls{"RequestMute(0)"});
    m_ui->NotifyActivateMenuIfNotActive();
    EXPECT_TRUE(Button(22)->IsDown());
    EXPECT_FALSE(Button(21)->IsDown());
}

TEST_F(ElementCommandsTest, DialIfCanDialPressesHashWithoutAUsableLine) {
    // An argument of 0 means no dialling, and not even a line is taken. With 1 and no line to dial
    // on, the hash press takes an idle line and is typed into it.
    m_ui->NotifyDialIfCanDial(0);
    EXPECT_EQ(m_ui->GetSelectedLine(), kDovUINoLine);
    m_ui->NotifyDialIfCanDial(1);
    ASSERT_NE(m_ui->GetSelectedLine(), kDovUINoLine);
    EXPECT_STREQ(m_ui->GetLineInfo(m_ui->GetSelectedLine(), true, false)->m_cDialString.GetString(),
                 "#");
}

TEST_F(ElementCommandsTest, HashFromTheHandsetDialsBeforeTheDialToneIsReported) {
    DovSetSetting("general:DisplayName", "Alice", true);
    DovSetSetting("general:Username", "alice", true);
    DovSetSetting("general:Domain", "home.example", true);
    MakeUI();
    // Lifted and typed on the handset faster than the SIP component answers the selection.
    m_ui->NotifyOffHook();
    m_ui->NotifyUIEvent(4, 1);
    m_ui->NotifyUIEvent(4, 0);
    m_ui->NotifyUIEvent(2, 1);
    m_ui->NotifyUIEvent(2, 0);
    SIP();
    // The same event as in the test before, but now the selected line holds "42", so it is dialled
    // and no hash is added to the number.
    m_ui->NotifyDialIfCanDial(1);
    EXPECT_EQ(SIP(), Calls{"RequestCall(1, \"sip:42@home.example\", 0, null)"});
}

// ---- the hook

TEST_F(ElementCommandsTest, LiftingTheHandsetTakesTheLowestRingingLine) {
    Line(3, 4);
    Line(2, 3);
    // The ring state is passed to the USB device on a time event, which is why the test sends one
    // before each look at its calls.
    m_ui->NotifyTimeEvent(0, 0);
    Calls usb = USB();
    ASSERT_FALSE(usb.empty());
    EXPECT_EQ(usb.back(), "NotifyRing(1)"); // ringing while on hook
    m_ui->NotifyOffHook();
    EXPECT_TRUE(m_ui->IsOffHook());
    EXPECT_EQ(m_ui->GetSelectedLine(), 2u);
    m_ui->NotifyTimeEvent(0, 0);
    usb = USB();
    ASSERT_FALSE(usb.empty());
    EXPECT_EQ(usb.back(), "NotifyRing(0)");
}

// Putting the handset down does not end the call at once, since it may be the first half of a
// flash. The component notes the time, marks the line for hanging up and unselects it; a later
// time event decides.
TEST_F(ElementCommandsTest, AHandsetLeftDownAfterAFlashHangsTheCallUp) {
    Line(1, 16);
    m_ui->SelectLine(1);
    m_ui->NotifyOffHook();
    m_ui->NotifyOnHook();
    EXPECT_EQ(m_ui->GetHookFlashTime(), 100000u);
    EXPECT_TRUE(m_ui->GetLineInfo(1, true, false)->m_bHangUpOnFlashTimeout);
    EXPECT_EQ(m_ui->GetSelectedLine(), kDovUINoLine);
    SIP();
    // Exactly 1000 after the handset went down the flash is still open; the call ends when more
    // than 1000 have passed, here at 101001. Ending it resets the flash time to 0.
    g_now += 1000;
    m_ui->NotifyTimeEvent(0, 0);
    EXPECT_EQ(SIP(), Calls{});
    g_now += 1;
    m_ui->NotifyTimeEvent(0, 0);
    EXPECT_EQ(SIP(), Calls{"RequestLineHangup(1)"});
    EXPECT_EQ(m_ui->GetHookFlashTime(), 0u);
}

TEST_F(ElementCommandsTest, AHookFlashMovesToTheNextCall) {
    Line(1, 16);
    Line(4, 18);
    m_ui->SelectLine(1);
    m_ui->NotifyOffHook();
    m_ui->NotifyOnHook();
    g_now += 800;
    m_ui->NotifyTimeEvent(0, 0);
    m_ui->NotifyOffHook();
    EXPECT_EQ(m_ui->GetSelectedLine(), 4u);
    EXPECT_EQ(m_ui->GetHookFlashTime(), 0u);
    g_now += 1000;
    m_ui->NotifyTimeEvent(0, 0);
    for (const std::string& call : SIP())
        EXPECT_EQ(call.find("RequestLineHangup"), std::string::npos) << call;
}

TEST_F(ElementCommandsTest, HangUpInsteadOfFlashEndsTheCallAtOnce) {
    // Stored after the component was built and without a reload, so the setting has to be read
    // when the handset goes down.
    DovSetSettingInt("settings:USBHangUpInsteadOfFlash", 1, true);
    Line(1, 16);
    m_ui->SelectLine(1);
    m_ui->NotifyOffHook();
    // Discards what selecting the line and lifting the handset sent, so the hang-up has to come
    // from the handset going down.
    SIP();
    m_ui->NotifyOnHook();
    EXPECT_EQ(SIP(), Calls{"RequestLineHangup(1)"});
    EXPECT_EQ(m_ui->GetHookFlashTime(), 0u);
}

// ---- tooltips

TEST_F(ElementCommandsTest, TooltipsFollowTheSkinAndTheLinks) {
    DovSetSetting("hyperlink:ToolTip", "Our web site", true);
    DovSetSetting("hyperlink:href", "", true);
    // The rows build on each other: a null suffix keeps the one set by the row before, while an
    // empty one removes it. The last row has a tooltip text in the settings but an empty target,
    // and then no text is shown at all.
    struct {
        DWORD id;
        const char* suffix;
        const char* want;
    } rows[] = {
        {12, " - Bob", "Line 1 - Bob"},
        {12, nullptr, "Line 1 - Bob"}, // the suffix is kept
        {12, "", "Line 1"},
        {35, nullptr, ""}, // a link without a target
    };
    for (const auto& row : rows) {
        m_ui->UpdateElementToolTip(row.id, row.suffix);
        // The button stores text and suffix separately; they are joined here to compare what the
        // user would read.
        CKoString shown = Button(row.id)->GetToolTipText();
        shown += Button(row.id)->GetToolTipSuffix();
        EXPECT_STREQ(shown.GetString(), row.want) << row.id;
    }
    // An element that is not visible is skipped, so neither its line name nor the suffix turns up
    // as text.
    Button(14)->SetVisible(false);
    m_ui->UpdateElementToolTip(14, " - Carol");
    EXPECT_TRUE(Button(14)->GetToolTipText().IsEmpty());
}

} // namespace
