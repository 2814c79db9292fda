// Peers that flood the phone with requests of new Call-IDs against the running component:
// refused INVITEs of every kind leave no call record behind, OPTIONS are all answered
// without one, and a table full of live calls answers 503 with Retry-After instead of
// dropping the request, while the user can still place a call.
#include "../driver/SipDriver.h"
#include "SippMessages.h"
#include "SippPeer.h"
#include "SippScenarios.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using sipdriver::FreeUDPPort;
using sipptest::SippPeer;

constexpr auto kFloodLimit = std::chrono::seconds(300);

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// sipp's INVITE (new Call-ID per call), resent until the phone answers it, answered with a
// final status that sipp ACKs on the INVITE's transaction (RFC 3261 section 17.1.1.3).
std::string RefusedInvites(const std::string& uri, const std::string& status,
                           const std::string& extra, bool foreignTag) {
    using namespace sipptest;
    std::string invite = Resent(Request("INVITE", uri, true, extra, "1", kInviteBranch, false));
    if (foreignTag) invite = Replace(invite, "To: <" + uri + ">", "To: <" + uri + ">;tag=gone");
    return Scenario("refused", invite + Recv("100", true) + Recv("180", true) + Recv(status) +
                                   Request("ACK", uri, false, "", "1", kInviteBranch));
}

// OPTIONS outside any dialog, one Call-ID per request, resent until answered.
std::string OptionsFlood(const std::string& uri) {
    using namespace sipptest;
    return Scenario("options",
                    Resent(Request("OPTIONS", uri, false, "", "1", "", false)) + Recv("200"));
}

// The end of a long log: after a flood, sipp's error log begins with the harmless notes of
// late retransmissions, and the call that failed comes last.
std::string Tail(const std::string& text, size_t length) {
    return text.size() > length ? text.substr(text.size() - length) : text;
}

class SippFlood : public sipdriver::SipDriverFixture {
protected:
    std::string Phone() const { return "127.0.0.1:" + std::to_string(SIPPort()); }
    std::string PhoneURI() const { return "sip:alice@" + Phone(); }
    // sipp sends count calls at rate per second; true when every one of them succeeded.
    // A call that waits far longer than the phone ever resends its answer is stuck: sipp ends
    // it and names it in its error log. At its global limit sipp only stops starting calls and
    // waits for the open ones, so it is told to fail there instead; both come before the test
    // stops waiting, so a stuck flood reports itself rather than running on in silence.
    static std::vector<std::string> FloodArgs(int count, int rate) {
        return {"-m",
                std::to_string(count),
                "-r",
                std::to_string(rate),
                "-l",
                "2000",
                "-recv_timeout",
                "120s",
                "-timeout",
                "280s",
                "-timeout_error"};
    }
    // Waits until the table holds only live calls and returns their number.
    size_t LiveCallsOnceSettled() {
        Until([&] { return CallRecords() == LiveCalls(); });
        EXPECT_EQ(CallRecords(), LiveCalls());
        return LiveCalls();
    }
};

struct TRefusalRow {
    const char* name;
    const char* settings;
    const char* status;
    const char* extra;
    bool foreignTag;
    bool lineInUse; // a ringing call takes the only line first
};

class SippRefusals : public SippFlood, public ::testing::WithParamInterface<TRefusalRow> {};

// Every refused INVITE finishes its call record, reported to the lines or not; the call tick
// then deletes it, so no number of them locks the phone out.
TEST_P(SippRefusals, LeaveOnlyLiveCalls) {
    const TRefusalRow& row = GetParam();
    const uint16_t port = FreeUDPPort();
    Start(row.settings, true, port);
    std::unique_ptr<SippPeer> ringing;
    if (row.lineInUse) {
        ringing = std::make_unique<SippPeer>(sipptest::CallingPeer(PhoneURI()), FreeUDPPort(),
                                             std::vector<std::string>{Phone()});
        ASSERT_TRUE(Until([&] { return LiveCalls() == 1; }));
    }
    std::vector<std::string> args = FloodArgs(2000, 400);
    args.push_back(Phone());
    SippPeer flood(RefusedInvites(PhoneURI(), row.status, row.extra, row.foreignTag), port, args);
    ASSERT_EQ(flood.Wait(kFloodLimit), 0) << Tail(flood.Log("_errors.log"), 3000);
    EXPECT_EQ(LiveCallsOnceSettled(), row.lineInUse ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SippRefusals,
    ::testing::Values(
        TRefusalRow{"AllLinesBusy", "[settings]\nTotalLines=1\nTotalLinesIncludingHidden=1\n",
                    "486", "", false, true},
        TRefusalRow{"DoNotDisturb", "[settings]\nDNDEnabled=1\n", "486", "", false, false},
        TRefusalRow{"UnknownReplaces", "", "481",
                    "      Replaces: nobody@nowhere;to-tag=1;from-tag=2\n", false, false},
        TRefusalRow{"ForeignToTag", "", "481", "", true, false}),
    [](const ::testing::TestParamInfo<TRefusalRow>& param) { return param.param.name; });

// Every OPTIONS of a flood is answered, and none leaves a call record: the answer needs
// no dialog (RFC 3261 section 11.2).
TEST_F(SippFlood, OptionsAreAllAnsweredWithoutCallRecords) {
    const struct { int count, rate; } rows[] = {{2000, 200}, {10000, 500}};
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        std::vector<std::string> args = FloodArgs(row.count, row.rate);
        args.push_back(Phone());
        SippPeer flood(OptionsFlood(PhoneURI()), port, args);
        ASSERT_EQ(flood.Wait(kFloodLimit), 0) << flood.Log("_errors.log");
        EXPECT_EQ(CallRecords(), 0u);
    }
}

