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
