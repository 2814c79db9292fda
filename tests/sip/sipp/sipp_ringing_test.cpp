// Unanswered incoming calls against sipp as the caller: forwarded to the account's voice mail
// with a 302 once the built-in five rings have passed (the component's clock is moved on, not
// waited for), answered by auto answer after 6 s, refused or ended when nobody can take
// them, refused at once when the user hangs up, and sent to voice mail at once under
// do-not-disturb.
#include "../driver/SipDriver.h"
#include "SippPeer.h"
#include "SippScenarios.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace {

using sipdriver::Config;
using sipdriver::FreeUDPPort;
using sipptest::SippPeer;

constexpr DWORD kNoLine = 0xFFFFFFFF;
using sipptest::kSippLimit;
constexpr const char* kVoiceMail = "sip:vm@127.0.0.1:5999";

std::string Header(const std::string& message, const std::string& name) {
    std::smatch match;
    std::regex pattern("\\n" + name + ":[ \\t]*([^\\r\\n]*)", std::regex::icase);
    return std::regex_search(message, match, pattern) ? match[1].str() : "";
}

// sipp calls the phone and expects a final status; a failure is ACKed on the INVITE's
// transaction (RFC 3261 section 17.1.1.3).
std::string RefusedCaller(const std::string& uri, const std::string& status) {
    using namespace sipptest;
    return Scenario("refused", Request("INVITE", uri, true, "", "1", kInviteBranch) +
                                   Recv("100", true) + Recv("180", true) + Recv(status) +
                                   Request("ACK", uri, false, "", "1", kInviteBranch));
}

class SippRinging : public sipdriver::SipDriverFixture {
protected:
    std::string Phone() const { return "127.0.0.1:" + std::to_string(SIPPort()); }
    std::string PhoneURI() const { return "sip:alice@" + Phone(); }
    // The line the UI was first told an incoming call for, once it rings.
    DWORD RingingLine() const {
        DWORD line = kNoLine;
        Until(
            [&] {
                for (const CKoRecordedCall& call : ui->Calls())
                    if (call.pszMethod == std::string("NotifyLineState") && call.args[2] == "5")
                        line = DWORD(std::stoul(call.args[0]));
                return line != kNoLine;
            },
            8000);
        return line;
    }
    static std::vector<std::string> Statuses(const std::vector<std::string>& messages) {
        std::vector<std::string> statuses;
        for (const std::string& message : messages)
            statuses.push_back(message.rfind("SIP/2.0 ", 0) == 0 ? message.substr(8, 3) : "?");
        return statuses;
    }
};

TEST_F(SippRinging, ForwardedToVoiceMailAfterFiveRings) {
    const uint16_t port = FreeUDPPort();
    Start(std::string("[general]\nVoiceMailServer=") + kVoiceMail + "\n", true, port);
    SippPeer peer(RefusedCaller(PhoneURI(), "302"), port, {Phone()});
    const DWORD line = RingingLine();
    ASSERT_NE(line, kNoLine);
    Config().clockAhead = 30001;
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Statuses(got), (std::vector<std::string>{"100", "180", "302"}));
    EXPECT_EQ(Header(got[2], "Contact"), std::string("<") + kVoiceMail + ">") << got[2];
    EXPECT_EQ(Header(got[2], "To"), Header(got[1], "To"));
}

TEST_F(SippRinging, AutoAnsweredAfterSixSeconds) {
    const uint16_t port = FreeUDPPort();
    Start("[settings]\nAutoAnswerEnabled=1\n", true, port);
    SippPeer peer(sipptest::CallingPeer(PhoneURI()), port, {Phone()});
    const DWORD line = RingingLine();
    ASSERT_NE(line, kNoLine);
    Config().clockAhead = 6001;
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(Statuses(peer.Received()), (std::vector<std::string>{"100", "180", "200", "200"}));
    EXPECT_FALSE(Calls(ui, "NotifyRequestLineSelect(" + std::to_string(line) + ", 0)").empty());
}

// An account without voice mail stops ringing after 180 s: the call is ended and the caller
// refused at once with 486, even though the call rang far longer than a finished call is
// kept.
TEST_F(SippRinging, RingingStopsWithoutVoiceMail) {
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    SippPeer peer(RefusedCaller(PhoneURI(), "486"), port, {Phone()});
    const DWORD line = RingingLine();
    ASSERT_NE(line, kNoLine);
    Config().clockAhead = 180001;
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(Statuses(peer.Received()), (std::vector<std::string>{"100", "180", "486"}));
}

// A configured ring time-out of 8 s on an account without voice mail or forwarding: once it
// has passed (the clock moved on) the caller is refused with 486 at once, and the line says
// that it hangs up, never that it sends the call to voice mail.
TEST_F(SippRinging, ConfiguredRingTimeOutRefusesAndSaysSo) {
    const uint16_t port = FreeUDPPort();
    Start("[settings]\nMillisecondsUntilStopRingingWhenNoVoiceMail=8000\n", true, port);
    SippPeer peer(RefusedCaller(PhoneURI(), "486"), port, {Phone()});
    const DWORD line = RingingLine();
    ASSERT_NE(line, kNoLine);
    Config().clockAhead = 8001;
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(Statuses(peer.Received()), (std::vector<std::string>{"100", "180", "486"}));
    const std::string number = std::to_string(line);
    EXPECT_TRUE(Until([&] { return !Calls(ui, "NotifyLineHungUp(" + number + ")").empty(); }));
    EXPECT_FALSE(Calls(ui, "NotifyLineState(" + number + ", 0, 23, ").empty());
    EXPECT_TRUE(Calls(ui, "NotifyLineState(" + number + ", 0, 19, ").empty());
    EXPECT_TRUE(Calls(ui, "NotifyLineMessage(" + number + ", 1, ").empty());
}

// The user hangs up a call that still rings: the caller is refused with 486 at once, not
// left to the time-out of a pending answer.
TEST_F(SippRinging, HangingUpWhileRingingRefusesAtOnce) {
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    SippPeer peer(RefusedCaller(PhoneURI(), "486"), port, {Phone()});
    const DWORD line = RingingLine();
    ASSERT_NE(line, kNoLine);
    sip->RequestLineHangup(line);
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(Statuses(peer.Received()), (std::vector<std::string>{"100", "180", "486"}));
    EXPECT_TRUE(Until([&] { return CallRecords() == 0; }));
}

// Do-not-disturb: straight to voice mail where there is one, else refused as busy.
TEST_F(SippRinging, DoNotDisturb) {
    const struct {
        bool voiceMail;
        std::vector<std::string> statuses;
    } rows[] = {{true, {"100", "180", "302"}}, {false, {"100", "486"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.voiceMail);
        Stop();
        Config().sipPort = FreeUDPPort();
        const uint16_t port = FreeUDPPort();
        Start(std::string("[settings]\nDNDEnabled=1\n") +
                  (row.voiceMail ? std::string("[general]\nVoiceMailServer=") + kVoiceMail + "\n"
                                 : ""),
              true, port);
        SippPeer peer(RefusedCaller(PhoneURI(), row.statuses.back()), port, {Phone()});
        ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
        EXPECT_EQ(Statuses(peer.Received()), row.statuses);
    }
}

} // namespace
