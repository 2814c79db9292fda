// Real-world-shaped exchanges (REGISTER challenges, calls, CANCEL, transfers, keep-alives):
// each parses with the right fields, is written back, and what is written reads back to the
// same text; every Via comes back byte for byte.
#include "DovSIPMessage.h"
#include "SipFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using sipfixture::HeaderValues;
using sipfixture::List;
using sipfixture::Load;

std::string Write(const CDovSIPMessage& message) {
    return sipfixture::Wire(message);
}

std::vector<std::string> ContactURIs(const CDovSIPMessage& message) {
    std::vector<std::string> uris;
    for (const CDovContact* contact : message.m_Contacts)
        uris.push_back(contact->m_URL.ToString().GetString());
    return uris;
}

std::vector<std::string> Transports(const CDovSIPMessage& message) {
    std::vector<std::string> transports;
    for (const CDovSIPURL& via : message.m_Vias)
        transports.push_back(via.GetPart(CDovSIPURL::ePartTransport).GetString());
    return transports;
}

using TCheck = std::function<void(const CDovSIPMessage&)>;

const std::map<std::string, TCheck>& Checks() {
    static const std::map<std::string, TCheck> checks = {
        {"kamailio_register_401.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwStatusCode, 401u);
             EXPECT_EQ(m.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodRegister));
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cRealm.GetString(), "example.org");
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cNonce.GetString(),
                          "ZV9xTWVfcE1kdHVmQ1ZnSXNYb2U0d0g1dGhCcmVn");
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cQop.GetString(), "auth");
             EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "2788135742");
             EXPECT_STREQ(m.m_pTo->m_cTag.GetString(), "2cd84e3ff66a2c5fd5a3de4ee3f1d1c9.7f3e");
             CDovSIPURL top;
             m.GetTopVia(top);
             EXPECT_STREQ(top.GetParameter("rport").GetString(), "40123");
             EXPECT_STREQ(top.GetParameter("received").GetString(), "203.0.113.7");
         }},
        {"kamailio_register_200.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(ContactURIs(m),
                       (std::vector<std::string>{"sip:alice@198.51.100.44:5062;transport=udp",
                                                 "sip:alice@203.0.113.7:40123"}));
             uint32_t expires = 0;
             EXPECT_TRUE(m.GetContactExpires(expires));
             EXPECT_EQ(expires, 1200u);
         }},
        {"pbx_register_401_two_challenges.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cAlgorithm.GetString(), "md5");
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cRealm.GetString(), "asterisk");
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cOpaque.GetString(), "3c1a6b8e2d4f7a90");
             EXPECT_STREQ(m.m_WWWAuthenticate.m_cNonce.GetString(),
                          "1700000123/7a3f0d5c9b1e2f4a6c8d0e1f2a3b4c5d");
         }},
        {"pbx_invite_sdp.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodInvite));
             EXPECT_STREQ(m.m_RequestURI.ToString().GetString(), "sip:201@192.168.1.20:5060");
             EXPECT_STREQ(m.m_pFrom->m_cDisplayName.GetString(), "Front Desk");
             EXPECT_TRUE(m.m_bBodyIsSDP);
             EXPECT_EQ(m.m_cBody.GetLength(), 326);
             EXPECT_EQ(m.m_dwContentLength, 326u);
             EXPECT_EQ(m.m_dwMaxForwards, 70u);
             EXPECT_STREQ(m.m_cAllow.GetString(),
                          "OPTIONS, REGISTER, SUBSCRIBE, NOTIFY, PUBLISH, INVITE, ACK, BYE, "
                          "CANCEL, UPDATE, PRACK, MESSAGE, REFER");
             CDovSIPURL top;
             m.GetTopVia(top);
             EXPECT_TRUE(top.HasParameter("rport", true));
             EXPECT_FALSE(top.HasParameter("rport"));
         }},
        {"peer_180_ringing.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwStatusCode, 180u);
             EXPECT_EQ(m.m_RecordRoutes.GetCount(), 1u);
             EXPECT_EQ(m.m_Vias.GetCount(), 2u);
             EXPECT_EQ(ContactURIs(m), (std::vector<std::string>{"sip:bob@198.51.100.23:5062;ob"}));
         }},
        {"peer_200_three_vias_rr.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(Transports(m), (std::vector<std::string>{"UDP", "UDP", "TCP"}));
             CKoList<CDovContact> routes;
             m.GetRecordRoutes(routes);
             std::vector<std::string> uris;
             for (const CDovContact& route : routes)
                 uris.push_back(route.m_URL.ToString().GetString());
             EXPECT_EQ(uris,
                       (std::vector<std::string>{"sip:203.0.113.50;lr=on;ftag=1234567890",
                                                 "sip:10.0.0.5;lr;ftag=1234567890;did=e81.1c1",
                                                 "sip:10.0.0.9;transport=tcp;lr"}));
             EXPECT_EQ(m.m_cBody.GetLength(), 245);
         }},
        {"sipp_ack.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodAck));
             EXPECT_EQ(Write(m).find("User-Agent"), std::string::npos);
             EXPECT_STREQ(m.m_pTo->m_cTag.GetString(), "3982317447");
         }},
        {"sipp_bye.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodBye));
             EXPECT_STREQ(m.m_cSubject.GetString(), "Performance Test");
             EXPECT_STREQ(m.m_pFrom->m_cDisplayName.GetString(), "sipp");
             EXPECT_EQ(ContactURIs(m), (std::vector<std::string>{"sip:sipp@127.0.0.1:5061"}));
             EXPECT_FALSE(m.m_Contacts.GetHead()->m_bNameAddr);
         }},
        {"kamailio_cancel.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodCancel));
             EXPECT_EQ(m.m_dwCSeq, 101u);
             EXPECT_EQ(m.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodCancel));
         }},
        {"kamailio_487.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.GetNormalizedStatus(), 487u);
             EXPECT_EQ(Write(m).rfind("SIP/2.0 487 Request Terminated\r\n", 0), 0u);
         }},
        {"pbx_notify_sipfrag.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_TRUE(m.m_bBodyIsSipfrag);
             EXPECT_STREQ(m.m_cEvent.GetString(), "refer");
             EXPECT_STREQ(m.m_SubscriptionState.m_cState.GetString(), "terminated");
             EXPECT_STREQ(m.m_SubscriptionState.m_cReason.GetString(), "noresource");
             EXPECT_STREQ(m.m_cBody.GetString(), "SIP/2.0 200 OK\r\n");
         }},
        {"peer_refer_replaces.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodRefer));
             EXPECT_STREQ(m.m_pReferTo->m_URL.GetHeader("Replaces").GetString(),
                          "8f1e2d3c4b5a6978@198.51.100.23;to-tag=q7Rs2Tu9;from-tag=f3e4d5c6");
             EXPECT_STREQ(m.m_pReferredBy->m_URL.ToString().GetString(), "sip:bob@example.net");
             EXPECT_EQ(m.m_dwExpires, 600u);
         }},
        {"peer_invite_replaces.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_STREQ(m.m_Replaces.m_cUser.GetString(), "8f1e2d3c4b5a6978");
             EXPECT_STREQ(m.m_Replaces.m_cHost.GetString(), "198.51.100.23");
             EXPECT_STREQ(m.m_Replaces.GetParameter("to-tag").GetString(), "q7Rs2Tu9");
             EXPECT_STREQ(m.m_Replaces.GetParameter("from-tag").GetString(), "f3e4d5c6");
         }},
        {"peer_200_compact.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_STREQ(m.GetCallID().GetString(),
                          "0A1B2C3D4E5F60718293A4B5C6D7E8F9@192.168.1.20");
             EXPECT_TRUE(m.m_bBodyIsSDP);
             EXPECT_EQ(m.m_cBody.GetLength(), 160);
             EXPECT_STREQ(m.m_pTo->m_cTag.GetString(), "1fe2d3c4");
         }},
        {"kamailio_options_keepalive.sip",
         [](const CDovSIPMessage& m) {
             EXPECT_EQ(Transports(m), (std::vector<std::string>{"UDP", "TLS"}));
             EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodOptions));
         }},
    };
    return checks;
}

