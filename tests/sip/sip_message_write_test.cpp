// CDovSIPMessage::Write: start lines, header order and forms, Via echo, quoting.
#include "DovSIPMessage.h"

#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string Text(const CDovSIPMessage& message) {
    return message.ToString().GetString();
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    lines.push_back(text.substr(start));
    return lines;
}

CDovContact Contact(const char* text) {
    CDovContact contact;
    bool taken = false;
    contact.Parse(text, text + std::strlen(text), taken);
    return contact;
}

// A request the way the request builders fill one.
void FillRequest(CDovSIPMessage& message) {
    CDovSIPURL via("sip:192.0.2.10;branch=z9hG4bK0123456789ABCDEF0123456789ABCDEF;rport");
    via.SetParameter("rport", CKoString(), true);
    message.AddVia(via);
    message.SetFrom(Contact("\"Alice\" <sip:alice@example.org>;tag=42"));
    message.SetTo(Contact("<sip:bob@example.org>"));
    message.AddContactURL(CDovSIPURL("sip:alice@192.0.2.10:5062"));
    message.m_cCallID = "abc@192.0.2.10";
    message.m_dwCSeq = 7;
    message.m_dwCSeqMethod = message.m_dwMethod;
    message.m_bHasMaxForwards = true;
    message.m_dwMaxForwards = 70;
}

TEST(SipWrite, ARequestInFullForm) {
    CDovSIPMessage message(eSIPMethodInvite, CDovSIPURL("sip:bob@example.org"));
    FillRequest(message);
    message.m_cAllow = "INVITE, ACK, BYE";
    message.m_bBodyIsSDP = true;
    message.m_cBody = "v=0\r\n";
    EXPECT_EQ(Text(message),
              "INVITE sip:bob@example.org SIP/2.0\r\n"
              "Via: SIP/2.0/UDP 192.0.2.10;branch=z9hG4bK0123456789ABCDEF0123456789ABCDEF;rport\r\n"
              "From: \"Alice\" <sip:alice@example.org>;tag=42\r\n"
              "To: <sip:bob@example.org>\r\n"
              "Contact: <sip:alice@192.0.2.10:5062>\r\n"
              "Call-ID: abc@192.0.2.10\r\n"
              "Allow: INVITE, ACK, BYE\r\n"
              "CSeq: 7 INVITE\r\n"
              "Max-Forwards: 70\r\n"
              "Content-Type: application/sdp\r\n"
              "User-Agent: Calderix release 1103k\r\n"
              "Content-Length: 5\r\n"
              "\r\n"
              "v=0\r\n");
}

TEST(SipWrite, CompactNamesWhereTheyExist) {
    CDovSIPMessage message(eSIPMethodRefer, CDovSIPURL("sip:bob@example.org"));
    FillRequest(message);
    message.m_bCompact = true;
    message.SetReferTo(Contact("<sip:carol@example.org>"));
    message.SetReferredBy(Contact("<sip:alice@example.org>"));
    message.AddRecordRoutes(CKoList<CDovContact>());
    CKoList<CDovContact> routes;
    routes.AddTail(Contact("<sip:p1;lr>"));
    routes.AddTail(Contact("<sip:p2;lr>"));
    message.AddRoutes(routes);
    message.AddRecordRoutes(routes);
    message.m_cSubject = "hi";
    message.m_cEvent = "refer";
    message.m_bBodyIsSDP = true;
    std::string text = Text(message);
    for (const char* line :
         {"v: SIP/2.0/UDP ", "f: ", "t: ", "m: ", "i: ", "r: <sip:carol", "c: application/sdp",
          "l: 0", "CSeq: 7 REFER", "Record-Route: <sip:p1;lr>,<sip:p2;lr>",
          "Route: <sip:p1;lr>,<sip:p2;lr>", "Subject: hi", "Event: refer",
          "Referred-By: <sip:alice"})
        EXPECT_NE(text.find(std::string("\r\n") + line), std::string::npos) << line;
    EXPECT_EQ(text.find("From:"), std::string::npos);
}

