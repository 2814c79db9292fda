// Calls of the SIP component against sipp on 127.0.0.1: placing a call (SDP offer, ACK,
// hold and resume, BYE), a 407 checked by sipp's verifyauth, giving up while it rings,
// answering and losing an incoming call, and blind transfers both ways. The component runs
// on its thread beside the test driver's stand-ins; each test starts its sipp peers on free
// ports and stops them by pid.
#include "../driver/SipDriver.h"
#include "../driver/SippRunner.h"
#include "DovSIPCall.h"
#include "SippCallFixture.h"
#include "SippPeer.h"
#include "SippRelay.h"
#include "SippScenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>
#include <vector>

namespace {

using sipdriver::FreeUDPPort;
using sipptest::Branch;
using sipptest::HasLine;
using sipptest::Header;
using sipptest::kNoLine;
using sipptest::kSippLimit;
using sipptest::Method;
using sipptest::OriginVersion;
using sipptest::SippPeer;
using sipptest::StartLine;

using SippCalls = sipptest::SippCallFixture;

// A peer that names its media host (not looked up: a peer could name any host) gets its
// audio sent to the address it signals from, rather than no audio at all.
TEST_F(SippCalls, AMediaHostNameFallsBackToTheSignallingSource) {
    const uint16_t port = FreeUDPPort();
    std::string scenario = sipptest::TargetPeer();
    for (size_t at = scenario.find("c=IN IP4 [media_ip]"); at != std::string::npos;
         at = scenario.find("c=IN IP4 [media_ip]"))
        scenario.replace(at, 19, "c=IN IP4 media.invalid");
    SippPeer peer(scenario, port);
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    const std::vector<std::string> told = Calls(rtp, "NotifyPeerRTPPort(1, ");
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.back().find("127.0.0.1:"), std::string::npos) << told.back();
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
}

TEST_F(SippCalls, PlacedCallWithHoldAndResume) {
    const uint16_t port = FreeUDPPort();
    SippPeer peer(sipptest::AnsweringPeer(), port);
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    sip->RequestLineSelect(kNoLine);
    ASSERT_TRUE(Reaches(1, LINE_STATE_ON_HOLD));
    sip->RequestLineSelect(1);
    ASSERT_TRUE(Until([&] { return UIStates(1).back() == LINE_STATE_CONNECTED; }));
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(UIStates(1), (std::vector<int>{1, 6, 7, 8, 9, 11, 16, 17, 18, 15, 16, 23}));

    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got),
              (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "INVITE", "ACK", "BYE"}));
    const std::string& invite = got[0];
    EXPECT_EQ(StartLine(invite), "INVITE sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_NE(invite.find("m=audio 20002 RTP/AVP 0 8 3 18 98 97 101\n"), std::string::npos)
        << invite;
    EXPECT_NE(invite.find("a=fmtp:101 0-15"), std::string::npos);
    EXPECT_NE(invite.find("c=IN IP4 127.0.0.1"), std::string::npos);
    EXPECT_EQ(Header(invite, "Content-Type"), "application/sdp");
    // RFC 3261 17.1.1.3: the ACK of a 2xx is a transaction of its own.
    EXPECT_NE(Branch(got[1]), Branch(invite));
    EXPECT_EQ(Header(got[1], "CSeq"),
              Header(invite, "CSeq").substr(0, Header(invite, "CSeq").find(' ')) + " ACK");
    // Hold and resume: the same session with a new version each time. RFC 3264 section 8.4:
    // the hold says sendonly beside the address 0.0.0.0 of older peers; the resume, sendrecv.
    EXPECT_TRUE(HasLine(invite, "a=sendrecv")) << invite;
    EXPECT_NE(got[2].find("c=IN IP4 0.0.0.0"), std::string::npos) << got[2];
    EXPECT_TRUE(HasLine(got[2], "a=sendonly")) << got[2];
    EXPECT_NE(got[4].find("c=IN IP4 127.0.0.1"), std::string::npos) << got[4];
    EXPECT_TRUE(HasLine(got[4], "a=sendrecv")) << got[4];
    EXPECT_EQ(OriginVersion(got[2]), OriginVersion(invite) + 1);
    EXPECT_EQ(OriginVersion(got[4]), OriginVersion(invite) + 2);
    EXPECT_EQ(Header(got[6], "Call-ID"), Header(invite, "Call-ID"));
    // sipp's answer chose PCMU and telephone events.
    EXPECT_FALSE(Calls(codec, "StartCodec(1, 0, ").empty());
    EXPECT_FALSE(Calls(ui, "NotifyUsingCodec(1, 0)").empty());
}

