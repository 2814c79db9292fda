// The SIP component on its own thread beside the stand-ins, driven through its proxy and over
// real loopback sockets: requests of new Call-IDs are answered where RFC 3261 and RFC 3581
// send responses, a new listen port re-opens the listener without a new NAT discovery, and a
// call on a wrong thread is caught in debug builds.
#include "SipDriver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sipdriver::CUDPPeer;

std::string Options(const std::string& via, const std::string& callID) {
    std::string branch;
    for (char c : callID)
        if (isalnum(static_cast<unsigned char>(c))) branch += c;
    return "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: " + via + ";branch=z9hG4bK" + branch +
           "\r\nFrom: <sip:peer@127.0.0.1>;tag=77\r\nTo: <sip:alice@127.0.0.1>\r\nCall-ID: " +
           callID + "\r\nCSeq: 1 OPTIONS\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n";
}

class SipDriver : public sipdriver::SipDriverFixture {};

TEST_F(SipDriver, ListensAndTellsTheUI) {
    Start();
    const std::string expected =
        "Established SIP protocol listen on: 127.0.0.1:" + std::to_string(SIPPort()) + "\r\n\r\n";
    EXPECT_TRUE(Until([&] {
        for (const std::string& text : Diagnostics())
            if (text == expected) return true;
        return false;
    }));
}

TEST_F(SipDriver, ResponsesGoWhereTheViaSays) {
    Start();
    CUDPPeer peer;
    const std::string port = std::to_string(peer.Port());
    const std::string vias[] = {
        "SIP/2.0/UDP 127.0.0.1:9;rport",                         // rport: the source port
        "SIP/2.0/UDP 127.0.0.1:" + port + ";maddr=127.0.0.7",    // maddr is not followed
        "SIP/2.0/UDP 127.0.0.9:" + port + ";received=127.0.0.1", // received over the host
    };
    int serial = 0;
    for (const std::string& via : vias) {
        SCOPED_TRACE(via);
        const std::string callID = "opt" + std::to_string(++serial) + "@127.0.0.1";
        peer.SendTo(SIPPort(), Options(via, callID));
        std::string answer = peer.Receive();
        EXPECT_EQ(answer.rfind("SIP/2.0 200", 0), 0u) << answer;
        EXPECT_NE(answer.find(callID), std::string::npos);
    }
    // Each datagram and each answer went to the diagnostics.
    EXPECT_TRUE(Until([&] {
        int received = 0;
        for (const std::string& text : Diagnostics())
            if (text == "RECEIVE << 127.0.0.1:" + port + "\r\n") ++received;
        return received == 3;
    }));
}

TEST_F(SipDriver, UnreadableDatagramsAreDropped) {
    Start();
    CUDPPeer peer;
    peer.SendTo(SIPPort(), "hello");
    peer.SendTo(SIPPort(), std::string("OPTIONS sip:a@b SIP/2.0\r\n\0junk", 30));
    peer.SendTo(SIPPort(), Options("SIP/2.0/UDP 127.0.0.1:9;rport", "after@127.0.0.1"));
    std::string answer = peer.Receive();
    EXPECT_NE(answer.find("after@127.0.0.1"), std::string::npos) << answer;
    // An OPTIONS outside any dialog is answered without a call record.
    EXPECT_EQ(Read([&] { return protocol->GetCallCount(); }), 0u);
}

