// The dialling actions through the UI component with a recording SIP protocol: typing into a
// line, placing the call, the hidden number, refused targets, clear and tab, dialling a
// target from outside, keyboard characters and the clipboard.
#include "UILineFixture.h"

#include <QClipboard>
#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

class DialingActions : public UILineFixture {
protected:
    void SetUp() override {
        UILineFixture::SetUp();
        DovSetSetting("general:DisplayName", "Alice", true);
        DovSetSetting("general:Username", "alice", true);
        DovSetSetting("general:Domain", "home.example", true);
        DovSetSetting("ui_messages:CallNotApproved", "Call not approved", true);
        DovSetSetting("ui_messages:CommandExecuted", "Done", true);
    }
    void Type(const char* text) {
        for (const char* c = text; *c != '\0'; ++c)
            m_ui->AddDialCharacter(*c);
    }
    // A line the SIP component put into dial tone, selected.
    void DialTone(DWORD line) {
        m_ui->NotifyLineState(line, 0xFFFFFFFF, 1, 0);
        m_ui->SelectLine(line);
        SipCalls();
    }
    std::string DialString(DWORD line) { return Record(line)->m_cDialString.GetString(); }
};

TEST_F(DialingActions, TypingTakesAnIdleLineAndTellsTheDigits) {
    Type("55");
    EXPECT_EQ(m_ui->GetSelectedLine(), 1u);
    EXPECT_EQ(DialString(1), "55");
    EXPECT_EQ(SipCalls(),
              (std::vector<std::string>{"RequestLineSelect(1)", "RequestDigitDialed(1, 1)",
                                        "RequestDigitDialed(1, 1)"}));
    m_ui->OnClearPressed();
    m_ui->OnClearPressed();
    EXPECT_EQ(DialString(1), "");
    EXPECT_EQ(SipCalls(),
              (std::vector<std::string>{"RequestDigitDialed(1, 1)", "RequestDigitDialed(1, 0)"}));
    // A connected call takes no typed text.
    m_ui->NotifyLineState(1, 0, 16, 0);
    Type("7");
    EXPECT_EQ(DialString(1), "");
}

TEST_F(DialingActions, DialPlacesTheCallAndRemembersTheNumber) {
    DialTone(1);
    Type("5551234");
    SipCalls();
    EXPECT_FALSE(Button(eDovButtonRedial)->IsVisible());
    m_ui->Dial(true);
    EXPECT_EQ(SipCalls(),
              std::vector<std::string>{"RequestCall(1, \"sip:5551234@home.example\", 0, null)"});
    EXPECT_EQ(Record(1)->m_dwProxyID, 0u);
    EXPECT_STREQ(m_ui->GetLastDialledNumber().GetString(), "5551234");
    EXPECT_STREQ(m_ui->GetLastDialed().Entries().GetHead().GetString(), "5551234");
    EXPECT_TRUE(Button(eDovButtonRedial)->IsVisible());
    // The next text typed is completed from it; tab takes the completion.
    m_ui->NotifyLineHungUp(1);
    DialTone(2);
    Type("555");
    EXPECT_STREQ(Record(2)->m_cSuggestion.GetString(), "5551234");
    m_ui->OnTabPressed();
    EXPECT_EQ(DialString(2), "5551234");
    EXPECT_TRUE(Record(2)->m_cSuggestion.IsEmpty());
}

TEST_F(DialingActions, DialWithoutTextHangsUp) {
    DialTone(1);
    m_ui->Dial(true); // empty dial string
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineHangup(1)"});
    m_ui->NotifyLineState(1, 0, 16, 0);
    SipCalls();
    m_ui->Dial(true); // a call runs: nothing is dialled
    EXPECT_TRUE(SipCalls().empty());
    m_ui->Dial(false);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineHangup(1)"});
    // Nothing without a selected line.
    m_ui->SelectLine(kDovUINoLine);
    SipCalls();
    m_ui->Dial(false);
    EXPECT_TRUE(SipCalls().empty());
}