TEST(SipWrite, ResponsesTakeTheirPhraseFromTheTable) {
    const std::pair<uint32_t, const char*> cases[] = {
        {200, "SIP/2.0 200 Ok\r\n"},
        {488, "SIP/2.0 488 Unknown error\r\n"},
        {183, "SIP/2.0 183 Session Progess\r\n"},
        {606, "SIP/2.0 606 Service not acceptable\r\n"}};
    for (const auto& c : cases) {
        CDovSIPMessage response(c.first);
        response.m_cReasonPhrase = "Not Acceptable Here";
        std::string text = Text(response);
        EXPECT_EQ(text.substr(0, std::strlen(c.second)), c.second);
        // No CSeq without a number; an empty body still has its length and empty line.
        EXPECT_EQ(text.find("CSeq"), std::string::npos);
        EXPECT_NE(text.find("\r\nServer: Calderix release 1103k\r\nContent-Length: 0\r\n\r\n"),
                  std::string::npos);
    }
}

TEST(SipWrite, UserAgentOnEveryRequestButACK) {
    CDovSIPMessage ack(eSIPMethodAck, CDovSIPURL("sip:b@h"));
    EXPECT_EQ(Text(ack).find("User-Agent"), std::string::npos);
    CDovSIPMessage bye(eSIPMethodBye, CDovSIPURL("sip:b@h"));
    EXPECT_NE(Text(bye).find("\r\nUser-Agent: Calderix release 1103k\r\n"), std::string::npos);
    EXPECT_EQ(Text(bye).find("Server"), std::string::npos);
}

TEST(SipWrite, ViasThePhoneBuilt) {
    CDovSIPMessage message(eSIPMethodOptions, CDovSIPURL("sip:b@h"));
    CDovSIPURL udp("sip:host.example.com:5060;branch=z9hG4bK1");
    udp.m_bForcePort = false;
    CDovSIPURL tcp("sip:10.0.0.1:5070;branch=z9hG4bK2");
    tcp.SetPart(CDovSIPURL::ePartTransport, CKoString("TCP"));
    tcp.m_cUser = "ignored";
    message.AddVia(udp);
    message.AddVia(tcp);
    std::string text = Text(message);
    EXPECT_NE(text.find("\r\nVia: SIP/2.0/UDP host.example.com;branch=z9hG4bK1\r\n"
                        "Via: SIP/2.0/TCP 10.0.0.1:5070;branch=z9hG4bK2\r\n"),
              std::string::npos)
        << text;
}

struct TViaEchoCase {
    const char* received;
    const char* setReceived; // null: leave as received
    const char* setRport;    // null: leave; "-": remove
    const char* written;
};

// RFC 3581 section 4: the phone adds received and the rport value to the top Via of a
// request it answers; everything else of every Via goes back as it came.
TEST(SipWrite, ReceivedViasGoBackUnchanged) {
    const TViaEchoCase cases[] = {
        {"SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKx;rport", nullptr, nullptr,
         "SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bKx;rport"},
        {"SIP/2.0/TLS h.example.com;branch=z9hG4bKx;alias;rport", "203.0.113.7", "40123",
         "SIP/2.0/TLS h.example.com;branch=z9hG4bKx;alias;received=203.0.113.7;rport=40123"},
        {"SIP/2.0/UDP 10.0.0.1:5060;rport;branch=z9hG4bKx", "203.0.113.7", "5060",
         "SIP/2.0/UDP 10.0.0.1:5060;received=203.0.113.7;rport=5060;branch=z9hG4bKx"},
        {"SIP/2.0/SCTP h;branch=z9hG4bKx", "203.0.113.7", nullptr,
         "SIP/2.0/SCTP h;branch=z9hG4bKx;received=203.0.113.7"},
        {"SIP/2.0/UDP h;received=1.1.1.1;branch=z9hG4bKx", "2.2.2.2", nullptr,
         "SIP/2.0/UDP h;received=2.2.2.2;branch=z9hG4bKx"},
        {"SIP / 2.0 / UDP h ; branch = z9hG4bKx ; rport", nullptr, "9",
         "SIP / 2.0 / UDP h ; branch = z9hG4bKx ;rport=9"},
        {"SIP/2.0/UDP h;branch=z9hG4bKx;rport=5", nullptr, "-", "SIP/2.0/UDP h;branch=z9hG4bKx"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.received);
        std::string text =
            std::string("OPTIONS sip:a@b SIP/2.0\r\nVia: ") + c.received + "\r\n\r\n";
        CDovSIPMessage request(text.c_str());
        CDovSIPMessage::TURLList vias;
        request.GetVias(vias);
        ASSERT_EQ(vias.GetCount(), 1u);
        CDovSIPURL& top = vias.GetAt(vias.GetHeadPosition());
        if (c.setReceived) top.SetParameter("received", CKoString(c.setReceived));
        if (c.setRport && std::strcmp(c.setRport, "-") == 0)
            top.SetParameter("rport", CKoString());
        else if (c.setRport)
            top.SetParameter("rport", CKoString(c.setRport));
        CDovSIPMessage response(200);
        response.SetVias(vias);
        EXPECT_EQ(Lines(Text(response))[1], std::string("Via: ") + c.written);
        // The written Via reads back as it is, and is echoed byte for byte.
        CDovSIPMessage again(Text(response).c_str());
        EXPECT_EQ(Lines(Text(again))[1], std::string("Via: ") + c.written);
    }
}

