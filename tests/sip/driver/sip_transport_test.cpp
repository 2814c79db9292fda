// The transport's decisions without sockets: re-listening after closes (the port moves after
// more than seven in a row), the account a new request is for, and where a response goes
// (received and rport honoured, maddr ignored, a port beyond 65535 refused).
#include "DovSIPMessage.h"
#include "DovSIPRequest.h"
#include "SipUnit.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class SipTransport : public sipunit::SipUnitFixture {};

TEST_F(SipTransport, EightClosesInARowMoveThePort) {
    Start();
    sip->m_dwListenID = 5;
    for (int i = 0; i < 7; ++i)
        sip->OnClose(5);
    EXPECT_EQ(sip->m_addrLocalSIP.GetPort(), 5070);
    sip->OnClose(5);
    EXPECT_EQ(sip->m_addrLocalSIP.GetPort(), 5071);
    EXPECT_EQ(sip->m_dwListenFailures, 0u);
    EXPECT_EQ(sip->pauses, std::vector<DWORD>(8, 750));
    std::vector<std::string> texts = ui->Texts();
    EXPECT_EQ(texts.back(), "NotifyAddDiagnosticInformation(\"Attempting SIP protocol listen on: "
                            "127.0.0.1:5071\r\n\r\n\")");
}

// The step past the last port starts again at the first unprivileged port, not at 0.
TEST_F(SipTransport, ThePortStepWrapsWithinTheAllowedRange) {
    Start();
    sip->m_dwListenID = 5;
    sip->m_addrLocalSIP.SetPort(65535);
    for (int i = 0; i < 8; ++i)
        sip->OnClose(5);
    EXPECT_EQ(sip->m_addrLocalSIP.GetPort(), 1024);
}

TEST_F(SipTransport, AListenInBetweenResetsTheCount) {
    Start();
    sip->m_dwListenID = 5;
    for (int i = 0; i < 7; ++i)
        sip->OnClose(5);
    sip->OnListening(5);
    for (int i = 0; i < 7; ++i)
        sip->OnClose(5);
    EXPECT_EQ(sip->m_addrLocalSIP.GetPort(), 5070);
    EXPECT_TRUE(ui->Texts().size() >= 2);
    sip->OnClose(6); // not the listener
    EXPECT_EQ(sip->m_dwListenFailures, 7u);
}

TEST_F(SipTransport, ClosesAreIgnoredOnceTheApplicationCloses) {
    Start();
    sip->m_dwListenID = 5;
    sip->NotifyApplicationClose();
    sip->OnClose(5);
    EXPECT_TRUE(sip->pauses.empty());
}

class SipAccountMatch : public sipunit::SipUnitFixture {
protected:
    void SetUp() override {
        SipUnitFixture::SetUp();
        Start("[general]\nUsername=1234,alice\nAuthorizationUsername=aauth\nDisplayName=A\n"
              "Domain=example.com\nProxyServer=proxy.example.com:5080\nProxyServerEnabled=1\n"
              "Username1=bob\nDisplayName1=B\nDomain1=other.example\nProxyServer1=127.0.0.9:5060\n"
              "ProxyServerEnabled1=1\n");
        ASSERT_EQ(sip->GetRegistrationCount(), 2u);
    }
    int Match(const char* to, const char* uri, uint32_t source, bool* byName) {
        CDovContact contact;
        contact.m_URL.ParseSIPURL(to);
        CDovSIPURL requestURI;
        requestURI.ParseSIPURL(uri);
        return sip->MatchAccount(CKoIPAddress(source, 5060), contact, requestURI, byName);
    }
};

TEST_F(SipAccountMatch, PassesInOrder) {
    const uint32_t peer = 0x7F000002;
    const struct {
        const char* to;
        const char* uri;
        uint32_t source;
        int account;
        bool byName;
    } cases[] = {
        {"sip:alice@example.com", "sip:x@127.0.0.1", peer, 0, true},
        {"sip:aauth@EXAMPLE.com", "sip:x@127.0.0.1", peer, 0, true},
        {"sip:bob@other.example", "sip:x@127.0.0.1", peer, 1, true},
        {"sip:bob@proxy.example.com", "sip:x@127.0.0.1", peer, 1, true},
        // Part of a longer listed name: no match by the To user, but by the request URI.
        {"sip:12@example.com", "sip:12@example.com", peer, 0, true},
        {"sip:12@example.com", "sip:nobody@example.com", peer, -1, false},
        // Nothing by name; the source is account 1's proxy.
        {"sip:carol@example.org", "sip:carol@example.org", 0x7F000009, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.to) + " " + c.uri);
        bool byName = !c.byName;
        EXPECT_EQ(Match(c.to, c.uri, c.source, &byName), c.account);
        EXPECT_EQ(byName, c.byName);
    }
}

class SipResponseDestination : public sipunit::SipUnitFixture {
protected:
    CKoIPAddress Destination(const std::string& via, uint16_t peerPort) {
        std::string text = "OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: " + via +
                           ";branch=z9hG4bK1\r\nFrom: <sip:p@127.0.0.1>;tag=1\r\n"
                           "To: <sip:alice@127.0.0.1>\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\n"
                           "Content-Length: 0\r\n\r\n";
        CDovSIPMessage message(text.c_str());
        EXPECT_TRUE(message.IsValid());
        CDovSIPRequest request(nullptr);
        message.GetVias(request.m_Vias);
        request.m_addrPeer = CKoIPAddress(0x7F000001, peerPort);
        return sip->GetResponseDestination(request);
    }
};

// A Via port beyond 65535 (as a Via could hold it once read) names no hop: it is not cut
// down to another port, and the answer goes to the request's source instead.
TEST_F(SipResponseDestination, AViaPortBeyondTheRangeIsRefused) {
    Start();
    for (const char* port : {"70000", "65536", "0"}) {
        SCOPED_TRACE(port);
        CDovSIPURL via;
        via.m_cHost = "127.0.0.9";
        via.m_cPort = port;
        CDovSIPRequest request(nullptr);
        request.m_Vias.AddTail(via);
        request.m_addrPeer = CKoIPAddress(0x7F000001, 40000);
        EXPECT_EQ(std::string(sip->GetResponseDestination(request).ToString(true).GetString()),
                  "127.0.0.1:40000");
    }
}

TEST_F(SipResponseDestination, ReceivedRportAndMaddr) {
    Start();
    const struct {
        const char* via;
        const char* to;
    } cases[] = {
        {"SIP/2.0/UDP 127.0.0.9:5099;received=127.0.0.1;rport", "127.0.0.1:40000"},
        {"SIP/2.0/UDP 127.0.0.9:5099;rport=1234;received=127.0.0.1", "127.0.0.1:40000"},
        {"SIP/2.0/UDP 127.0.0.9:5099;received=127.0.0.1", "127.0.0.1:5099"},
        {"SIP/2.0/UDP 127.0.0.9:5099", "127.0.0.9:5099"},
        {"SIP/2.0/UDP 127.0.0.9", "127.0.0.9:5060"},
        {"SIP/2.0/UDP 127.0.0.9:5099;maddr=127.0.0.7", "127.0.0.9:5099"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        EXPECT_EQ(std::string(Destination(c.via, 40000).ToString(true).GetString()), c.to);
    }
}

} // namespace