TEST(SipFixtures, EachExchangeParsesWritesAndReadsBack) {
    std::vector<std::string> names = List("real", ".sip");
    ASSERT_EQ(names.size(), Checks().size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        std::string raw = Load("real/" + name);
        CDovSIPMessage message;
        message.Parse(raw.data(), raw.size());
        ASSERT_TRUE(message.IsValid());
        auto check = Checks().find(name);
        ASSERT_NE(check, Checks().end());
        check->second(message);

        std::string written = Write(message);
        CDovSIPMessage again;
        again.Parse(written.data(), written.size());
        ASSERT_TRUE(again.IsValid());
        EXPECT_EQ(Write(again), written);
        check->second(again);
        EXPECT_STREQ(again.GetCallID().GetString(), message.GetCallID().GetString());
        EXPECT_EQ(again.m_dwCSeq, message.m_dwCSeq);
        EXPECT_EQ(again.m_Contacts.GetCount(), message.m_Contacts.GetCount());
        EXPECT_STREQ(again.m_cBody.GetString(), message.m_cBody.GetString());

        std::vector<std::string> vias = HeaderValues(raw, {"Via", "v"});
        EXPECT_EQ(HeaderValues(written, {"Via", "v"}), vias);
        EXPECT_EQ(vias.size(), message.m_Vias.GetCount());
    }
}

// The answer to a received request: the transport adds received and the rport value to the
// top Via (RFC 3581); the other Vias and every other part of each go back unchanged.
TEST(SipFixtures, AnAnswerEchoesTheVias) {
    std::string raw = Load("real/pbx_invite_sdp.sip");
    CDovSIPMessage request(raw.c_str());
    CDovSIPMessage::TURLList vias;
    request.GetVias(vias);
    CDovSIPURL& top = vias.GetAt(vias.GetHeadPosition());
    top.SetParameter("received", CKoString("198.51.100.2"));
    top.SetParameter("rport", CKoString("5061"));
    CDovSIPMessage answer(180);
    answer.SetVias(vias);
    CDovContact contact;
    request.GetFrom(contact);
    answer.SetFrom(contact);
    answer.m_cCallID = request.GetCallID();
    answer.m_dwCSeq = request.m_dwCSeq;
    answer.m_dwCSeqMethod = request.m_dwCSeqMethod;
    std::string text = Write(answer);
    EXPECT_NE(text.find("\r\nVia: SIP/2.0/UDP 192.168.1.10:5060;received=198.51.100.2;rport=5061;"
                        "branch=z9hG4bKPj5d4c1f8e-6b2a-4c9e-8f7d-1a2b3c4d5e6f\r\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\r\nCall-ID: 9d8c7b6a-5f4e-3d2c-1b0a-f9e8d7c6b5a4\r\n"),
              std::string::npos);
    EXPECT_NE(text.find("\r\nCSeq: 18392 INVITE\r\n"), std::string::npos);
}

} // namespace