// A table that holds only live calls of peers answers a new INVITE 503 with Retry-After
// (RFC 3261 section 21.5.4) and keeps no record of it; the user still places a call.
TEST_F(SippFlood, FullTableAnswers503AndLeavesRoomForTheUser) {
    const uint16_t port = FreeUDPPort();
    Start("", true, port);
    OnSIPThread([&] {
        for (uint32_t i = 0; i < kDovMaxLiveCalls; ++i) {
            CKoString callID = CKoString("live") + CKoString(unsigned(i)) + "@127.0.0.9";
            auto* call = new CDovSIPCall(protocol, 0, callID);
            call->m_bOpenedByPeer = true;
            protocol->m_mapCalls.InsertAt(callID, call);
        }
    });
    using namespace sipptest;
    const std::string uri = PhoneURI();
    const std::string scenario = Scenario(
        "full",
        Request("INVITE", uri, true, "", "1", kInviteBranch, false) +
            "  <recv response=\"503\">\n    <action>\n      <ereg regexp=\"Retry-After: "
            "[0-9]+\" search_in=\"msg\" check_it=\"true\" assign_to=\"retry\" />\n"
            "    </action>\n  </recv>\n" +
            Request("ACK", uri, false, "      Subject: retry [$retry]\n", "1", kInviteBranch));
    SippPeer peer(scenario, port, {Phone()});
    ASSERT_EQ(peer.Wait(std::chrono::seconds(20)), 0)
        << peer.Log("_errors.log") << peer.Log("_messages.log");
    EXPECT_EQ(CallRecords(), size_t(kDovMaxLiveCalls));

    // The user's call goes to the account's proxy (sipp, now answering) and connects.
    SippPeer answering(sipptest::TargetPeer(), port);
    sip->RequestLineSelect(1);
    sip->RequestCall(1, "sip:bob@127.0.0.1", 0, nullptr);
    ASSERT_TRUE(Until(
        [&] {
            std::vector<int> states = UIStates(1);
            return std::find(states.begin(), states.end(), int(LINE_STATE_CONNECTED)) !=
                   states.end();
        },
        20000));
    sip->RequestLineHangup(1);
    ASSERT_EQ(answering.Wait(std::chrono::seconds(20)), 0) << answering.Log("_errors.log");
}

// A raw INVITE of callID from the peer's socket, answered by a phone that refuses calls.
std::string RawInvite(const std::string& uri, uint16_t peerPort, const std::string& callID) {
    const std::string from = "127.0.0.1:" + std::to_string(peerPort);
    return "INVITE " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP " + from + ";branch=z9hG4bK" + callID +
           "\r\nFrom: <sip:bob@" + from + ">;tag=" + callID + "\r\nTo: <" + uri +
           ">\r\nCall-ID: " + callID + "\r\nCSeq: 1 INVITE\r\nContact: <sip:bob@" + from +
           ">\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

// The next final answer the peer receives ("" when none comes within 20 s).
std::string FinalAnswer(const sipdriver::CUDPPeer& peer) {
    for (;;) {
        std::string message = peer.Receive(20000);
        if (message.empty() || message.rfind("SIP/2.0 1", 0) != 0) return message;
    }
}

// A refused INVITE whose answer has not been ACKed keeps its record while the table is full
// of finished calls and a new peer's INVITE needs room: the refusal is still being sent
// (RFC 3261 section 17.2.1), so the INVITE's retransmission gets the same answer, To tag
// and all, instead of opening a call of its own. The clock stands still, so no timer ends
// the wait for the ACK meanwhile.
TEST_F(SippFlood, ARefusalWaitingForItsAckKeepsItsRecordInAFullTable) {
    Start("[settings]\nDNDEnabled=1\n", true, FreeUDPPort());
    const uint64_t now = Read([&] { return protocol->Now(); });
    sipdriver::Config().clock = now;
    sipdriver::CUDPPeer refused, newcomer;
    const std::string invite = RawInvite(PhoneURI(), refused.Port(), "refused1");
    refused.SendTo(SIPPort(), invite);
    const std::string first = FinalAnswer(refused);
    ASSERT_EQ(first.rfind("SIP/2.0 486 ", 0), 0u) << first;

    // Finished calls fill the rest of the table, each heard from after the refused one.
    OnSIPThread([&] {
        for (uint32_t i = 0; protocol->m_mapCalls.GetCount() < kDovMaxLiveCalls; ++i) {
            CKoString callID = CKoString("done") + CKoString(unsigned(i)) + "@127.0.0.9";
            auto* call = new CDovSIPCall(protocol, 0, callID);
            call->m_bOpenedByPeer = true;
            call->m_bFinished = true;
            call->m_qwLastArrival = now + 1;
            protocol->m_mapCalls.InsertAt(callID, call);
        }
    });
    newcomer.SendTo(SIPPort(), RawInvite(PhoneURI(), newcomer.Port(), "newcomer1"));
    const std::string other = FinalAnswer(newcomer);
    ASSERT_EQ(other.rfind("SIP/2.0 486 ", 0), 0u) << other;
    EXPECT_EQ(CallRecords(), size_t(kDovMaxLiveCalls));

    refused.SendTo(SIPPort(), invite);
    const std::string again = FinalAnswer(refused);
    ASSERT_EQ(again.rfind("SIP/2.0 486 ", 0), 0u) << again;
    EXPECT_EQ(sipptest::Header(again, "To"), sipptest::Header(first, "To"));
}

} // namespace
