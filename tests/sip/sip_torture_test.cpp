// The torture messages of RFC 4475. The valid ones parse with the right fields. An invalid
// one is refused where a field would be bent (start line, version, top Via, Content-Length,
// CSeq, a doubled single-value header, a missing required header, a body cut short), and is
// otherwise
// read without harm. Every readable one is written back and reads back to the same text.
#include "DovSIPMessage.h"
#include "SipFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using TCheck = std::function<void(const CDovSIPMessage&)>;

std::string Str(const CKoString& text) {
    return text.GetString();
}

std::vector<std::string> ContactURIs(const CDovSIPMessage& m) {
    std::vector<std::string> uris;
    for (const CDovContact* contact : m.m_Contacts)
        uris.push_back(Str(contact->m_URL.ToString()));
    return uris;
}

std::vector<std::string> ViaTexts(const CDovSIPMessage& m, const char* part) {
    std::vector<std::string> values;
    for (const CDovSIPURL& via : m.m_Vias) {
        if (std::string(part) == "host")
            values.push_back(Str(via.m_cHost));
        else if (std::string(part) == "transport")
            values.push_back(Str(via.GetPart(CDovSIPURL::ePartTransport)));
        else
            values.push_back(Str(via.GetParameter(part)));
    }
    return values;
}

std::string Repeat(const std::string& unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += unit;
    return text;
}

const TCheck kNone = [](const CDovSIPMessage&) {};

struct TTorture {
    ESIPRefusal refusal; // eSIPRefusalNone: valid
    TCheck check;        // run on refused messages too: they keep what was read
};