// Every refused request whose top Via names a hop is answered there, with a reason phrase
// that names the fault (RFC 3261 sections 8.1.1, 8.2.1, 18.3, 21.4.1, 21.5.7); a method
// written in another case is another method (section 7.1).
TEST_F(SipDriver, RefusedRequestsAreAnswered) {
    Start();
    CUDPPeer peer;
    const std::string via = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.Port());
    struct TRow {
        std::string text;
        const char* statusLine;
    };
    auto request = [&](const std::string& callID, const std::string& startLine,
                       const std::string& topVia, const std::string& headers,
                       const std::string& body = "") {
        return startLine + "\r\nVia: " + topVia + ";branch=z9hG4bK" +
               callID.substr(0, callID.find('@')) + "\r\nCall-ID: " + callID + "\r\n" + headers +
               "\r\n" + body;
    };
    const std::string from = "From: <sip:peer@127.0.0.1>;tag=77\r\n";
    const std::string to = "To: <sip:alice@127.0.0.1>\r\n";
    const TRow rows[] = {
        {request("r1@h", "OPTIONS sip:alice@127.0.0.1 SIP/2.0", via, to + "CSeq: 1 OPTIONS\r\n"),
         "SIP/2.0 400 Missing From"},
        {request("r2@h", "OPTIONS sip:alice@127.0.0.1 SIP/2.0", via,
                 from + to + "CSeq: 1 INVITE\r\n"),
         "SIP/2.0 400 CSeq Method Mismatch"},
        {request("r3@h", "OPTIONS sip:alice@127.0.0.1 SIP/2.0", via,
                 from + to + "CSeq: 1 OPTIONS\r\nContent-Length: 999\r\n", "short"),
         "SIP/2.0 400 Content-Length Beyond Body"},
        {request("r4@h", "OPTIONS sip:alice@127.0.0.1 SIP/3.0", via,
                 from + to + "CSeq: 1 OPTIONS\r\n"),
         "SIP/2.0 505 Version Not Supported"},
        // badinv01 of RFC 4475: the parameters cannot be read, the sent-by can.
        {request("r5@h", "OPTIONS sip:alice@127.0.0.1 SIP/2.0", via + ";;,;,,",
                 from + to + "CSeq: 1 OPTIONS\r\n"),
         "SIP/2.0 400 Bad Via"},
        {request("r6@h", "options sip:alice@127.0.0.1 SIP/2.0", via,
                 from + to + "CSeq: 1 options\r\n"),
         "SIP/2.0 501 Not implemented"},
        // A fully qualified sent-by (RFC 3261 section 25.1) is read and answered.
        {request("r7@h", "OPTIONS sip:alice@127.0.0.1 sip/2.0",
                 "SIP/2.0/UDP host.example.net.:" + std::to_string(peer.Port()) +
                     ";received=127.0.0.1",
                 from + to + "CSeq: 1 OPTIONS\r\n"),
         "SIP/2.0 200 Ok"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.text);
        peer.SendTo(SIPPort(), row.text);
        std::string answer = peer.Receive(20000);
        EXPECT_EQ(answer.substr(0, answer.find("\r\n")), row.statusLine) << answer;
        size_t at = row.text.find("Call-ID: ") + 9;
        std::string callID = row.text.substr(at, row.text.find("\r\n", at) - at);
        EXPECT_NE(answer.find(": " + callID + "\r\n"), std::string::npos) << answer;
    }
}

TEST_F(SipDriver, NewListenPortReopensWithoutNewDiscovery) {
    Start();
    sip->NotifyNATMode(0); // open internet: the port is not derived from the address
    ASSERT_TRUE(Until([&] { return Read([&] { return protocol->m_bNATModeKnown; }); }));
    const size_t announcements = Calls(ui, "NotifyNATMode(1, 0)").size();
    const uint16_t moved = sipdriver::FreeUDPPort();
    sipdriver::Config().sipPort = moved;
    OnSIPThread([&] { protocol->LoadSettings(); });
    ASSERT_TRUE(Until([&] {
        return Read(
            [&] { return protocol->m_bListening && protocol->m_addrLocalSIP.GetPort() == moved; });
    }));
    EXPECT_TRUE(Read([&] { return protocol->m_bNATModeKnown; }));
    EXPECT_EQ(Calls(ui, "NotifyNATMode(1, 0)").size(), announcements);
    EXPECT_TRUE(Until([&] {
        for (const std::string& text : Diagnostics())
            if (text == "Attempting SIP protocol listen on: 127.0.0.1:" + std::to_string(moved) +
                            "\r\n\r\n")
                return true;
        return false;
    }));
    CUDPPeer peer;
    peer.SendTo(moved, Options("SIP/2.0/UDP 127.0.0.1:9;rport", "moved@127.0.0.1"));
    EXPECT_EQ(peer.Receive().rfind("SIP/2.0 200", 0), 0u);
}

TEST_F(SipDriver, StandInsAnswerAsTheRealComponents) {
    sipdriver::Config().natMode = 3;
    Start();
    // The tunnel client answers a discovery request with the NAT mode.
    auto* tunnel = static_cast<IDovBurrow*>(KoGetProxyRegistrar()->LookupProxy(KEYTEXT_IDovBurrow));
    tunnel->NotifyDiscoverNAT();
    ASSERT_TRUE(Until([&] { return Read([&] { return protocol->m_bNATModeKnown; }); }));
    EXPECT_EQ(Read([&] { return protocol->GetNATMode(); }), 3u);
    EXPECT_TRUE(Until([&] { return !Calls(ui, "NotifyNATMode(0, 3)").empty(); }));
    // RTP readiness and the audio manager's go-ahead carry a dialled line to state 8.
    OnSIPThread([&] {
        TLineInfo* line = protocol->NewLine(1, CKoString(), 0);
        protocol->SetLineState(line, LINE_STATE_DIAL_TONE);
        protocol->SetLineState(line, LINE_STATE_DIALING);
    });
    ASSERT_TRUE(Until([&] { return UIStates(1).size() == 4; }));
    EXPECT_EQ(UIStates(1), (std::vector<int>{1, 6, 7, 8}));
    EXPECT_EQ(Calls(rtp, "StartRTP("), std::vector<std::string>{"StartRTP(1)"});
}

#ifndef NDEBUG
TEST_F(SipDriver, CallOnAWrongThreadIsCaught) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Start();
    EXPECT_DEATH(protocol->NotifyRTPReady(1, 20002, 20002), "CDriverSIPProtocol used on thread");
}
#endif

} // namespace
