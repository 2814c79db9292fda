// Holds against sipp (RFC 3264 sections 6.1 and 8.4): sipp calls the phone and holds the call
// with each form a peer may use (sendonly, inactive, recvonly, the address 0.0.0.0 of RFC
// 2543), then takes it back; the phone answers each with the direction that mirrors it and
// tells the RTP manager whether the peer takes its audio. A phone held by its peer holds the
// call in turn with an inactive offer.
#include "SippCallFixture.h"
#include "SippPeer.h"
#include "SippScenarios.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using sipdriver::FreeUDPPort;
using sipptest::HasLine;
using sipptest::Header;
using sipptest::kNoLine;
using sipptest::kSippLimit;
using sipptest::SippPeer;

// sipp's SDP with a direction attribute added and, for the hold of RFC 2543, the address
// 0.0.0.0.
std::string PeerSDP(const std::string& attribute, bool nullAddress = false) {
    std::string body = sipptest::kSippSDP;
    if (nullAddress) body.replace(body.find("[media_ip]"), 10, "0.0.0.0");
    if (!attribute.empty()) body += "      " + attribute + "\n";
    return body;
}

// sipp's in-dialog INVITE (a new offer) and the ACK of its 2xx.
std::string Reinvite(const std::string& uri, const std::string& cseq, const std::string& body) {
    using namespace sipptest;
    return Request("INVITE", uri, true, "", cseq, "", true, body.c_str()) + Recv("100", true) +
           Recv("200") + Request("ACK", uri, false, "", cseq);
}

// sipp calls the phone; once answered, it sends one re-INVITE per body, then hangs up.
std::string HoldingCaller(const std::string& uri, const std::vector<std::string>& bodies) {
    using namespace sipptest;
    std::string text = Request("INVITE", uri, true, "", "1", kInviteBranch) + Recv("100", true) +
                       "  <recv response=\"180\" rrs=\"true\" />\n" +
                       "  <recv response=\"200\" rrs=\"true\" />\n" +
                       Request("ACK", uri, false, "", "1");
    int cseq = 2;
    for (const std::string& body : bodies)
        text += Reinvite(uri, std::to_string(cseq++), body);
    return Scenario("holding",
                    text + Request("BYE", uri, false, "", std::to_string(cseq)) + Recv("200"));
}

// sipp's 2xx, with body, to a request of the phone inside the dialog (its To has our tag).
std::string AnswerInDialog(const std::string& body) {
    return sipptest::SendText(
        "      SIP/2.0 200 OK\n      [last_Via:]\n      [last_From:]\n      [last_To:]\n"
        "      [last_Call-ID:]\n      [last_CSeq:]\n"
        "      Contact: <sip:bob@[local_ip]:[local_port]>\n"
        "      Content-Type: application/sdp\n      Content-Length: [len]\n\n" +
        body);
}

class SippHold : public sipptest::SippCallFixture {
protected:
    // Starts the phone, then sipp with the scenario; answers the call when it rings.
    DWORD AnswerCall(std::unique_ptr<SippPeer>& peer, const std::string& scenario) {
        const uint16_t port = FreeUDPPort();
        Start("", true, port);
        peer = std::make_unique<SippPeer>(
            scenario, port,
            std::vector<std::string>{"127.0.0.1:" + std::to_string(SIPPort()), "-timeout", "60s"});
        if (!Until([&] { return IncomingLine() != kNoLine; })) return kNoLine;
        const DWORD line = IncomingLine();
        if (!Reaches(line, LINE_STATE_INCOMING_ALERTING)) return kNoLine;
        sip->RequestLineSelect(line);
        return Reaches(line, LINE_STATE_CONNECTED) ? line : kNoLine;
    }
    // What the RTP manager was told of the peer taking the line's audio, repeats left out.
    std::vector<int> TakesMedia(DWORD line) const {
        std::vector<int> told;
        const std::string prefix = "NotifyPeerTakesMedia(" + std::to_string(line) + ", ";
        for (const std::string& call : Calls(rtp, prefix)) {
            const int takes = std::stoi(call.substr(prefix.size()));
            if (told.empty() || told.back() != takes) told.push_back(takes);
        }
        return told;
    }
    // The phone's answers (2xx) to sipp's INVITEs, by CSeq number from 1.
    static std::vector<std::string> InviteAnswers(const std::vector<std::string>& received) {
        std::vector<std::string> answers;
        for (const std::string& message : received)
            if (message.rfind("SIP/2.0 200", 0) == 0 &&
                Header(message, "CSeq").find("INVITE") != std::string::npos)
                answers.push_back(message);
        return answers;
    }
};

struct THoldForm {
    const char* name;
    const char* attribute; // sipp's direction line, empty for none
    bool nullAddress;      // c=IN IP4 0.0.0.0
    const char* answer;    // the phone's direction line in its answer
    bool takesMedia;       // the peer takes the phone's audio while it holds
};

