// Conferencing of the lines in a call: which lines become members (only secure ones while a
// secure call exists, and only when the settings allow joining secure calls at all), what the
// UI and the audio manager are told, the selection given up, and the line re-evaluation that
// then takes held members back and ends a conference of fewer than two.
#include "SipUnit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr uint32_t kSecure = 2;

class SipConference : public sipunit::SipUnitFixture {
protected:
    // A line in state with a secure state; selected when asked.
    TLineInfo* Line(DWORD number, uint32_t state, uint32_t secure = 0) {
        TLineInfo* line = sip->NewLine(number, CKoString(), 0);
        line->m_dwSecureState = secure;
        sip->SetLineState(line, state);
        return line;
    }
    bool Member(DWORD number) { return sip->FindLine(number)->m_bConferenceMember; }
    uint32_t State(DWORD number) { return sip->FindLine(number)->m_dwState; }
};

TEST_F(SipConference, ConnectedAndHeldLinesJoin) {
    Start();
    Line(1, LINE_STATE_CONNECTED);
    Line(2, LINE_STATE_ON_HOLD);
    Line(3, LINE_STATE_INCOMING_ALERTING); // not in a call: stays out
    sip->m_dwSelectedLine = 1;
    ClearRecords();
    sip->RequestEnableConferencing(1);
    EXPECT_TRUE(sip->m_bConferencing);
    EXPECT_EQ(sip->GetSelectedLine(), kDovNoLine);
    EXPECT_EQ(ui->Texts(),
              (Texts{"NotifyEnableConferencing(1)", "NotifyEnableConferencingForLine(1, 1)",
                     "NotifyEnableConferencingForLine(2, 1)"}));
    EXPECT_EQ(audio->Texts(),
              (Texts{"RequestEnableConferencing(1)", "RequestEnableConferencingForLine(1, 1)",
                     "RequestEnableConferencingForLine(2, 1)"}));
    EXPECT_FALSE(Member(3));
    // The held member is taken back and the connected one is not held.
    sip->EvaluateLines();
    EXPECT_EQ(State(1), LINE_STATE_CONNECTED);
    EXPECT_EQ(State(2), LINE_STATE_REESTABLISHING);
    // Asked again with nothing to add: the conference stays, nobody is told anything.
    ClearRecords();
    sip->RequestEnableConferencing(1);
    EXPECT_TRUE(sip->m_bConferencing);
    EXPECT_TRUE(ui->Texts().empty());
    EXPECT_TRUE(audio->Texts().empty());
    // A member hangs up: one member is no conference.
    sip->ReleaseLine(sip->FindLine(2));
    ClearRecords();
    sip->EvaluateLines();
    EXPECT_FALSE(sip->m_bConferencing);
    EXPECT_FALSE(Member(1));
    EXPECT_EQ(ui->Texts()[0], "NotifyEnableConferencing(0)");
    EXPECT_EQ(audio->Texts()[0], "RequestEnableConferencing(0)");
}

TEST_F(SipConference, OneLineIsNoConference) {
    Start();
    Line(1, LINE_STATE_CONNECTED);
    sip->m_dwSelectedLine = 1;
    ClearRecords();
    sip->RequestEnableConferencing(1);
    EXPECT_FALSE(sip->m_bConferencing);
    EXPECT_FALSE(Member(1));
    EXPECT_EQ(sip->GetSelectedLine(), 1u); // no conference held the selection
    EXPECT_EQ(ui->Texts(), Texts{"NotifyEnableConferencing(0)"});
    EXPECT_EQ(audio->Texts(), Texts{"RequestEnableConferencing(0)"});
}

TEST_F(SipConference, TurnedOffItClearsTheMembers) {
    Start();
    Line(1, LINE_STATE_CONNECTED);
    Line(2, LINE_STATE_CONNECTED);
    sip->RequestEnableConferencing(1);
    ASSERT_TRUE(sip->m_bConferencing);
    ClearRecords();
    sip->RequestEnableConferencing(0);
    EXPECT_FALSE(sip->m_bConferencing);
    EXPECT_FALSE(Member(1));
    EXPECT_FALSE(Member(2));
    EXPECT_EQ(sip->GetSelectedLine(), kDovNoLine);
    EXPECT_EQ(ui->Texts(), Texts{"NotifyEnableConferencing(0)"});
    // With no line selected, the re-evaluation now holds both calls.
    sip->EvaluateLines();
    EXPECT_EQ(State(1), LINE_STATE_PLACING_ON_HOLD);
    EXPECT_EQ(State(2), LINE_STATE_PLACING_ON_HOLD);
}

// Secure calls join only secure calls, and only when the settings allow it.
TEST_F(SipConference, SecureCallsJoinOnlySecureCalls) {
    const struct {
        const char* allow; // settings:AutoConferenceSecureLines
        std::vector<uint32_t> secure;
        bool on;
        std::vector<bool> members;
    } rows[] = {
        {"0", {kSecure, 0}, false, {false, false}},
        {"1", {kSecure, 0}, false, {false, false}}, // one secure call: nothing to join
        {"1", {kSecure, kSecure, 0}, true, {true, true, false}},
        {"0", {0, 0, 1}, true, {true, true, true}}, // secure state 1 is not yet secure
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.allow) + " " + std::to_string(row.secure.size()));
        if (sip != nullptr) {
            sip->ShutdownPhase5();
            sip->Unreference();
            sip = nullptr;
        }
        Start(std::string("[settings]\nAutoConferenceSecureLines=") + row.allow + "\n");
        for (size_t i = 0; i < row.secure.size(); ++i)
            Line(DWORD(i + 1), LINE_STATE_CONNECTED, row.secure[i]);
        sip->RequestEnableConferencing(1);
        EXPECT_EQ(sip->m_bConferencing, row.on);
        for (size_t i = 0; i < row.members.size(); ++i)
            EXPECT_EQ(Member(DWORD(i + 1)), row.members[i]) << i + 1;
    }
}

} // namespace