// RFC 3261 14.1: a refused hold leaves the call up; 491 is tried again after a random
// delay (2.1 to 4 s for the side that chose the Call-ID); 481 and 408 end the call.
struct TRefusal {
    int status;
    std::vector<int> states; // after the connected state, without the test's hang-up
    bool hangUp;             // the call is still up for the test to hang up
};

class SippRefusedHold : public SippCalls, public ::testing::WithParamInterface<TRefusal> {};

TEST_P(SippRefusedHold, CallStaysOrEnds) {
    const TRefusal& c = GetParam();
    const uint16_t port = FreeUDPPort();
    SippPeer peer(sipptest::RefusingPeer(c.status), port);
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    sip->RequestLineSelect(kNoLine);
    const int last = c.states.back();
    ASSERT_TRUE(Until([&] { return UIStates(1).back() == last; }));
    if (c.hangUp) sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<int> states = UIStates(1);
    std::vector<int> tail(std::find(states.begin(), states.end(), 16) + 1, states.end());
    if (c.hangUp) {
        ASSERT_EQ(tail.back(), LINE_STATE_HANGING_UP);
        tail.pop_back();
    }
    EXPECT_EQ(tail, c.states);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, SippRefusedHold,
    ::testing::Values(TRefusal{491, {17, 18}, true},
                      TRefusal{488, {17, 18}, true}, // held here: not asked again at once
                      TRefusal{481, {17, 23}, false}),
    [](const ::testing::TestParamInfo<TRefusal>& param) {
        return std::to_string(param.param.status);
    });

// RFC 3261 22.3: the INVITE challenged with 407 goes again with credentials that sipp's
// verifyauth accepts (a relay hands them over under the header name sipp reads).
TEST_F(SippCalls, ChallengedCallIsAuthenticated) {
    const uint16_t port = FreeUDPPort();
    SippPeer peer(sipptest::ChallengingPeer("alice", "secret"), port);
    sipptest::SippRelay relay(port);
    Start("", true, relay.Port());
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "BYE"}));
    EXPECT_NE(Header(got[2], "Authorization").find("username=\"alice\""), std::string::npos);
    EXPECT_NE(Branch(got[2]), Branch(got[0]));
}

// RFC 3261 17.1.1.2: an INVITE lost on the way goes again after T1 (500 ms) with the same
// branch, and the call completes on the retransmission; the first retransmission does it,
// so no second one (after 2 x T1 more) went out.
TEST_F(SippCalls, LostInviteIsRetransmittedAfterT1) {
    const uint16_t port = FreeUDPPort();
    SippPeer peer(sipptest::TargetPeer(), port);
    sipptest::SippRelay relay(port, true);
    Start("", true, relay.Port());
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    const auto invites = relay.Invites();
    ASSERT_EQ(invites.size(), 2u);
    EXPECT_GE(invites[1] - invites[0], std::chrono::milliseconds(500));
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(Methods(peer.Received()), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
}

// A live call is untouched by 10 000 OPTIONS outside it, each with a Call-ID of its own,
// sent by sipp as fast as they are answered (at most 50 unanswered): every one is answered
// 200 without a call record (RFC 3261 11.2), so the table never nears its bound; the
// component's clock runs fast during the stream so that the answers kept for retransmissions
// (RFC 3261 17.2.2) expire within it. In the end the live call's record is the only one.
TEST_F(SippCalls, LiveCallOutlastsTenThousandOptionsRequests) {
    const uint16_t port = FreeUDPPort();
    // Outlasts the stream's limit of 120 s with room for a loaded machine.
    SippPeer peer(sipptest::TargetPeer(), port, {"-timeout", "300s"});
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    ASSERT_EQ(LiveCalls(), 1u);
    ASSERT_EQ(CallRecords(), 1u);
    sipdriver::CSippRunner options;
    ASSERT_TRUE(options.Start(sipdriver::SippOptionsScenario(), SIPPort(), FreeUDPPort(),
                              {"-m", "10000", "-r", "1500", "-l", "50", "-timeout", "120s"}));
    size_t most = 0;
    int status = -1;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         status == -1 && std::chrono::steady_clock::now() < end;) {
        status = options.Poll(20);
        sipdriver::Config().clockAhead += 10000;
        most = std::max(most, CallRecords());
    }
    const long answered = options.Counter("SuccessfulCall(C)");
    EXPECT_EQ(status, 0) << options.Errors();
    EXPECT_EQ(answered, 10000) << options.Counter("FailedCall(C)") << " failed, "
                               << options.Counter("Retransmissions(C)") << " retransmissions";
    EXPECT_LT(most, size_t(kDovMaxLiveCalls)) << "the table reached its bound";
    EXPECT_TRUE(Until([&] { return LiveCalls() == 1; })) << LiveCalls() << " live calls";
    OnSIPThread([] { sipdriver::Config().clockAhead += 10000; });
    EXPECT_TRUE(Until([&] { return CallRecords() == 1; })) << CallRecords() << " records";
    EXPECT_EQ(UIStates(1).back(), LINE_STATE_CONNECTED);
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
}