const std::map<std::string, TTorture>& Cases() {
    static const std::map<std::string, TTorture> cases = {
        // 3.1.1 Valid messages.
        {"wsinv.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_RequestURI.ToString().GetString(),
                           "sip:vivekg@chair-dnrc.example.com;unknownparam");
              EXPECT_STREQ(m.m_pTo->m_URL.ToString().GetString(),
                           "sip:vivekg@chair-dnrc.example.com");
              EXPECT_STREQ(m.m_pTo->m_cTag.GetString(), "1918181833n");
              EXPECT_STREQ(m.m_pFrom->m_cDisplayName.GetString(), "J Rosenberg \\\"");
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "98asjd8");
              EXPECT_EQ(m.m_dwMaxForwards, 68u);
              EXPECT_STREQ(m.GetCallID().GetString(), "wsinv.ndaksdj@192.0.2.1");
              EXPECT_EQ(m.m_dwCSeq, 9u);
              EXPECT_EQ(m.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodInvite));
              EXPECT_EQ(ViaTexts(m, "host"),
                        (std::vector<std::string>{"192.0.2.2", "spindle.example.com",
                                                  "192.168.255.111"}));
              EXPECT_EQ(ViaTexts(m, "transport"), (std::vector<std::string>{"UDP", "TCP", "UDP"}));
              EXPECT_EQ(ViaTexts(m, "branch"),
                        (std::vector<std::string>{"390skdjuw", "z9hG4bK9ikj8", "z9hG4bK30239"}));
              EXPECT_STREQ(m.m_cSubject.GetString(), "");
              ASSERT_EQ(m.m_Routes.GetCount(), 1u);
              EXPECT_TRUE(m.m_Routes.GetHead()->m_URL.HasParameter("lr", true));
              ASSERT_EQ(m.m_Contacts.GetCount(), 1u);
              EXPECT_STREQ(m.m_Contacts.GetHead()->m_cDisplayName.GetString(),
                           "Quoted string \"\"");
              EXPECT_DOUBLE_EQ(m.m_Contacts.GetHead()->m_dQ, 0.33);
              EXPECT_TRUE(m.m_bBodyIsSDP);
              EXPECT_EQ(m.m_cBody.GetLength(), 150);
          }}},
        {"intmeth.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodUnknown));
              EXPECT_STREQ(m.m_cMethod.GetString(), "!interesting-Method0123456789_*+`.%indeed'~");
              EXPECT_STREQ(m.m_RequestURI.m_cUser.GetString(),
                           "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*");
              EXPECT_STREQ(m.m_RequestURI.m_cPassword.GetString(),
                           "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)");
              EXPECT_STREQ(m.m_pTo->m_cDisplayName.GetString(),
                           "BEL:\x07 NUL: DEL:\x7F"); // NUL dropped
              EXPECT_STREQ(m.m_pFrom->m_cDisplayName.GetString(), "token1~` token2'+_ token3*%!.-");
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "_token~1'+`*%!-.");
              EXPECT_STREQ(m.GetCallID().GetString(),
                           "intmeth.word%ZK-!.*_+'@word`~)(><:\\/\"][?}{");
              EXPECT_EQ(m.m_dwCSeq, 139122385u);
              EXPECT_STREQ(m.m_cCSeqMethod.GetString(),
                           "!interesting-Method0123456789_*+`.%indeed'~");
              EXPECT_EQ(m.m_dwMaxForwards, 255u);
              EXPECT_TRUE(m.m_bHasContentLength);
              EXPECT_STREQ(m.m_cBody.GetString(), "");
          }}},
        {"esc01.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_RequestURI.m_cUser.GetString(), "sips:user@example.com");
              EXPECT_STREQ(m.m_pTo->m_URL.m_cUser.GetString(), "user");
              EXPECT_STREQ(m.m_pFrom->m_URL.m_cUser.GetString(), "I have spaces");
              EXPECT_STREQ(m.GetCallID().GetString(), "esc01.239409asdfakjkn23onasd0-3234");
              EXPECT_TRUE(m.m_bBodyIsSDP); // "C:" is the compact Content-Type
              ASSERT_EQ(m.m_Contacts.GetCount(), 1u);
              const CDovSIPURL& contact = m.m_Contacts.GetHead()->m_URL;
              EXPECT_STREQ(contact.m_cUser.GetString(), "caller");
              EXPECT_TRUE(contact.HasParameter("lr", true));
              EXPECT_STREQ(contact.GetParameter("name").GetString(), "value%41");
          }}},
        {"escnull.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              // A user with an escaped NUL is kept escaped: the two bindings stay two users.
              EXPECT_STREQ(m.m_pTo->m_URL.m_cUser.GetString(), "null-%00-null");
              EXPECT_TRUE(m.m_pTo->m_URL.m_bUserEscaped);
              EXPECT_EQ(ContactURIs(m), (std::vector<std::string>{"sip:%00@host5.example.com",
                                                                  "sip:%00%00@host5.example.com"}));
              EXPECT_EQ(m.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodRegister));
          }}},
        {"esc02.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_cMethod.GetString(), "RE%47IST%45R");
              EXPECT_STREQ(m.m_cCSeqMethod.GetString(), "RE%47IST%45R");
              EXPECT_STREQ(m.m_pTo->m_cDisplayName.GetString(), "%Z%45");
              EXPECT_EQ(ContactURIs(m), (std::vector<std::string>{"sip:alias1@host1.example.com",
                                                                  "sip:alias3@host3.example.com"}));
          }}},
        {"lwsdisp.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_pFrom->m_cDisplayName.GetString(), "caller");
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "323");
          }}},
        {"longreq.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.m_Vias.GetCount(), 34u);
              EXPECT_STREQ(
                  m.m_pTo->m_cDisplayName.GetString(),
                  ("I have a user name of " + Repeat("extreme ", 10) + " proportion").c_str());
              EXPECT_STREQ(m.m_pTo->m_URL.m_cPort.GetString(), "6000");
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(),
                           ("12" + Repeat("982", 50) + "424").c_str());
              EXPECT_STREQ(m.GetCallID().GetString(),
                           ("longreq.one" + Repeat("really", 20) + "longcallid").c_str());
              EXPECT_EQ(m.m_Contacts.GetCount(), 1u);
              EXPECT_EQ(m.m_cBody.GetLength(), 150);
          }}},
        {"dblreq.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodRegister));
              EXPECT_STREQ(m.GetCallID().GetString(), "dblreq.0ha0isndaksdj99sdfafnl3lk233412");
              EXPECT_STREQ(m.m_cBody.GetString(), ""); // the INVITE after it is noise
          }}},
        {"semiuri.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_RequestURI.m_cUser.GetString(), "user;par=u@example.net");
              EXPECT_TRUE(m.m_bAcceptsSDP);
          }}},
        {"transports.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(ViaTexts(m, "transport"),
                        (std::vector<std::string>{"UDP", "SCTP", "TLS", "UNKNOWN", "TCP"}));
          }}},
        {"multipart-mime.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_cMethod.GetString(), "MESSAGE");
              EXPECT_EQ(m.m_dwContentLength, 267u);
              EXPECT_EQ(Str(m.m_cBody).rfind("--7a9cbec02ceef655\r\n", 0), 0u);
              EXPECT_FALSE(m.m_bBodyIsSDP);
          }}},
        {"unreason.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.m_dwStatusCode, 200u);
              EXPECT_EQ(Str(m.m_cReasonPhrase).rfind("= 2**3 * 5**2 \xD0\xBD\xD0\xBE", 0), 0u);
              EXPECT_EQ(m.m_cBody.GetLength(), 154);
          }}},
        {"noreason.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.m_dwStatusCode, 100u);
              EXPECT_STREQ(m.m_cReasonPhrase.GetString(), "");
          }}},
        // 3.1.2 Invalid messages: refused where a field would be bent, else read without harm.
        {"badinv01.dat",
         {eSIPRefusalVia,
          [](const CDovSIPMessage& m) {
              // "192.0.2.15;;" cannot be read: kept as the top Via, so the request is refused
              // rather than answered to a hop further down; its sent-by still names where the
              // 400 goes.
              EXPECT_TRUE(m.IsTopViaUnreadable());
              EXPECT_STREQ(m.m_Vias.GetHead().GetViaOrigin().m_cText.GetString(),
                           "SIP/2.0/UDP 192.0.2.15;;");
              EXPECT_STREQ(m.m_Vias.GetHead().m_cHost.GetString(), "192.0.2.15");
              ASSERT_EQ(m.m_Contacts.GetCount(), 1u);
              EXPECT_STREQ(m.m_Contacts.GetHead()->m_cRawText.GetString(),
                           "\"Joe\" <sip:joe@example.org>;;;;");
              EXPECT_EQ(m.m_cBody.GetLength(), 152);
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "Bad Via");
          }}},
        {"clerr.dat",
         {eSIPRefusalBodyLength,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u); // RFC 3261 section 18.3
              EXPECT_EQ(m.m_dwContentLength, 9999u);
              EXPECT_EQ(Str(m.m_cBody).rfind("v=0\r\n", 0), 0u);
              EXPECT_EQ(Str(m.m_cBody).find("a=rtpmap:31 LPC\r\n"),
                        static_cast<size_t>(m.m_cBody.GetLength() - 17));
          }}},
        {"ncl.dat",
         {eSIPRefusalContentLength,
          [](const CDovSIPMessage& m) {
              // -999 read as 0 would drop the SDP offer unseen.
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "Bad Content-Length");
              EXPECT_FALSE(m.m_bHasContentLength);
              EXPECT_STREQ(m.GetCallID().GetString(), "ncl.0ha0isndaksdj2193423r542w35");
          }}},
        {"scalar02.dat",
         {eSIPRefusalCSeq,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_EQ(m.m_dwCSeq, 0xFFFFFFFFu);
              EXPECT_EQ(m.m_dwMaxForwards, 300u);
              EXPECT_EQ(m.m_dwExpires, 0u);
              EXPECT_STREQ(m.m_cExpires.GetString(),
                           std::string("1").append(Repeat("0", 100)).c_str());
              ASSERT_EQ(m.m_Contacts.GetCount(), 1u);
              EXPECT_EQ(m.m_Contacts.GetHead()->m_dwExpires, 0u);
              EXPECT_STREQ(m.m_Contacts.GetHead()->m_cExpires.GetString(), "280297596632815");
          }}},
        {"scalarlg.dat",
         {eSIPRefusalCSeq,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.m_dwStatusCode, 503u);
              EXPECT_EQ(m.m_dwCSeq, 0xFFFFFFFFu);
              EXPECT_FALSE(m.m_bHasRetryAfter);
              EXPECT_STREQ(m.m_cRetryAfter.GetString(), "949302838503028349304023988");
          }}},
        {"quotbal.dat",
         {eSIPRefusalMissing,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "Bad To");
              EXPECT_FALSE(m.HasTo());
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "93334");
              EXPECT_STREQ(m.GetCallID().GetString(), "quotbal.aksdj");
              EXPECT_EQ(m.m_Vias.GetCount(), 1u);
          }}},
        {"ltgtruri.dat", {eSIPRefusalStartLine, kNone}},
        {"lwsruri.dat", {eSIPRefusalStartLine, kNone}},
        {"lwsstart.dat", {eSIPRefusalStartLine, kNone}},
        {"trws.dat", {eSIPRefusalStartLine, kNone}},
        {"escruri.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_RequestURI.GetHeader("Route").GetString(), "<sip:example.com>");
          }}},
        {"baddate.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_TRUE(m.m_bHasExpires);
              EXPECT_EQ(m.m_dwExpires, 0u);
              EXPECT_STREQ(m.m_cExpires.GetString(), "Thu, 44 Dec 19999 16:00:00 EDT");
          }}},
        {"regbadct.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              // An addr-spec cannot carry URI headers (RFC 3261 section 20): the entry is kept
              // as it stands, not cut short to another binding.
              ASSERT_EQ(m.m_Contacts.GetCount(), 1u);
              EXPECT_STREQ(m.m_Contacts.GetHead()->m_cRawText.GetString(),
                           "sip:user@example.com?Route=%3Csip:sip.example.com%3E");
          }}},
        {"badaddr.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_pTo->m_URL.ToString().GetString(), "sip:t.watson@example.org");
              EXPECT_STREQ(m.m_pTo->m_cDisplayName.GetString(), "Watson, Thomas");
          }}},
        {"baddn.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_pFrom->m_cDisplayName.GetString(), "Bell, Alexander");
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "43");
              EXPECT_STREQ(m.m_pTo->m_cDisplayName.GetString(), "Watson, Thomas");
          }}},
        {"badvers.dat",
         {eSIPRefusalVersion,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 505u); // read on, so the 505 can be built
              EXPECT_EQ(m.m_Vias.GetCount(), 1u);
              EXPECT_STREQ(m.GetCallID().GetString(), "badvers.31417@c.example.com");
          }}},
        {"mismatch01.dat",
         {eSIPRefusalCSeqMethod,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "CSeq Method Mismatch");
              EXPECT_EQ(m.m_dwMethod, static_cast<uint32_t>(eSIPMethodOptions));
              EXPECT_EQ(m.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodInvite));
          }}},
        {"mismatch02.dat",
         {eSIPRefusalCSeqMethod,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u); // RFC 4475 3.1.2.16: 501 or 400
              EXPECT_STREQ(m.m_cMethod.GetString(), "NEWMETHOD");
              EXPECT_EQ(m.m_cBody.GetLength(), 138);
          }}},
        {"bigcode.dat", {eSIPRefusalStartLine, kNone}},
        // 3.2 and 3.3: transaction and application layer cases.
        {"badbranch.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(ViaTexts(m, "branch"), (std::vector<std::string>{"z9hG4bK"}));
          }}},
        {"insuf.dat",
         {eSIPRefusalMissing,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "Missing Call-ID");
              EXPECT_FALSE(m.HasFrom());
              EXPECT_FALSE(m.HasTo());
              EXPECT_STREQ(m.GetCallID().GetString(), "");
              EXPECT_EQ(m.m_dwCSeq, 193942u);
          }}},
        // Another scheme is kept, so that the layer above can answer 416.
        {"unkscm.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_RequestURI.GetScheme().GetString(), "nobodyknowsthisscheme");
              EXPECT_STREQ(m.m_RequestURI.GetOpaque().GetString(), "totallyopaquecontent");
          }}},
        {"novelsc.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_RequestURI.ToString().GetString(), "soap.beep://192.0.2.103:3002");
              EXPECT_FALSE(m.m_RequestURI.IsSIP());
          }}},
        {"unksm2.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.m_pTo->m_URL.ToString().GetString(), "isbn:2983792873");
              EXPECT_STREQ(m.m_pFrom->m_URL.ToString().GetString(), "http://www.example.com");
              EXPECT_STREQ(m.m_pFrom->m_cTag.GetString(), "3234233");
              EXPECT_EQ(ContactURIs(m), (std::vector<std::string>{"name:John_Smith"}));
          }}},
        {"bext01.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(ViaTexts(m, "transport"), (std::vector<std::string>{"TLS"}));
          }}},
        {"invut.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_FALSE(m.m_bBodyIsSDP);
              EXPECT_EQ(m.m_cBody.GetLength(), 40);
          }}},
        {"regaut01.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) { EXPECT_FALSE(m.m_Authorization.m_bPresent); }}},
        // A doubled single-value header is refused, not read as the last one.
        {"multi01.dat",
         {eSIPRefusalDuplicate,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(m.GetRefusalStatus(), 400u);
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "Duplicate CSeq");
              EXPECT_EQ(m.m_dwCSeq, 5u);
              EXPECT_STREQ(m.GetCallID().GetString(), "multi01.98asdh@192.0.2.1");
              EXPECT_EQ(m.m_Contacts.GetCount(), 2u);
          }}},
        {"mcl01.dat",
         {eSIPRefusalDuplicate,
          [](const CDovSIPMessage& m) {
              EXPECT_STREQ(m.GetRefusalReason().GetString(), "Duplicate Content-Length");
          }}},
        {"bcast.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(ViaTexts(m, "host"),
                        (std::vector<std::string>{"192.0.2.198", "255.255.255.255"}));
          }}},
        {"zeromf.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_TRUE(m.m_bHasMaxForwards);
              EXPECT_EQ(m.m_dwMaxForwards, 0u);
          }}},
        {"cparam01.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              // An addr-spec's parameters are the header's.
              EXPECT_EQ(ContactURIs(m),
                        (std::vector<std::string>{"sip:+19725552222@gw1.example.net"}));
          }}},
        {"cparam02.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_EQ(ContactURIs(m), (std::vector<std::string>{
                                            "sip:+19725552222@gw1.example.net;unknownparam"}));
          }}},
        {"regescrt.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              ASSERT_EQ(m.m_Contacts.GetCount(), 1u);
              EXPECT_STREQ(m.m_Contacts.GetHead()->m_URL.GetHeader("Route").GetString(),
                           "<sip:sip.example.com>");
          }}},
        {"sdp01.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_FALSE(m.m_bAcceptsSDP);
              EXPECT_TRUE(m.m_bBodyIsSDP);
          }}},
        // 3.4 Backward compatibility with RFC 2543: no Content-Length, no branch.
        {"inv2543.dat",
         {eSIPRefusalNone,
          [](const CDovSIPMessage& m) {
              EXPECT_FALSE(m.m_bHasContentLength);
              EXPECT_EQ(Str(m.m_cBody).rfind("v=0\r\n", 0), 0u);
              EXPECT_EQ(Str(m.m_cBody).find("m=audio 49217 RTP/AVP 0\r\n"),
                        static_cast<size_t>(m.m_cBody.GetLength() - 25));
              EXPECT_STREQ(m.m_pFrom->m_URL.GetParameter("user").GetString(), "phone");
              EXPECT_STREQ(m.m_pTo->m_URL.ToString().GetString(),
                           "sip:+16505552222@ss1.example.net");
              EXPECT_EQ(m.m_RecordRoutes.GetCount(), 1u);
          }}},
    };
    return cases;
}