class SippHoldForms : public SippHold, public ::testing::WithParamInterface<THoldForm> {};

TEST_P(SippHoldForms, AnsweredWithTheMirroredDirectionAndUndoneByAResume) {
    const THoldForm& form = GetParam();
    std::unique_ptr<SippPeer> peer;
    const std::string uri = "sip:alice@127.0.0.1";
    const DWORD line = AnswerCall(
        peer, HoldingCaller(uri, {PeerSDP(form.attribute, form.nullAddress), PeerSDP("")}));
    ASSERT_NE(line, kNoLine);
    ASSERT_TRUE(HungUp(line)); // sipp hangs up after the resume
    ASSERT_EQ(peer->Wait(kSippLimit), 0) << peer->Log("_errors.log");
    const std::vector<std::string> answers = InviteAnswers(peer->Received());
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_TRUE(HasLine(answers[0], "a=sendrecv")) << answers[0];
    EXPECT_TRUE(HasLine(answers[1], form.answer)) << answers[1];
    // Only this side's hold writes 0.0.0.0.
    EXPECT_NE(answers[1].find("c=IN IP4 127.0.0.1"), std::string::npos) << answers[1];
    EXPECT_TRUE(HasLine(answers[2], "a=sendrecv")) << answers[2];
    const std::vector<int> told = form.takesMedia ? std::vector<int>{1} : std::vector<int>{1, 0, 1};
    EXPECT_EQ(TakesMedia(line), told);
    // The call stayed connected throughout: a peer's hold is no state of this line.
    EXPECT_EQ(UIStates(line), (std::vector<int>{3, 4, 5, 14, 16}));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, SippHoldForms,
    ::testing::Values(THoldForm{"SendOnly", "a=sendonly", false, "a=recvonly", false},
                      THoldForm{"Inactive", "a=inactive", false, "a=inactive", false},
                      THoldForm{"NullAddress", "", true, "a=inactive", false},
                      THoldForm{"RecvOnly", "a=recvonly", false, "a=sendonly", true}),
    [](const ::testing::TestParamInfo<THoldForm>& param) { return param.param.name; });

// RFC 3264 section 8.4: a stream the peer holds (recvonly here) is held by marking it
// inactive; taking the call back offers sendrecv again, while the peer keeps its own hold
// until it ends it.
TEST_F(SippHold, AHeldPhoneHoldsWithInactive) {
    using namespace sipptest;
    const std::string uri = "sip:alice@127.0.0.1";
    const std::string scenario = Scenario(
        "held-then-holding", Request("INVITE", uri, true, "", "1", kInviteBranch) +
                                 Recv("100", true) + "  <recv response=\"180\" rrs=\"true\" />\n" +
                                 "  <recv response=\"200\" rrs=\"true\" />\n" +
                                 Request("ACK", uri, false, "", "1") +
                                 Reinvite(uri, "2", PeerSDP("a=sendonly")) + Recv("INVITE") +
                                 AnswerInDialog(PeerSDP("a=inactive")) + Recv("ACK") +
                                 Recv("INVITE") + AnswerInDialog(PeerSDP("a=sendrecv")) +
                                 Recv("ACK") + Request("BYE", uri, false, "", "3") + Recv("200"));
    std::unique_ptr<SippPeer> peer;
    const DWORD line = AnswerCall(peer, scenario);
    ASSERT_NE(line, kNoLine);
    ASSERT_TRUE(Until([&] { return TakesMedia(line) == std::vector<int>{1, 0}; }));
    sip->RequestLineSelect(kNoLine);
    ASSERT_TRUE(Reaches(line, LINE_STATE_ON_HOLD));
    sip->RequestLineSelect(line);
    ASSERT_TRUE(Until([&] { return UIStates(line).back() == LINE_STATE_CONNECTED; }));
    ASSERT_TRUE(HungUp(line));
    ASSERT_EQ(peer->Wait(kSippLimit), 0) << peer->Log("_errors.log");

    std::vector<std::string> invites;
    for (const std::string& message : peer->Received())
        if (message.rfind("INVITE ", 0) == 0) invites.push_back(message);
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_NE(invites[0].find("c=IN IP4 0.0.0.0"), std::string::npos) << invites[0];
    EXPECT_TRUE(HasLine(invites[0], "a=inactive")) << invites[0];
    EXPECT_NE(invites[1].find("c=IN IP4 127.0.0.1"), std::string::npos) << invites[1];
    EXPECT_TRUE(HasLine(invites[1], "a=sendrecv")) << invites[1];
    EXPECT_EQ(TakesMedia(line), (std::vector<int>{1, 0, 1}));
}

} // namespace