// RFC 3261 9.1: hanging up while the peer rings sends CANCEL; its 487 is ACKed.
TEST_F(SippCalls, HangUpWhileRinging) {
    const uint16_t port = FreeUDPPort();
    SippPeer peer(sipptest::RingingPeer(), port);
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_RINGING));
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"INVITE", "CANCEL", "ACK"}));
    EXPECT_EQ(Branch(got[1]), Branch(got[0]));
    EXPECT_EQ(Branch(got[2]), Branch(got[0]));
    EXPECT_EQ(UIStates(1).back(), LINE_STATE_HANGING_UP);
}

TEST_F(SippCalls, IncomingCallAnswered) {
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    SippPeer peer(sipptest::CallingPeer("sip:alice@127.0.0.1:" + std::to_string(SIPPort())), port,
                  {"127.0.0.1:" + std::to_string(SIPPort())});
    ASSERT_TRUE(Until([&] { return IncomingLine() != kNoLine; }));
    const DWORD line = IncomingLine();
    ASSERT_TRUE(Reaches(line, LINE_STATE_INCOMING_ALERTING));
    EXPECT_FALSE(
        Calls(ui, "NotifyLineCallerID(" + std::to_string(line) + ", \"Bob Peer\"").empty());
    sip->RequestLineSelect(line);
    ASSERT_TRUE(Reaches(line, LINE_STATE_CONNECTED));
    ASSERT_TRUE(HungUp(line)); // sipp hangs up
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_EQ(UIStates(line), (std::vector<int>{3, 4, 5, 14, 16}));
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"100", "180", "200", "200"}));
    // RFC 3261 12.1.1: the 180 sets up an early dialog (To tag, Contact).
    EXPECT_NE(Header(got[1], "To").find(";tag="), std::string::npos) << got[1];
    EXPECT_NE(Header(got[1], "Contact").find("sip:"), std::string::npos) << got[1];
    EXPECT_EQ(Header(got[2], "To"), Header(got[1], "To"));
    // The answer: one audio line for the offer's one, PCMU first as the peer preferred it.
    EXPECT_NE(got[2].find("m=audio 20"), std::string::npos) << got[2];
    EXPECT_NE(got[2].find(" RTP/AVP 0 8 3 18 98 97 101\n"), std::string::npos) << got[2];
    EXPECT_EQ(Header(got[2], "Content-Type"), "application/sdp");
}

// A peer that offers iLBC in its 20 ms mode gets an answer naming the 30 ms mode, the only
// one built, which RFC 3952 section 5 has both sides use; the line's codec is iLBC.
TEST_F(SippCalls, IncomingIlbcCallAt20msIsAnsweredWith30ms) {
    const char* offer = "      v=0\n"
                        "      o=sipp 1 1 IN IP4 [local_ip]\n"
                        "      s=-\n"
                        "      c=IN IP4 [media_ip]\n"
                        "      t=0 0\n"
                        "      m=audio [media_port] RTP/AVP 97 0\n"
                        "      a=rtpmap:97 iLBC/8000\n"
                        "      a=fmtp:97 mode=20\n"
                        "      a=rtpmap:0 PCMU/8000\n";
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    SippPeer peer(sipptest::CallingPeer("sip:alice@127.0.0.1:" + std::to_string(SIPPort()), offer),
                  port, {"127.0.0.1:" + std::to_string(SIPPort())});
    ASSERT_TRUE(Until([&] { return IncomingLine() != kNoLine; }));
    const DWORD line = IncomingLine();
    ASSERT_TRUE(Reaches(line, LINE_STATE_INCOMING_ALERTING));
    sip->RequestLineSelect(line);
    ASSERT_TRUE(Reaches(line, LINE_STATE_CONNECTED));
    ASSERT_TRUE(HungUp(line));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_FALSE(Calls(codec, "StartCodec(" + std::to_string(line) + ", 98, ").empty());
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"100", "180", "200", "200"}));
    EXPECT_NE(got[2].find(" RTP/AVP 98 0 8 3 18 97 101\n"), std::string::npos) << got[2];
    EXPECT_NE(got[2].find("a=rtpmap:98 iLBC/8000\na=fmtp:98 mode=30\n"), std::string::npos)
        << got[2];
}