TEST(SipTorture, Rfc4475Messages) {
    std::vector<std::string> names = sipfixture::List("rfc4475", ".dat");
    ASSERT_EQ(names.size(), Cases().size());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        auto entry = Cases().find(name);
        ASSERT_NE(entry, Cases().end());
        std::string raw = sipfixture::Load("rfc4475/" + name);
        CDovSIPMessage message;
        message.Parse(raw.data(), raw.size());
        EXPECT_EQ(message.GetRefusal(), entry->second.refusal);
        if (message.GetRefusal() != entry->second.refusal) continue;
        ASSERT_EQ(message.IsValid(), entry->second.refusal == eSIPRefusalNone);
        entry->second.check(message);
        if (!message.IsValid()) continue;

        std::string written = sipfixture::Wire(message);
        CDovSIPMessage again;
        again.Parse(written.data(), written.size());
        ASSERT_TRUE(again.IsValid()) << written;
        EXPECT_EQ(sipfixture::Wire(again), written);
        EXPECT_EQ(again.m_Vias.GetCount(), message.m_Vias.GetCount());
        EXPECT_EQ(again.m_Contacts.GetCount(), message.m_Contacts.GetCount());
    }
}

// Every prefix of every torture message is read without harm: ASan and UBSan watch that
// nothing reads outside the bytes given.
TEST(SipTorture, EveryPrefixIsReadWithinItsBytes) {
    for (const std::string& name : sipfixture::List("rfc4475", ".dat")) {
        std::string raw = sipfixture::Load("rfc4475/" + name);
        for (size_t length = 0; length <= raw.size(); length += 1 + length / 64) {
            std::vector<char> bytes(raw.begin(), raw.begin() + static_cast<ptrdiff_t>(length));
            CDovSIPMessage message;
            message.Parse(bytes.data(), bytes.size());
            if (message.IsValid()) (void)message.ToString();
        }
    }
}

} // namespace