TEST(SipWrite, DigestCredentialsAndChallenges) {
    CDovSIPMessage message(eSIPMethodRegister, CDovSIPURL("sip:example.org"));
    message.SetAuthorization(CKoString("alice"), CKoString("example.org"), CKoString("n\"once"),
                             CKoString("0123abcd"), CKoString("sip:example.org"), CKoString("op"),
                             CKoString("MD5"), CKoString("auth"), CKoString("c1"),
                             CKoString("00000001"));
    message.SetProxyAuthorization(CKoString("bob"), CKoString("r"), CKoString("n"), CKoString("x"),
                                  CKoString("sip:h"), CKoString(), CKoString(), CKoString(),
                                  CKoString(), CKoString());
    message.m_Authorization.m_cDigest = "d";
    std::string text = Text(message);
    EXPECT_NE(
        text.find("\r\nAuthorization: Digest username=\"alice\",realm=\"example.org\","
                  "nonce=\"n\\\"once\",response=\"0123abcd\",uri=\"sip:example.org\","
                  "digest=\"d\",algorithm=MD5,opaque=\"op\",qop=auth,cnonce=\"c1\",nc=00000001\r\n"
                  "Proxy-Authorization: Digest username=\"bob\",realm=\"r\",nonce=\"n\","
                  "response=\"x\",uri=\"sip:h\"\r\n"),
        std::string::npos)
        << text;

    CDovSIPMessage challenge(401);
    challenge.m_WWWAuthenticate.m_bPresent = true;
    challenge.m_WWWAuthenticate.m_cRealm = "r";
    challenge.m_WWWAuthenticate.m_cNonce = "n";
    challenge.m_WWWAuthenticate.m_cQop = "auth,auth-int";
    challenge.m_WWWAuthenticate.m_bStalePresent = true;
    challenge.m_WWWAuthenticate.m_cAlgorithm = "MD5";
    EXPECT_NE(Text(challenge).find("\r\nWWW-Authenticate: Digest realm=\"r\",nonce=\"n\","
                                   "qop=\"auth,auth-int\",stale=\"false\",algorithm=MD5\r\n"),
              std::string::npos);
}