TEST_F(SippCalls, IncomingCallCancelledWhileRinging) {
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    SippPeer peer(sipptest::CancellingPeer("sip:alice@127.0.0.1:" + std::to_string(SIPPort())),
                  port, {"127.0.0.1:" + std::to_string(SIPPort())});
    ASSERT_TRUE(Until([&] { return IncomingLine() != kNoLine; }));
    const DWORD line = IncomingLine();
    ASSERT_TRUE(HungUp(line));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"100", "180", "487", "200"}));
    EXPECT_NE(Header(got[2], "CSeq").find("INVITE"), std::string::npos);
    EXPECT_NE(Header(got[3], "CSeq").find("CANCEL"), std::string::npos);
}

// RFC 3261 section 9.2: a CANCEL of the call that matches none of its transactions is
// answered 481 and changes nothing; the CANCEL of the INVITE still ends the call.
TEST_F(SippCalls, CancelOfNoTransactionIsAnswered481) {
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    SippPeer peer(sipptest::StrayCancellingPeer("sip:alice@127.0.0.1:" + std::to_string(SIPPort())),
                  port, {"127.0.0.1:" + std::to_string(SIPPort())});
    ASSERT_TRUE(Until([&] { return IncomingLine() != kNoLine; }, 8000));
    const DWORD line = IncomingLine();
    ASSERT_TRUE(HungUp(line));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"100", "180", "481", "487", "200"}));
    EXPECT_EQ(Header(got[2], "CSeq"), "1 CANCEL");
    EXPECT_NE(Header(got[2], "Via").find("branch=z9hG4bK"), std::string::npos);
    EXPECT_NE(Header(got[2], "Via").find("stray"), std::string::npos) << got[2];
    EXPECT_EQ(Header(got[2], "Call-ID"), Header(got[0], "Call-ID"));
}

// RFC 3261 19.1.1: the password of a dialled URI, and of a URI the call is redirected to,
// stays off the wire and out of the call list; the call itself goes through.
TEST_F(SippCalls, APasswordInADialledURINeverGoesOnTheWire) {
    const uint16_t port = FreeUDPPort();
    SippPeer proxy(sipptest::RedirectingProxy("sip:carol:pw2@127.0.0.1"), port);
    Start("", true, port);
    Dial("sip:bob:secret@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    sip->RequestLineHangup(1);
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(proxy.Wait(kSippLimit), 0) << proxy.Log("_errors.log");

    const std::vector<std::string> got = proxy.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "BYE"}));
    EXPECT_EQ(StartLine(got[0]), "INVITE sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_EQ(Header(got[0], "To"), "<sip:bob@127.0.0.1>");
    EXPECT_EQ(StartLine(got[2]), "INVITE sip:carol@127.0.0.1 SIP/2.0");
    EXPECT_EQ(Header(got[2], "To"), "<sip:carol@127.0.0.1>");
    for (const std::string& message : got) {
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
        EXPECT_EQ(message.find("pw2"), std::string::npos) << message;
    }
    for (const std::string& call : Calls(ui, "NotifyCallRequested("))
        EXPECT_EQ(call.find("secret"), std::string::npos) << call;
}

// RFC 3515: our REFER is accepted and its progress arrives by NOTIFY; the final 200 ends
// the call here.
TEST_F(SippCalls, BlindTransferOut) {
    const uint16_t port = FreeUDPPort();
    SippPeer peer(sipptest::TransferredPeer(), port);
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED)) << peer.Log("_errors.log");
    sip->RequestTransfer(1, "sip:carol@127.0.0.1");
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got),
              (std::vector<std::string>{"INVITE", "ACK", "REFER", "200", "200", "BYE"}));
    EXPECT_EQ(Header(got[2], "Refer-To").rfind("<sip:carol@127.0.0.1", 0), 0u) << got[2];
    std::vector<std::string> messages = LineMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Call transfer status: OK"),
              messages.end());
}