TEST_F(DialingActions, TheHiddenNumberRevealsTheHiddenSettingsWithoutACall) {
    DovSetSetting("special_dial_numbers:LoadHiddenMenuSettings", "***8061", true);
    DialTone(1);
    Type("***8061");
    SipCalls();
    m_ui->Dial(true);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineHangup(1)"});
    EXPECT_EQ(DovGetSettingInt("menu_settings:LoadHiddenSettings", 0), 1);
    EXPECT_EQ(StateText(1), "Done");
    EXPECT_TRUE(m_ui->GetLastDialledNumber().IsEmpty());
}

TEST_F(DialingActions, ARefusedTargetIsNotApprovedAndHangsUp) {
    DovSetSettingInt("settings:AllowDialURI", 0, true);
    DialTone(1);
    Type("bob@far.example");
    SipCalls();
    m_ui->Dial(true);
    EXPECT_EQ(SipCalls(), std::vector<std::string>{"RequestLineHangup(1)"});
    EXPECT_EQ(StateText(1), "Call not approved");
    DovSetSettingInt("settings:AllowDialURI", 1, true);
    m_ui->Dial(true);
    EXPECT_EQ(SipCalls(),
              std::vector<std::string>{"RequestCall(1, \"sip:bob@far.example\", 0, null)"});
}

TEST_F(DialingActions, ATargetFromOutsideGoesToAFreeLine) {
    m_ui->NotifyLineState(1, 0, 16, 0);
    SipCalls();
    DovSetSettingInt("settings:AllowDialURI", 0, true);
    m_ui->DialTarget("bob@far.example");
    EXPECT_TRUE(SipCalls().empty()); // not approved: nothing happens
    EXPECT_EQ(Record(2), nullptr);
    m_ui->DialTarget("sip:777");
    EXPECT_EQ(SipCalls(),
              (std::vector<std::string>{"RequestLineSelect(2)",
                                        "RequestCall(2, \"sip:777@home.example\", 0, null)"}));
    EXPECT_EQ(DialString(2), "sip:777");
    EXPECT_TRUE(m_ui->GetLastDialledNumber().IsEmpty()); // the list is not changed
    EXPECT_EQ(m_ui->GetLastDialed().Entries().GetCount(), 0u);
}

TEST_F(DialingActions, KeyboardLettersAndTheBlank) {
    ASSERT_TRUE(m_ui->AreLettersKept()); // the built-in configuration types letters
    DialTone(1);
    for (char c : std::string("bob@x.example"))
        m_ui->OnMainWindowChar(static_cast<DWORD>(c));
    EXPECT_EQ(DialString(1), "bob@x.example");
    m_ui->OnMainWindowChar(0xE9); // not ASCII: not typed
    m_ui->OnMainWindowChar('\t');
    EXPECT_EQ(DialString(1), "bob@x.example");
    m_ui->OnMainWindowChar(' ');
    EXPECT_FALSE(m_ui->AreLettersKept());
    EXPECT_EQ(DovGetSettingInt("settings:LettersToDigitMode", 0), 1);
    m_ui->OnMainWindowChar(' ');
    EXPECT_TRUE(m_ui->AreLettersKept());
}

TEST_F(DialingActions, CopyAndPasteThroughTheClipboard) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    DialTone(1);
    Type("123");
    m_ui->HandleClipboardKeys('C', 2);
    EXPECT_EQ(clipboard->text().toStdString(), "123");
    m_ui->NotifyLineHungUp(1);
    DialTone(2);
    // Digits would be taken by the dial pad's buttons; these reach the text directly.
    clipboard->setText("ab@c");
    m_ui->HandleClipboardKeys(0x2D, 1); // Shift+Insert
    EXPECT_EQ(DialString(2), "ab@c");
    m_ui->HandleClipboardKeys('V', 2 | 1); // Ctrl+Shift+V: nothing
    EXPECT_EQ(DialString(2), "ab@c");
    clipboard->setText("");
    EXPECT_FALSE(m_ui->PasteFromClipboard());
}

} // namespace