TEST(SipWrite, OtherHeaders) {
    CDovSIPMessage notify(eSIPMethodNotify, CDovSIPURL("sip:b@h"));
    notify.SetSubscriptionState(true, CKoString("active"), 60, CKoString("60"), CKoString("x y"), 0,
                                CKoString());
    notify.m_bBodyIsSipfrag = true;
    notify.m_cBody = "SIP/2.0 200 OK\r\n";
    notify.m_bHasExpires = true;
    notify.m_cExpires = "Thu, 01 Dec 1994 16:00:00 GMT";
    notify.m_cOrganization = "Org";
    notify.m_cAlso = "sip:x@y";
    notify.m_Replaces = "sip:abc@h;to-tag=1;from-tag=2";
    std::string text = Text(notify);
    for (const char* line :
         {"Subscription-State: active; expires=60; reason=\"x y\"", "Content-Type: message/sipfrag",
          "Expires: Thu, 01 Dec 1994 16:00:00 GMT", "Organization: Org", "Also: sip:x@y",
          "Replaces: abc@h;to-tag=1;from-tag=2", "Content-Length: 16"})
        EXPECT_NE(text.find(std::string("\r\n") + line + "\r\n"), std::string::npos) << line;

    CDovSIPMessage busy(486);
    busy.m_bHasRetryAfter = true;
    busy.m_cRetryAfter = "120";
    busy.m_cSubject = "not in responses";
    busy.m_cOrganization = "not in responses";
    busy.m_bHasMaxForwards = true;
    text = Text(busy);
    EXPECT_NE(text.find("\r\nRetry-After: 120\r\n"), std::string::npos);
    EXPECT_EQ(text.find("Subject"), std::string::npos);
    EXPECT_EQ(text.find("Organization"), std::string::npos);
    EXPECT_EQ(text.find("Max-Forwards"), std::string::npos);

    CDovSIPMessage contacts(200);
    contacts.AddContact(Contact("<sip:a@h>;expires=60"));
    contacts.AddContact(Contact("<sip:b@h>;q=0.8"));
    EXPECT_NE(
        Text(contacts).find("\r\nContact: <sip:a@h>;expires=60,\r\n    <sip:b@h>;q=0.800000\r\n"),
        std::string::npos);
}

// No value can make the writer start a header line of its own.
TEST(SipWrite, ValuesNeverBreakALine) {
    CDovSIPMessage message(eSIPMethodUnknown, CDovSIPURL("sip:b@h"));
    message.m_cMethod = "FOO\r\nX-Evil: 1";
    FillRequest(message);
    message.m_cCSeqMethod = "BAR\r\nX-Evil: 2";
    message.m_dwCSeqMethod = eSIPMethodUnknown;
    const char* evil = "x\r\nX-Evil: 3";
    message.m_cCallID = evil;
    message.m_cSubject = evil;
    message.m_cEvent = evil;
    message.m_cAllow = evil;
    message.m_cAlso = evil;
    message.m_bHasExpires = true;
    message.m_cExpires = evil;
    message.SetFrom(Contact("\"Eve\" <sip:e@h>;tag=1"));
    message.m_pFrom->m_cDisplayName = evil;
    message.m_pFrom->m_cTag = evil;
    message.SetSubscriptionState(true, CKoString(evil), 0, CKoString(evil), CKoString(evil), 0,
                                 CKoString(evil));
    message.SetAuthorization(CKoString(evil), CKoString(evil), CKoString(evil), CKoString(evil),
                             CKoString(evil), CKoString(evil), CKoString(evil), CKoString(evil),
                             CKoString(evil), CKoString(evil));
    std::string text = Text(message);
    std::vector<std::string> lines = Lines(text);
    for (const std::string& line : lines)
        EXPECT_NE(line.rfind("X-Evil", 0), 0u) << text;
    EXPECT_EQ(lines[0], "FOOX-Evil1 sip:b@h SIP/2.0");
    CDovSIPMessage again(text.c_str());
    EXPECT_EQ(again.GetRefusal(), eSIPRefusalCSeqMethod); // FOOX-Evil1 is not BARX-Evil2
    EXPECT_STREQ(again.m_cCSeqMethod.GetString(), "BARX-Evil2");
}

TEST(SipWrite, TheBufferIsNulTerminatedAndOwnedByTheCaller) {
    CDovSIPMessage message(404);
    char* buffer = nullptr;
    uint32_t length = 0;
    ASSERT_TRUE(message.Write(&buffer, &length));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, std::strlen(buffer));
    EXPECT_EQ(std::string(buffer, length), Text(message));
    KoFree(&buffer);
    EXPECT_FALSE(message.Write(nullptr, &length));
}

} // namespace
