// The ringing timers of the call tick on the test's clock: forwarding to voice mail after the
// forward delay (30 s with the built-in five rings), the stop-ringing delay of an account
// without voice mail (180 s), after which it forwards or refuses the call, and auto answer
// (6 s), which keeps a call from being forwarded only while it can take it.
// Every delay counts from the INVITE's arrival and is passed only when strictly exceeded.
#include "SipUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Texts = std::vector<std::string>;

constexpr DWORD kRinging = 3;  // the incoming call's line
constexpr DWORD kSelected = 1; // another line the user took, when a row asks for one

struct TRingRow {
    const char* name;
    bool voiceMail;
    bool autoAnswer;
    bool autoConference;
    bool otherSelected;
    std::vector<uint64_t> ticks;  // [ms] after the INVITE's arrival, one call tick each
    std::vector<uint32_t> states; // the ringing line's state after each tick
    bool selected;                // the line was selected and the UI told so
    bool forwardTo = false;       // the account forwards calls instead of voice mail
};

class SipRingingTimers : public sipunit::SipUnitFixture,
                         public ::testing::WithParamInterface<TRingRow> {
protected:
    void SetUp() override {
        SipUnitFixture::SetUp();
        const TRingRow& row = GetParam();
        std::string settings = "[general]\nUsername=alice\nDisplayName=Alice\nPassword="
                               "secret\nDomain=127.0.0.1\nProxyServer=127.0.0.1:5060\n"
                               "ProxyServerEnabled=1\n";
        if (row.voiceMail) settings += "VoiceMailServer=sip:vm@127.0.0.1\n";
        if (row.forwardTo) settings += "UseVoiceMail=0\nForwardTo=sip:fw@127.0.0.1\n";
        settings += std::string("[settings]\nAutoAnswerEnabled=") + (row.autoAnswer ? "1" : "0") +
                    "\nAutoConferenceEnabled=" + (row.autoConference ? "1" : "0") + "\n";
        Start(settings);
        ASSERT_EQ(sip->GetRegistrationCount(), 1u);
    }
};

TEST_P(SipRingingTimers, ForwardStopOrAnswer) {
    const TRingRow& row = GetParam();
    if (row.otherSelected) sip->RequestLineSelect(kSelected);
    TLineInfo* line = sip->NewLine(kRinging, CKoString("ring@127.0.0.9"), 0);
    ASSERT_NE(line, nullptr);
    const uint64_t arrival = sip->clock;
    sip->SetLineState(line, LINE_STATE_INCOMING_ALERTING);
    ClearRecords();
    for (size_t i = 0; i < row.ticks.size(); ++i) {
        SCOPED_TRACE(row.ticks[i]);
        sip->clock = arrival + row.ticks[i];
        sip->RunCallTick();
        TLineInfo* now = sip->FindLine(kRinging);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->m_dwState, row.states[i]);
    }
    const Texts uiTexts = ui->Texts();
    auto told = [&](const std::string& text) {
        return std::find(uiTexts.begin(), uiTexts.end(), text) != uiTexts.end();
    };
    // State 19 redirects to voice mail or the forward address; a call that can go nowhere is
    // refused (23) without a word of forwarding or voice mail.
    const bool forwarded = row.states.back() == LINE_STATE_SENDING_TO_VOICE_MAIL;
    EXPECT_EQ(told("NotifyLineMessage(3, 1, \"Forwarding incoming call...\")"), forwarded);
    EXPECT_EQ(told("NotifyLineState(3, 0, 19, 0)"), forwarded);
    EXPECT_EQ(told("NotifyRequestLineSelect(3, 0)"), row.selected);
    EXPECT_EQ(sip->GetSelectedLine(),
              row.selected ? kRinging : (row.otherSelected ? kSelected : kDovNoLine));
}

constexpr uint32_t kRing = LINE_STATE_INCOMING_ALERTING;
constexpr uint32_t kForward = LINE_STATE_SENDING_TO_VOICE_MAIL;
constexpr uint32_t kAnswer = LINE_STATE_ANSWERING;

