// Dialog and transaction flows over the fake transport: CANCEL before and after a
// provisional, answers that cross a CANCEL, retransmitted requests, glare, challenges and
// redirects.
#include "SipEngineFixture.h"

#include <string>
#include <vector>

namespace {

using sipengine::EngineTest;
using Strings = std::vector<std::string>;

class SipCallFlow : public EngineTest {
protected:
    // Places a call and returns the INVITE as sent.
    sipengine::Sent Invite() {
        call->PostCommand(Command(SIP_COMMAND_INVITE));
        EXPECT_EQ(host.sent.size(), 1u);
        return host.sent[0];
    }
    uint32_t LastResult() { return host.results.empty() ? 0 : host.results.back().status; }
};

TEST_F(SipCallFlow, CancelAfterProvisional) {
    sipengine::Sent invite = Invite();
    Deliver(Answer(invite, 180));
    call->PostCommand(Command(SIP_COMMAND_END));
    ASSERT_EQ(host.sent.size(), 2u);
    sipengine::Sent cancel = host.sent[1];
    EXPECT_EQ(cancel.Method(), "CANCEL");
    // RFC 3261 9.1: the CANCEL has the INVITE's branch, CSeq number, Request-URI and To.
    EXPECT_EQ(cancel.Branch(), invite.Branch());
    EXPECT_EQ(cancel.Header("CSeq"),
              invite.Header("CSeq").substr(0, invite.Header("CSeq").find(' ')) + " CANCEL");
    EXPECT_EQ(cancel.Header("To"), invite.Header("To"));
    EXPECT_EQ(cancel.text.substr(0, cancel.text.find("\r\n")),
              "CANCEL" + invite.text.substr(6, invite.text.find("\r\n") - 6));

    // 200 to the CANCEL: the INVITE is 487 at once; its own 487 then only gets the ACK.
    Deliver(Answer(cancel, 200));
    EXPECT_EQ(LastResult(), 487u);
    EXPECT_EQ(host.sent.size(), 2u);
    Deliver(Answer(invite, 487));
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(Last().Method(), "ACK");
    EXPECT_EQ(Last().Branch(),
              invite.Branch()); // the ACK of a failure is in the INVITE's transaction
    EXPECT_NE(Last().Header("To").find("tag=peer1"), std::string::npos);
    EXPECT_TRUE(call->m_bFinished);
    // A retransmitted 487 gets the ACK again, a retransmitted 200 to the CANCEL nothing.
    Deliver(Answer(invite, 487));
    Deliver(Answer(cancel, 200));
    EXPECT_EQ(SentSince(3), Strings{"ACK"});
}

TEST_F(SipCallFlow, CancelBeforeProvisionalWaitsForIt) {
    sipengine::Sent invite = Invite();
    call->PostCommand(Command(SIP_COMMAND_END));
    Run(1000);
    EXPECT_EQ(host.sent.size(), 1u); // RFC 3261 9.1: no CANCEL before a provisional
    Deliver(Answer(invite, 100));
    EXPECT_EQ(SentSince(1), Strings{"CANCEL"});
}

TEST_F(SipCallFlow, CancelledInviteWithoutAnswerTimesOut) {
    Invite();
    call->PostCommand(Command(SIP_COMMAND_END));
    Run(10000);
    EXPECT_EQ(host.sent.size(), 1u);
    ASSERT_EQ(host.results.size(), 1u);
    EXPECT_EQ(host.results[0].status, 408u);
    EXPECT_EQ(host.results[0].at, 4001u); // the BYE give-up time, counted from the cancel
}

// RFC 3261 15: a 2xx that crosses our CANCEL sets up a dialog, which is ACKed and ended with
// BYE, whether it comes before or after the 200 to the CANCEL.
TEST_F(SipCallFlow, SuccessAfterCancelIsAckedAndEnded) {
    for (bool cancelAnsweredFirst : {false, true}) {
        SCOPED_TRACE(cancelAnsweredFirst);
        host.sent.clear();
        SetUp();
        sipengine::Sent invite = Invite();
        Deliver(Answer(invite, 180));
        call->PostCommand(Command(SIP_COMMAND_END));
        sipengine::Sent cancel = Last();
        if (cancelAnsweredFirst) Deliver(Answer(cancel, 200));
        Deliver(Answer(
            invite, 200,
            "Contact: <sip:bob@127.0.0.1:5070>\r\nRecord-Route: <sip:p1.example.com;lr>\r\n"));
        ASSERT_EQ(SentSince(2), (Strings{"ACK", "BYE"}));
        sipengine::Sent ack = host.sent[2];
        sipengine::Sent bye = host.sent[3];
        EXPECT_NE(ack.Branch(), invite.Branch()); // the ACK of a 2xx is its own transaction
        EXPECT_NE(ack.Header("To").find("tag=peer1"), std::string::npos);
        EXPECT_EQ(bye.text.substr(0, bye.text.find("\r\n")), "BYE sip:bob@127.0.0.1:5070 SIP/2.0");
        EXPECT_EQ(bye.Header("Route"), "<sip:p1.example.com;lr>");
        EXPECT_NE(bye.Header("To").find("tag=peer1"), std::string::npos);
        Deliver(Answer(bye, 200));
        EXPECT_TRUE(call->m_bFinished);
    }
}

// After this side gave the INVITE up, a late provisional is CANCELled, never ACKed.
TEST_F(SipCallFlow, LateProvisionalAfterTimeOutIsCancelled) {
    sipengine::Sent invite = Invite();
    Run(20000);
    ASSERT_EQ(LastResult(), 408u);
    size_t before = host.sent.size();
    Deliver(Answer(invite, 180));
    Deliver(Answer(invite, 180));
    EXPECT_EQ(SentSince(before), Strings{"CANCEL"});
    Deliver(Answer(invite, 487));
    EXPECT_EQ(SentSince(before), (Strings{"CANCEL", "ACK"}));
}

TEST_F(SipCallFlow, IncomingCancelOnRingingInvite) {
    Deliver(PeerRequest("INVITE", 7, "z9hG4bKpeerA"));
    EXPECT_EQ(SentSince(0), (Strings{"100 7 INVITE", "180 7 INVITE"}));
    Deliver(PeerRequest("CANCEL", 7, "z9hG4bKpeerA"));
    EXPECT_EQ(SentSince(2), (Strings{"487 7 INVITE", "200 7 CANCEL"}));
    size_t reports = host.results.size();
    Deliver(PeerRequest("CANCEL", 7, "z9hG4bKpeerA"));
    EXPECT_EQ(SentSince(4), (Strings{"487 7 INVITE", "200 7 CANCEL"}));
    EXPECT_EQ(host.results.size(), reports); // reported once
    Deliver(PeerRequest("ACK", 7, "z9hG4bKpeerA"));
    EXPECT_EQ(call->m_Requests.GetCount(), 1u);
}

// RFC 3261 17.2.3: retransmissions reach their transaction by branch and sent-by (or by
// CSeq for RFC 2543 peers) and get the last answer again.
TEST_F(SipCallFlow, RetransmittedRequestsGetTheAnswerAgain) {
    for (const char* branch : {"z9hG4bKpeerA", "oldstyle1"}) {
        SCOPED_TRACE(branch);
        host.sent.clear();
        SetUp();
        Deliver(PeerRequest("INVITE", 7, branch));
        Deliver(PeerRequest("INVITE", 7, branch));
        EXPECT_EQ(SentSince(0), (Strings{"100 7 INVITE", "180 7 INVITE", "180 7 INVITE"}));
        call->PostCommand(Command(SIP_COMMAND_ANSWER));
        Deliver(PeerRequest("INVITE", 7, branch));
        EXPECT_EQ(SentSince(3), (Strings{"200 7 INVITE", "200 7 INVITE"}));
        std::string tag = call->m_LocalParty.m_cTag.GetString();
        Deliver(PeerRequest("ACK", 7, "z9hG4bKack", tag));
        Deliver(PeerRequest("BYE", 8, std::string(branch) + "b", tag));
        Deliver(PeerRequest("BYE", 8, std::string(branch) + "b", tag));
        EXPECT_EQ(SentSince(5), (Strings{"200 8 BYE", "200 8 BYE"}));
        EXPECT_EQ(call->m_Requests.GetCount(), 2u);
        EXPECT_TRUE(call->m_Requests.GetHead()->m_bAckReceived);
    }
}

// The same branch from another sent-by is another transaction (RFC 3261 17.2.3).
TEST_F(SipCallFlow, BranchMatchesOnlyWithItsSentBy) {
    Deliver(PeerRequest("OPTIONS", 7, "z9hG4bKsame"));
    std::string other = PeerRequest("OPTIONS", 8, "z9hG4bKsame");
    other.replace(other.find("127.0.0.1:5070;"), 15, "127.0.0.2:5070;");
    Deliver(other);
    EXPECT_EQ(SentSince(0), (Strings{"200 7 OPTIONS", "200 8 OPTIONS"}));
}

// RFC 3261 14.2: an INVITE that meets our pending re-INVITE is answered 491 and changes
// nothing of the dialog.
TEST_F(SipCallFlow, GlareIsAnswered491) {
    sipengine::Sent invite = Invite();
    Deliver(Answer(invite, 200, "Contact: <sip:bob@127.0.0.1:5070>\r\n"));
    call->PostCommand(Command(SIP_COMMAND_REINVITE));
    ASSERT_EQ(Last().Method(), "INVITE");
    uint32_t remoteCSeq = call->m_dwRemoteCSeq;
    std::string tag = call->m_LocalParty.m_cTag.GetString();
    size_t reports = host.results.size();
    Deliver(PeerRequest("INVITE", 20, "z9hG4bKglare", tag));
    EXPECT_EQ(SentSince(3), (Strings{"100 20 INVITE", "491 20 INVITE"}));
    EXPECT_EQ(call->m_dwRemoteCSeq, remoteCSeq);
    EXPECT_EQ(host.results.size(), reports);
}

TEST_F(SipCallFlow, ForeignTagsAndUnknownReplacesAre481) {
    Deliver(PeerRequest("INVITE", 7, "z9hG4bKa", "", "Replaces: nosuch@x;to-tag=1;from-tag=2\r\n"));
    EXPECT_EQ(SentSince(0), (Strings{"100 7 INVITE", "481 7 INVITE"}));
    Deliver(PeerRequest("BYE", 8, "z9hG4bKb", "not-our-tag"));
    EXPECT_EQ(SentSince(2), (Strings{"481 8 BYE"}));
    EXPECT_TRUE(host.results.empty());
}

TEST_F(SipCallFlow, ReplacesOfALiveDialogRings) {
    CDovSIPCall other(&host, 0, CKoString("d2@example.com"));
    other.m_LocalParty.m_cTag = "ours";
    other.m_RemoteParty.m_cTag = "theirs";
    host.calls["d2@example.com"] = &other;
    Deliver(PeerRequest("INVITE", 7, "z9hG4bKa", "",
                        "Replaces: d2@example.com;to-tag=ours;from-tag=theirs\r\n"));
    EXPECT_EQ(SentSince(0), (Strings{"100 7 INVITE", "180 7 INVITE"}));
    EXPECT_STREQ(call->m_Requests.GetTail()->m_Command.m_cReplaces.GetString(),
                 "d2@example.com;to-tag=ours;from-tag=theirs");
    host.calls.erase("d2@example.com");
}

// An OPTIONS outside any dialog is answered and leaves a call that can be deleted.
TEST_F(SipCallFlow, OutOfDialogRequestFinishesItsCall) {
    Deliver(PeerRequest("OPTIONS", 1, "z9hG4bKo"));
    EXPECT_EQ(SentSince(0), (Strings{"200 1 OPTIONS"}));
    EXPECT_EQ(Last().Header("Allow"), "INVITE,ACK,BYE,CANCEL,OPTIONS,REFER,NOTIFY");
    EXPECT_TRUE(call->m_bFinished);
    EXPECT_FALSE(call->IsDeletable(host.now + 9999));
    EXPECT_TRUE(call->IsDeletable(host.now + 10000));
}

TEST_F(SipCallFlow, ChallengeIsAnsweredOnceWithDigest) {
    call->PostCommand(Command(SIP_COMMAND_REGISTER));
    sipengine::Sent first = Last();
    Deliver(
        Answer(first, 401, "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"abc\"\r\n"));
    ASSERT_EQ(host.sent.size(), 2u);
    sipengine::Sent second = host.sent[1];
    EXPECT_EQ(second.Method(), "REGISTER");
    EXPECT_NE(second.Branch(), first.Branch());
    EXPECT_EQ(std::stoul(second.Header("CSeq")), std::stoul(first.Header("CSeq")) + 1);
    // MD5(MD5(alice:example.com:secret):abc:MD5(REGISTER:sip:example.com)), no qop.
    EXPECT_NE(second.Header("Authorization").find("response=\"dbe98f00688a08a2dbda0b12e8c71319\""),
              std::string::npos)
        << second.Header("Authorization");
    EXPECT_TRUE(host.results.empty());
    Deliver(
        Answer(second, 401, "WWW-Authenticate: Digest realm=\"example.com\", nonce=\"def\"\r\n"));
    EXPECT_EQ(host.sent.size(), 2u); // a second challenge fails the request
    EXPECT_EQ(LastResult(), 401u);
}

// A peer dialled directly gets no response computed from the account's password for a
// realm that is not the account's.
TEST_F(SipCallFlow, NoCredentialsForAForeignRealmOfAPeer) {
    host.account.SetDirectDialIP(true);
    call->PostCommand(Command(SIP_COMMAND_INVITE, "sip:bob@127.0.0.1:5080"));
    EXPECT_EQ(Last().to.GetPort(), 5080);
    Deliver(Answer(Last(), 407, "Proxy-Authenticate: Digest realm=\"elsewhere\", nonce=\"n\"\r\n"));
    EXPECT_EQ(SentSince(1), Strings{"ACK"});
    EXPECT_EQ(LastResult(), 407u);
}

TEST_F(SipCallFlow, RedirectsAreFollowedFiveTimes) {
    Invite();
    for (int hop = 1; hop <= 6; ++hop) {
        std::string contact = "Contact: <sip:hop" + std::to_string(hop) + "@example.com>\r\n";
        Deliver(Answer(Last(), 302, contact));
    }
    Strings methods;
    for (const auto& sent : host.sent)
        methods.push_back(sent.Method());
    Strings expected{"INVITE"};
    for (int i = 0; i < 5; ++i)
        expected.insert(expected.end(), {"ACK", "INVITE"});
    expected.push_back("ACK");
    EXPECT_EQ(methods, expected);
    EXPECT_EQ(host.sent[10].text.substr(0, 27), "INVITE sip:hop5@example.com");
    EXPECT_EQ(LastResult(), 302u);
    EXPECT_TRUE(call->m_bFinished);
}

// RFC 3261 17.1.1.3: the ACK of a redirect has the INVITE's Request-URI and Route headers,
// whatever Contact and Record-Route the 3xx carries; only the followed INVITE goes there.
TEST_F(SipCallFlow, RedirectIsAckedWithTheInvitesRequestUri) {
    sipengine::Sent invite = Invite();
    Deliver(Answer(invite, 302,
                   "Contact: <sip:carol@example.com>\r\n"
                   "Record-Route: <sip:p1.example.com;lr>\r\n"));
    ASSERT_EQ(SentSince(1), (Strings{"ACK", "INVITE"}));
    sipengine::Sent ack = host.sent[1];
    EXPECT_EQ(ack.text.substr(0, ack.text.find("\r\n")),
              "ACK" + invite.text.substr(6, invite.text.find("\r\n") - 6));
    EXPECT_EQ(ack.Header("Route"), "");
    EXPECT_EQ(ack.Branch(), invite.Branch());
    EXPECT_EQ(Last().text.substr(0, Last().text.find("\r\n")),
              "INVITE sip:carol@example.com SIP/2.0");
    EXPECT_EQ(Last().Header("Route"), "");
}

// The route set of each side of a dialog through two record-routing proxies: the callee
// echoes the Record-Route list and routes in its order (RFC 3261 12.1.1), the caller in the
// reverse order (12.1.2); loose routing keeps the remote target as Request-URI (12.2.1.1).
TEST_F(SipCallFlow, RouteSetOfEitherSide) {
    const std::string recordRoute =
        "Record-Route: <sip:p1.example.com;lr>,<sip:p2.example.com;lr=on;ftag=x>\r\n";
    const std::string inOrder = "<sip:p1.example.com;lr>,<sip:p2.example.com;lr=on;ftag=x>";
    const std::string reversed = "<sip:p2.example.com;lr=on;ftag=x>,<sip:p1.example.com;lr>";

    Deliver(PeerRequest("INVITE", 7, "z9hG4bKpeerA", "", recordRoute));
    call->PostCommand(Command(SIP_COMMAND_ANSWER));
    EXPECT_EQ(Last().Status(), 200);
    EXPECT_EQ(Last().Header("Record-Route"), inOrder);
    Deliver(PeerRequest("ACK", 7, "z9hG4bKack", call->m_LocalParty.m_cTag.GetString()));
    call->PostCommand(Command(SIP_COMMAND_END));
    EXPECT_EQ(Last().text.substr(0, Last().text.find("\r\n")),
              "BYE sip:bob@127.0.0.1:5070 SIP/2.0");
    EXPECT_EQ(Last().Header("Route"), inOrder);

    host.sent.clear();
    SetUp();
    sipengine::Sent invite = Invite();
    Deliver(Answer(invite, 200, "Contact: <sip:bob@127.0.0.1:5070>\r\n" + recordRoute));
    call->PostCommand(Command(SIP_COMMAND_END));
    ASSERT_EQ(SentSince(1), (Strings{"ACK", "BYE"}));
    for (const sipengine::Sent& sent : {host.sent[1], host.sent[2]}) {
        SCOPED_TRACE(sent.Method());
        EXPECT_EQ(sent.text.substr(0, sent.text.find("\r\n")),
                  sent.Method() + " sip:bob@127.0.0.1:5070 SIP/2.0");
        EXPECT_EQ(sent.Header("Route"), reversed);
    }
}

// A route set is never shortened: an IPv6 hop (RFC 5118) is read and kept in its place on
// either side; a hop that cannot be read refuses the dialog instead of routing around it
// (the INVITE is answered 400, the 2xx dropped and the INVITE left to time out).
TEST_F(SipCallFlow, RouteSetsKeepEveryHopOrFormNoDialog) {
    const std::string recordRoute = "Record-Route: <sip:p1.example.net;lr>, "
                                    "<sip:[2001:db8::1];lr>, <sip:p3.example.net:5070;lr>\r\n";
    const std::string inOrder =
        "<sip:p1.example.net;lr>,<sip:[2001:db8::1];lr>,<sip:p3.example.net:5070;lr>";
    const std::string reversed =
        "<sip:p3.example.net:5070;lr>,<sip:[2001:db8::1];lr>,<sip:p1.example.net;lr>";
    Deliver(PeerRequest("INVITE", 7, "z9hG4bKpeerA", "", recordRoute));
    call->PostCommand(Command(SIP_COMMAND_ANSWER));
    EXPECT_EQ(Last().Header("Record-Route"), inOrder);
    Deliver(PeerRequest("ACK", 7, "z9hG4bKack", call->m_LocalParty.m_cTag.GetString()));
    call->PostCommand(Command(SIP_COMMAND_END));
    EXPECT_EQ(Last().Method(), "BYE");
    EXPECT_EQ(Last().Header("Route"), inOrder);

    host.sent.clear();
    SetUp();
    sipengine::Sent invite = Invite();
    Deliver(Answer(invite, 200, "Contact: <sip:bob@[2001:db8::7]:5070>\r\n" + recordRoute));
    call->PostCommand(Command(SIP_COMMAND_END));
    ASSERT_EQ(SentSince(1), (Strings{"ACK", "BYE"}));
    EXPECT_EQ(Last().text.substr(0, Last().text.find("\r\n")),
              "BYE sip:bob@[2001:db8::7]:5070 SIP/2.0");
    EXPECT_EQ(Last().Header("Route"), reversed);

    const std::string unreadable =
        "Record-Route: <sip:p1.example.net;lr>, <sip:p2..example.net;lr>, "
        "<sip:p3.example.net;lr>\r\n";
    host.sent.clear();
    host.results.clear();
    SetUp();
    Deliver(PeerRequest("INVITE", 8, "z9hG4bKpeerB", "", unreadable));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(Last().text.substr(0, Last().text.find("\r\n")), "SIP/2.0 400 Bad Record-Route");
    EXPECT_EQ(Last().Header("CSeq"), "8 INVITE");
    EXPECT_NE(Last().Header("To").find(";tag="), std::string::npos);
    EXPECT_TRUE(host.results.empty()); // no line rings
    EXPECT_TRUE(call->m_bFinished);

    host.sent.clear();
    SetUp();
    invite = Invite();
    Deliver(Answer(invite, 200, "Contact: <sip:bob@127.0.0.1:5070>\r\n" + unreadable));
    EXPECT_EQ(SentSince(1), Strings{}); // no ACK over a route set that lost a proxy
    Run(40000, 10);
    ASSERT_FALSE(host.results.empty());
    EXPECT_EQ(LastResult(), 408u);
    EXPECT_EQ(SentSince(1), (Strings(SentSince(1).size(), "INVITE")));
}

// A redirect goes out with the account's credentials, so only within its domain or to one
// of its servers (127.0.0.1 here, where a PBX writes its own address).
TEST_F(SipCallFlow, RedirectsLeaveNotTheAccountsDomain) {
    for (const char* target : {"sip:bob@example.net", "sip:0900@127.0.0.2:5070",
                               "sip:bob@example.com.evil.net", "tel:+4490012345"}) {
        SCOPED_TRACE(target);
        host.sent.clear();
        SetUp();
        Invite();
        Deliver(Answer(Last(), 302, std::string("Contact: <") + target + ">\r\n"));
        EXPECT_EQ(SentSince(0), (Strings{"INVITE", "ACK"}));
        EXPECT_EQ(LastResult(), 302u);
    }
}

TEST_F(SipCallFlow, HangUpWhileReinvitePendingWaitsThenByes) {
    sipengine::Sent invite = Invite();
    Deliver(Answer(invite, 200, "Contact: <sip:bob@127.0.0.1:5070>\r\n"));
    call->PostCommand(Command(SIP_COMMAND_HOLD));
    sipengine::Sent hold = Last();
    EXPECT_NE(hold.text.find("a=sendonly"), std::string::npos);
    call->PostCommand(Command(SIP_COMMAND_END));
    EXPECT_EQ(Last().Method(), "INVITE");
    Deliver(Answer(hold, 200));
    EXPECT_EQ(SentSince(3), (Strings{"ACK", "BYE"}));
}

// RFC 3261 14.1: a refused hold or resume leaves the dialog up; it still ends with BYE.
TEST_F(SipCallFlow, RefusedReinviteKeepsTheDialog) {
    for (uint32_t status : {488u, 491u, 500u, 481u, 408u}) {
        SCOPED_TRACE(status);
        host.sent.clear();
        SetUp();
        sipengine::Sent invite = Invite();
        Deliver(Answer(invite, 200, "Contact: <sip:bob@127.0.0.1:5070>\r\n"));
        size_t before = host.sent.size();
        call->PostCommand(Command(SIP_COMMAND_HOLD));
        Deliver(Answer(Last(), status));
        EXPECT_EQ(call->m_Requests.GetTail()->m_dwReceivedStatus, status);
        EXPECT_FALSE(call->m_bFinished);
        call->PostCommand(Command(SIP_COMMAND_END));
        EXPECT_EQ(SentSince(before), (Strings{"INVITE", "ACK", "BYE"}));
        Deliver(Answer(Last(), 200));
        EXPECT_TRUE(call->m_bFinished);
    }
}

TEST_F(SipCallFlow, FinishedCallStartsOnlyNotifies) {
    Deliver(Answer(Invite(), 486));
    ASSERT_TRUE(call->m_bFinished);
    for (uint32_t kind :
         {SIP_COMMAND_REGISTER, SIP_COMMAND_INVITE, SIP_COMMAND_END, SIP_COMMAND_NOTIFY})
        call->PostCommand(Command(kind));
    EXPECT_EQ(SentSince(1), (Strings{"ACK", "NOTIFY"}));
}

// Hanging up a call that still rings here refuses it at once with 486 (resent until its ACK,
// RFC 3261 17.2.1), instead of leaving the caller to a 408 after a grace.
TEST_F(SipCallFlow, HangingUpARingingIncomingCall) {
    Deliver(PeerRequest("INVITE", 7, "z9hG4bKr"));
    call->PostCommand(Command(SIP_COMMAND_END));
    ASSERT_GE(host.sent.size(), 3u);
    EXPECT_EQ(SentSince(0).at(2), "486 7 INVITE");
    EXPECT_EQ(host.sent[2].at, 0u);
    EXPECT_EQ(host.results.back().status, 486u);
    EXPECT_TRUE(call->m_bFinished);
    Deliver(PeerRequest("ACK", 7, "z9hG4bKr", call->m_LocalParty.m_cTag.GetString()));
    const size_t sent = host.sent.size();
    Run(9000, 10);
    EXPECT_EQ(host.sent.size(), sent); // the ACK stopped the resends
}

// A redirect to one of the account's servers is followed like one within its domain.
TEST_F(SipCallFlow, RedirectsToTheAccountsServerAreFollowed) {
    Invite();
    Deliver(Answer(Last(), 302, "Contact: <sip:0900@127.0.0.1:5070>\r\n"));
    EXPECT_EQ(SentSince(0), (Strings{"INVITE", "ACK", "INVITE"}));
}

// Answered server transactions stay 30 s for retransmissions; INVITE and BYE stay while the
// call lives.
TEST_F(SipCallFlow, SweepKeepsServerTransactionsFor30Seconds) {
    Deliver(PeerRequest("INVITE", 7, "z9hG4bKi"));
    call->PostCommand(Command(SIP_COMMAND_ANSWER));
    std::string tag = call->m_LocalParty.m_cTag.GetString();
    Deliver(PeerRequest("ACK", 7, "z9hG4bKa", tag));
    Deliver(PeerRequest("NOTIFY", 8, "z9hG4bKn", tag));
    EXPECT_EQ(call->m_Requests.GetCount(), 2u);
    Run(30000, 250);
    EXPECT_EQ(call->m_Requests.GetCount(), 2u);
    Run(3000, 250);
    ASSERT_EQ(call->m_Requests.GetCount(), 1u);
    EXPECT_EQ(call->m_Requests.GetHead()->m_dwMethod, static_cast<uint32_t>(eSIPMethodInvite));
}

TEST_F(SipCallFlow, FirstLocalCSeqIsRandomBelow65537) {
    for (int i = 0; i < 50; ++i) {
        CDovSIPCall fresh(&host, 0, CKoString("x"));
        EXPECT_GE(fresh.m_dwLocalCSeq + 1, 2u);
        EXPECT_LE(fresh.m_dwLocalCSeq + 1, 65536u);
    }
}

} // namespace