// The peer asks this phone to call a target in the account's domain: the call is held,
// the target called, its progress reported by NOTIFY, and the first call ended once the
// target answers.
TEST_F(SippCalls, BlindTransferIn) {
    const uint16_t port = FreeUDPPort();
    const uint16_t targetPort = FreeUDPPort();
    const std::string target = "sip:carol@127.0.0.1:" + std::to_string(targetPort);
    SippPeer transferor(sipptest::TransferringPeer(target), port);
    SippPeer carol(sipptest::TargetPeer(), targetPort);
    Start("[general]\nDirectDialIP=1\n", true, port);
    Dial("sip:bob@127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    ASSERT_TRUE(HungUp(1));
    ASSERT_EQ(transferor.Wait(kSippLimit), 0) << transferor.Log("_errors.log");
    DWORD placed = kNoLine;
    for (const std::string& text : Calls(ui, "NotifyCallRequested("))
        if (text.find("carol") != std::string::npos) placed = DWORD(std::stoul(text.substr(20)));
    ASSERT_NE(placed, kNoLine);
    ASSERT_TRUE(Reaches(placed, LINE_STATE_CONNECTED));
    sip->RequestLineHangup(placed);
    ASSERT_EQ(carol.Wait(kSippLimit), 0) << carol.Log("_errors.log");

    std::vector<std::string> got = transferor.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"INVITE", "ACK", "202", "INVITE", "ACK",
                                                      "NOTIFY", "NOTIFY", "NOTIFY", "BYE"}));
    EXPECT_NE(got[3].find("c=IN IP4 0.0.0.0"), std::string::npos); // this call held
    EXPECT_EQ(Header(got[5], "Event"), "refer");
    EXPECT_EQ(Header(got[5], "Subscription-State"), "active");
    EXPECT_NE(got[5].find("SIP/2.0 100 "), std::string::npos) << got[5];
    EXPECT_NE(got[6].find("SIP/2.0 180 "), std::string::npos) << got[6];
    EXPECT_EQ(Header(got[7], "Subscription-State").rfind("terminated", 0), 0u);
    EXPECT_NE(Header(got[7], "Subscription-State").find("reason=noresource"), std::string::npos);
    EXPECT_NE(got[7].find("SIP/2.0 200 "), std::string::npos) << got[7];
    EXPECT_EQ(Header(got[7], "Content-Type"), "message/sipfrag");
}