INSTANTIATE_TEST_SUITE_P(
    Rows, SipRingingTimers,
    ::testing::Values(
        // The built-in five rings: 30000 ms.
        TRingRow{"VoiceMailAfterFiveRings",
                 true,
                 false,
                 false,
                 false,
                 {30000, 30001},
                 {kRing, kForward},
                 false},
        // Without voice mail the call rings on until the stop-ringing delay.
        TRingRow{"NoVoiceMailStopsRinging",
                 false,
                 false,
                 false,
                 false,
                 {30001, 180000, 180001},
                 {kRing, kRing, LINE_STATE_HANGING_UP},
                 false},
        // An account that forwards its calls does so once the stop-ringing delay has passed.
        TRingRow{"ForwardToWhenRingingStops",
                 false,
                 false,
                 false,
                 false,
                 {180000, 180001},
                 {kRing, kForward},
                 false,
                 true},
        // Auto answer with no line in use: the line is selected and answered.
        TRingRow{"AutoAnswer", true, true, false, false, {6000, 6001}, {kRing, kAnswer}, true},
        // The user is on another line: the call is not answered and rings until its ring
        // time-out like any other, so that it cannot hold a line for ever.
        TRingRow{"AutoAnswerWhileBusy",
                 true,
                 true,
                 false,
                 true,
                 {6001, 30000, 30001},
                 {kRing, kRing, kForward},
                 false},
        TRingRow{"AutoAnswerWhileBusyNoVoiceMail",
                 false,
                 true,
                 false,
                 true,
                 {6001, 180000, 180001},
                 {kRing, kRing, LINE_STATE_HANGING_UP},
                 false},
        // Auto conference answers whatever is selected; the line joins once connected.
        TRingRow{"AutoAnswerIntoConference", true, true, true, true, {6001}, {kAnswer}, false}),
    [](const ::testing::TestParamInfo<TRingRow>& param) { return param.param.name; });

class SipRingingSwitches : public sipunit::SipUnitFixture {
protected:
    void StartWithAccount(bool voiceMail) {
        Start(std::string("[general]\nUsername=alice\nDisplayName=Alice\nPassword=secret\nDomain="
                          "127.0.0.1\nProxyServer=127.0.0.1\n"
                          "ProxyServerEnabled=1\n") +
              (voiceMail ? "VoiceMailServer=sip:vm@127.0.0.1\n" : ""));
    }
};

// A new delay from the UI holds until the settings are read again.
TEST_F(SipRingingSwitches, UIDelayLastsUntilTheSettingsAreRead) {
    StartWithAccount(true);
    sip->RequestDurationUntilForwardToVoiceMail(12000);
    TLineInfo* line = sip->NewLine(kRinging, CKoString("ring@127.0.0.9"), 0);
    sip->SetLineState(line, kRing);
    sip->clock += 12001;
    sip->RunCallTick();
    EXPECT_EQ(line->m_dwState, kForward);
    sip->NotifyReloadSettings();
    EXPECT_EQ(sip->m_dwForwardToVoiceMailDelay, 30000u);
}

// Do-not-disturb with voice mail sends a new call there as soon as it rings.
TEST_F(SipRingingSwitches, DoNotDisturbSendsToVoiceMailAtOnce) {
    StartWithAccount(true);
    sip->RequestDND(1);
    EXPECT_FALSE(sip->MustRefuseNewCall(0));
    TLineInfo* line = sip->NewLine(kRinging, CKoString("dnd@127.0.0.9"), 0);
    sip->SetLineState(line, LINE_STATE_INCOMING_MEDIA_READY);
    sip->EvaluateLines();
    EXPECT_EQ(line->m_dwState, kForward);
}

// Without voice mail or forwarding, do-not-disturb refuses a new call before it gets a line.
TEST_F(SipRingingSwitches, DoNotDisturbWithoutVoiceMailRefuses) {
    StartWithAccount(false);
    sip->RequestDND(1);
    EXPECT_TRUE(sip->MustRefuseNewCall(0));
    sip->RequestDND(0);
    EXPECT_FALSE(sip->MustRefuseNewCall(0));
}

} // namespace