// %XX escapes decoded.
std::string Unescaped(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string Tag(const std::string& header) {
    size_t at = header.find(";tag=");
    return at == std::string::npos ? "" : header.substr(at + 5, header.find(';', at + 5) - at - 5);
}

// RFC 3891 section 6: the held call is handed to the other peer with a REFER whose Refer-To
// carries Replaces naming the held dialog as that peer will see it; the NOTIFY of success
// ends both calls here.
TEST_F(SippCalls, AttendedTransferOut) {
    const uint16_t heldPort = FreeUDPPort();
    const uint16_t referredPort = FreeUDPPort();
    SippPeer held(sipptest::HeldPeer(), heldPort);
    SippPeer referred(sipptest::ReferredPeer(), referredPort);
    Start("[general]\nDirectDialIP=1\n", true, heldPort);
    Dial("sip:bob@127.0.0.1:" + std::to_string(heldPort));
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    sip->RequestLineSelect(2);
    const std::string carol = "sip:carol@127.0.0.1:" + std::to_string(referredPort);
    sip->RequestCall(2, carol.c_str(), 0, nullptr);
    ASSERT_TRUE(Reaches(2, LINE_STATE_CONNECTED));
    ASSERT_TRUE(Reaches(1, LINE_STATE_ON_HOLD));
    sip->RequestMonitoredTransfer(1, 2);
    ASSERT_TRUE(HungUp(1));
    ASSERT_TRUE(HungUp(2));
    ASSERT_EQ(held.Wait(kSippLimit), 0) << held.Log("_errors.log");
    ASSERT_EQ(referred.Wait(kSippLimit), 0) << referred.Log("_errors.log");

    std::vector<std::string> heldGot = held.Received();
    std::vector<std::string> referredGot = referred.Received();
    ASSERT_EQ(Methods(heldGot),
              (std::vector<std::string>{"INVITE", "ACK", "INVITE", "ACK", "BYE"}));
    ASSERT_EQ(Methods(referredGot),
              (std::vector<std::string>{"INVITE", "ACK", "REFER", "200", "BYE"}));
    const std::string& bye = heldGot[4];
    std::string referTo = Unescaped(Header(referredGot[2], "Refer-To"));
    EXPECT_EQ(referTo.rfind("<sip:bob@127.0.0.1:" + std::to_string(heldPort), 0), 0u) << referTo;
    EXPECT_NE(referTo.find("?Replaces=" + Header(bye, "Call-ID") + ";to-tag=" +
                           Tag(Header(bye, "To")) + ";from-tag=" + Tag(Header(bye, "From"))),
              std::string::npos)
        << referTo;
}

// RFC 3891 section 3: a call that replaces the dialog in use is answered at once, and the
// replaced call is ended once the new one is connected.
TEST_F(SippCalls, AttendedTransferIn) {
    const uint16_t heldPort = FreeUDPPort();
    const uint16_t callerPort = FreeUDPPort();
    SippPeer replaced(sipptest::HeldPeer(), heldPort);
    Start("", true, heldPort);
    Dial("sip:bob@127.0.0.1");
    ASSERT_TRUE(Reaches(1, LINE_STATE_CONNECTED));
    std::vector<std::string> got = replaced.Received();
    std::vector<std::string> sent = replaced.Sent();
    ASSERT_FALSE(got.empty());
    ASSERT_GE(sent.size(), 2u);
    // The dialog as this phone sees it: its tag is the to-tag, the peer's the from-tag.
    const std::string replaces = Header(got[0], "Call-ID") +
                                 ";to-tag=" + Tag(Header(got[0], "From")) +
                                 ";from-tag=" + Tag(Header(sent.back(), "To"));
    const std::string phone = "127.0.0.1:" + std::to_string(SIPPort());
    SippPeer caller(sipptest::ReplacingPeer("sip:alice@" + phone, replaces), callerPort, {phone});
    ASSERT_TRUE(HungUp(1));
    ASSERT_TRUE(Until([&] { return IncomingLine() != kNoLine; }));
    const DWORD line = IncomingLine();
    ASSERT_EQ(caller.Wait(kSippLimit), 0) << caller.Log("_errors.log");
    ASSERT_EQ(replaced.Wait(kSippLimit), 0) << replaced.Log("_errors.log");
    EXPECT_EQ(UIStates(line), (std::vector<int>{3, 4, 5, 14, 16}));
    EXPECT_TRUE(HungUp(line));
}

// A target outside the account's domain is not called: the transfer fails by NOTIFY.
TEST_F(SippCalls, TransferToAnotherDomainIsRefused) {
    const uint16_t port = FreeUDPPort();
    const std::string transferor = sipptest::Scenario(
        "refer",
        sipptest::RecvInviteNotingCaller() + sipptest::Answer("200 OK", true) +
            sipptest::Recv("ACK") +
            sipptest::DialogRequest("REFER", "1", "      Refer-To: <sip:0900@example.net>\n") +
            sipptest::Recv("202") + sipptest::Recv("NOTIFY") + sipptest::Answer("200 OK"));
    SippPeer peer(transferor, port);
    Start("", true, port);
    Dial("sip:bob@127.0.0.1");
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    std::vector<std::string> got = peer.Received();
    ASSERT_EQ(Methods(got), (std::vector<std::string>{"INVITE", "ACK", "202", "NOTIFY"}));
    EXPECT_NE(got[3].find("SIP/2.0 403 Forbidden"), std::string::npos) << got[3];
    EXPECT_TRUE(Calls(ui, "NotifyCallRequested(").size() == 1);
    EXPECT_EQ(UIStates(1).back(), LINE_STATE_CONNECTED);
}

// A PBX writes its own address into Refer-To: a target whose host is one of the account's
// servers is called like one in the account's domain (here a name).
TEST_F(SippCalls, TransferToTheAccountServerIsAccepted) {
    const uint16_t port = FreeUDPPort();
    const std::string transferor = sipptest::Scenario(
        "refer",
        sipptest::RecvInviteNotingCaller() + sipptest::Answer("200 OK", true) +
            sipptest::Recv("ACK") +
            sipptest::DialogRequest("REFER", "1", "      Refer-To: <sip:0900@127.0.0.1>\n") +
            sipptest::Recv("202"));
    SippPeer peer(transferor, port);
    Start("[general]\nDomain=pbx.example\n", true, port);
    Dial("sip:bob@pbx.example");
    ASSERT_EQ(peer.Wait(kSippLimit), 0) << peer.Log("_errors.log");
    EXPECT_TRUE(Until([&] {
        for (const std::string& text : Calls(ui, "NotifyCallRequested("))
            if (text.find("0900@127.0.0.1") != std::string::npos) return true;
        return false;
    }));
}

} // namespace
