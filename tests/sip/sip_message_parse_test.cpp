// CDovSIPMessage::Parse: start lines, header lines, the headers the phone reads, body.
#include "DovSIPMessage.h"
#include "SipFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string Crlf(std::string text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// An INVITE with a Via, the given headers (one per line), the required headers they lack,
// and body.
std::string Request(const std::string& headers, const std::string& body = "") {
    return Crlf("INVITE sip:bob@example.com SIP/2.0\nVia: SIP/2.0/UDP h;branch=z9hG4bKt\n" +
                sipfixture::WithRequired(headers) + "\n\n") +
           body;
}

// A response to an INVITE with a Via, the given headers and the required ones they lack.
std::string Response(const std::string& statusLine, const std::string& headers) {
    return Crlf(statusLine + "\nVia: SIP/2.0/UDP h;branch=z9hG4bKt\n" +
                sipfixture::WithRequired(headers) + "\n\n");
}

// A request with only the given headers.
std::string BareRequest(const std::string& headers) {
    return Crlf("INVITE sip:bob@example.com SIP/2.0\n" + headers + "\n\n");
}

struct TStartLineCase {
    const char* text;
    bool valid;
    bool request;
    uint32_t method;
    const char* methodText;
    uint32_t status;
    const char* reason;
};

TEST(SipParse, StartLines) {
    const TStartLineCase cases[] = {
        {"INVITE sip:a@b SIP/2.0\r\n\r\n", true, true, eSIPMethodInvite, "", 0, ""},
        // Methods are case-sensitive (RFC 3261 section 7.1): invite is not INVITE.
        {"invite sip:a@b SIP/2.0\r\n\r\n", true, true, eSIPMethodUnknown, "invite", 0, ""},
        {"INCALL sip:a@b SIP/2.0\n\n", true, true, eSIPMethodInCall, "", 0, ""},
        {"MESSAGE sip:a@b SIP/2.0\r\n\r\n", true, true, eSIPMethodUnknown, "MESSAGE", 0, ""},
        {"REFER SIP:a@b SIP/3.1\r\n", true, true, eSIPMethodRefer, "", 0, ""}, // read; 505
        {"ReFeR sip:a@b sip/2.0\r\n", true, true, eSIPMethodUnknown, "ReFeR", 0, ""},
        {"INVITE sips:a@b SIP/2.0\r\n", true, true, eSIPMethodInvite, "", 0, ""},
        {"INVITE tel:+1-555 SIP/2.0\r\n", true, true, eSIPMethodInvite, "", 0, ""},
        {"INVITE sip:a@b SIP/2.0", false, true, 0, "", 0, ""},      // no line break
        {"INVITE sip:a@b SIP/2.0 \r\n", false, true, 0, "", 0, ""}, // trailing SP
        {"INVITE  sip:a@b SIP/2.0\r\n", false, true, 0, "", 0, ""},
        {"INVITE <sip:a@b> SIP/2.0\r\n", false, true, 0, "", 0, ""},
        {"INVITE sip:a@b; lr SIP/2.0\r\n", false, true, 0, "", 0, ""},
        {"INVITE sip:a@ex%61mple SIP/2.0\r\n", false, true, 0, "", 0, ""},
        {"INVITE tel: SIP/2.0\r\n", false, true, 0, "", 0, ""},
        {"INVITE sip:a@b SIP/2\r\n", false, true, 0, "", 0, ""},
        {"INVITE\r\n", false, true, 0, "", 0, ""},
        {"IN(VITE sip:a@b SIP/2.0\r\n", false, true, 0, "", 0, ""}, // a method is a token
        {"X\r\nY: z sip:a@b SIP/2.0\r\n", false, true, 0, "", 0, ""},
        {"SIP/2.0 200 OK\r\n\r\n", true, false, 0, "", 200, "OK"},
        {"SIP/2.0 100 \r\n\r\n", true, false, 0, "", 100, ""},
        {"SIP/2.0 183 Session Progress\n", true, false, 0, "", 183, "Session Progress"},
        {"SIP/2.0 699 x", true, false, 0, "", 699, "x"},
        {"sip/2.0 200 OK\r\n", true, false, 0, "", 200, "OK"}, // versions compare case-blind
        {"SIP/2.0 200\r\n\r\n", false, false, 0, "", 0, ""},
        {"SIP/2.0 99 Low\r\n", false, false, 0, "", 0, ""},
        {"SIP/2.0 700 High\r\n", false, false, 0, "", 0, ""},
        {"SIP/2.0 4294967301 better not break the receiver\r\n", false, false, 0, "", 0, ""},
        {"SIP/2.0 abc OK\r\n", false, false, 0, "", 0, ""},
        {"SIP/20 200 OK\r\n", false, false, 0, "", 0, ""},
        {"", false, true, 0, "", 0, ""},
    };
    // valid: the start line was read. A start line alone is still refused after it: it
    // lacks the headers every message carries.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CDovSIPMessage message(c.text);
        EXPECT_EQ(message.GetRefusal() != eSIPRefusalStartLine, c.valid);
        EXPECT_FALSE(message.IsValid());
        if (!c.valid) {
            EXPECT_FALSE(message.HasVia());
            EXPECT_EQ(message.m_dwStatusCode, 0u);
            continue;
        }
        EXPECT_EQ(message.m_bIsRequest, c.request);
        EXPECT_EQ(message.m_dwMethod, c.method);
        EXPECT_STREQ(message.m_cMethod.GetString(), c.methodText);
        EXPECT_EQ(message.m_dwStatusCode, c.status);
        EXPECT_STREQ(message.m_cReasonPhrase.GetString(), c.reason);
    }
}

struct TBodyCase {
    const char* name;
    std::string text;
    const char* body;
};

TEST(SipParse, BodyLength) {
    const TBodyCase cases[] = {
        // RFC 3261 section 18.3: over UDP a missing Content-Length means the rest.
        {"no length", Request("Call-ID: a", "v=0\r\n"), "v=0\r\n"},
        {"length 0", Request("Content-Length: 0", "junk"), ""},
        {"shorter", Request("l: 3", "abcdef"), "abc"},
        {"LF only",
         "INVITE sip:a@b SIP/2.0\nv: SIP/2.0/UDP h\nl: 2\ni: c\nf: <sip:a@h>\nt: <sip:b@h>\n"
         "CSeq: 1 INVITE\n\nabc",
         "ab"},
        {"no empty line",
         "SIP/2.0 200 OK\r\nv: SIP/2.0/UDP h\r\ni: c\r\nf: <sip:a@h>\r\n"
         "t: <sip:b@h>\r\nCSeq: 1 INVITE\r\n",
         ""},
        {"bad header line",
         Request(sipfixture::WithRequired("Call-ID: a") + "\nBad Header: x\nTo: <sip:c@d>"),
         " Header: x\r\nTo: <sip:c@d>\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDovSIPMessage message;
        message.Parse(c.text.data(), c.text.size());
        ASSERT_TRUE(message.IsValid());
        EXPECT_STREQ(message.m_cBody.GetString(), c.body);
    }
    // RFC 3261 section 18.3: a body shorter than its Content-Length was cut on the way; a
    // request is answered 400, a response dropped.
    std::string longer = Request("Content-Length: 9999", "abc");
    CDovSIPMessage request(longer.c_str());
    EXPECT_EQ(request.GetRefusal(), eSIPRefusalBodyLength);
    EXPECT_EQ(request.GetRefusalStatus(), 400u);
    EXPECT_STREQ(request.m_cBody.GetString(), "abc");
    CDovSIPMessage response((Response("SIP/2.0 200 OK", "l: 10") + "abc").c_str());
    EXPECT_EQ(response.GetRefusal(), eSIPRefusalBodyLength);
    EXPECT_EQ(response.GetRefusalStatus(), 0u);
}

TEST(SipParse, HeaderLinesFoldAndCollapse) {
    std::string text = Request("Subject  :   a  \t b\n   c\nOrganization: \"q  \\\"x\\\" \"  "
                               "y\nCall-ID:\n 123@h\nEvent:\nAllow:  INVITE ,\tACK  ");
    CDovSIPMessage message(text.c_str());
    ASSERT_TRUE(message.IsValid());
    EXPECT_STREQ(message.m_cSubject.GetString(), "a b c");
    EXPECT_STREQ(message.m_cOrganization.GetString(), "\"q  \\\"x\\\" \" y"); // pairs kept as sent
    EXPECT_STREQ(message.m_cCallID.GetString(), "123@h");
    EXPECT_STREQ(message.m_cEvent.GetString(), "");
    EXPECT_STREQ(message.m_cAllow.GetString(), "INVITE , ACK");
    std::string name, value;
    const char* line = "X-Any : v\r\n";
    const char* p = line;
    EXPECT_TRUE(DovReadSIPHeaderLine(p, line + 11, name, value));
    EXPECT_EQ(name, "X-Any");
    EXPECT_EQ(value, "v");
    EXPECT_EQ(p, line + 11);
    const char* empty = "\r\nbody";
    p = empty;
    EXPECT_FALSE(DovReadSIPHeaderLine(p, empty + 6, name, value));
    EXPECT_EQ(p, empty);
}

TEST(SipParse, CompactFormsAreRead) {
    std::string text =
        BareRequest("v: SIP/2.0/UDP h;branch=z9hG4bK1\nf: <sip:a@h>;tag=1\nt: <sip:b@h>\ni: cid\n"
                    "CSeq: 1 INVITE\nm: <sip:a@h:5070>\nc: Application/SDP\nl: 0\ns: hello\no: "
                    "refer\nr: <sip:c@h>\n"
                    "b: <sip:d@h>\nk: replaces\ne: gzip\nu: refer\nx: 90");
    CDovSIPMessage message(text.c_str());
    ASSERT_TRUE(message.IsValid());
    EXPECT_EQ(message.m_Vias.GetCount(), 1u);
    EXPECT_STREQ(message.m_pFrom->m_cTag.GetString(), "1");
    EXPECT_STREQ(message.m_pTo->m_URL.ToString().GetString(), "sip:b@h");
    EXPECT_STREQ(message.GetCallID().GetString(), "cid");
    EXPECT_EQ(message.m_Contacts.GetCount(), 1u);
    EXPECT_TRUE(message.m_bBodyIsSDP);
    EXPECT_TRUE(message.m_bHasContentLength);
    EXPECT_STREQ(message.m_cSubject.GetString(), "hello");
    EXPECT_STREQ(message.m_cEvent.GetString(), "refer");
    EXPECT_STREQ(message.m_pReferTo->m_URL.ToString().GetString(), "sip:c@h");
    EXPECT_STREQ(message.m_pReferredBy->m_URL.ToString().GetString(), "sip:d@h");
}

TEST(SipParse, ScalarHeaders) {
    std::string text =
        Request("CSeq: 0009\n  INVITE\nMax-Forwards: 0068\nExpires: Thu, 01 Dec 2094 16:00:00 GMT\n"
                "Retry-After: 120\nAccept: text/plain\nContent-Type: message/sipfrag;version=2.0\n"
                "Call-ID: second");
    CDovSIPMessage message(text.c_str());
    ASSERT_TRUE(message.IsValid());
    EXPECT_EQ(message.m_dwCSeq, 9u);
    EXPECT_EQ(message.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodInvite));
    EXPECT_TRUE(message.m_bHasMaxForwards);
    EXPECT_EQ(message.m_dwMaxForwards, 68u);
    EXPECT_TRUE(message.m_bHasExpires);
    EXPECT_EQ(message.m_dwExpires, 0u);
    EXPECT_STREQ(message.m_cExpires.GetString(), "Thu, 01 Dec 2094 16:00:00 GMT");
    EXPECT_TRUE(message.m_bHasRetryAfter);
    EXPECT_STREQ(message.m_cRetryAfter.GetString(), "120");
    EXPECT_FALSE(message.m_bAcceptsSDP);
    EXPECT_TRUE(message.m_bBodyIsSipfrag);
    EXPECT_FALSE(message.m_bBodyIsSDP);
    EXPECT_STREQ(message.GetCallID().GetString(), "second");

    CDovSIPMessage other(Request("CSeq: 12 message\nExpires: 60\nRetry-After: soon").c_str());
    EXPECT_EQ(other.m_dwCSeq, 12u);
    EXPECT_EQ(other.m_dwCSeqMethod, static_cast<uint32_t>(eSIPMethodUnknown));
    EXPECT_STREQ(other.m_cCSeqMethod.GetString(), "message");
    EXPECT_EQ(other.m_dwExpires, 60u);
    EXPECT_FALSE(other.m_bHasRetryAfter);
    EXPECT_TRUE(other.m_bAcceptsSDP);
    EXPECT_EQ(other.m_dwCSeq, 12u);
    CDovSIPMessage none(BareRequest("Via: SIP/2.0/UDP h\nCall-ID: x").c_str());
    EXPECT_EQ(none.m_dwCSeq, 0xFFFFFFFFu);
}

std::vector<std::string> ContactURIs(const CDovSIPMessage& message) {
    std::vector<std::string> uris;
    for (const CDovContact* contact : message.m_Contacts)
        uris.push_back(contact->m_URL.ToString().GetString());
    return uris;
}

TEST(SipParse, ContactsAreListedByDescendingQ) {
    CDovSIPMessage message(
        Request("Contact: <sip:a@h>;q=0.2, <sip:b@h>;q=0.9, <sip:c@h>\n"
                "m: <sip:d@h>;q=0.9,<sip:e@h>;q=7, <sip:f@h>;q=-3;expires=30\nContact: *\n"
                "Contact: <sip:h@h>;expires=20")
            .c_str());
    ASSERT_TRUE(message.IsValid());
    EXPECT_EQ(ContactURIs(message),
              (std::vector<std::string>{"sip:e@h", "sip:b@h", "sip:d@h", "sip:c@h", "", "sip:h@h",
                                        "sip:a@h", "sip:f@h"}));
    // "*" is no binding of an INVITE: kept as it stands, in its place among q 0.5.
    auto position = message.m_Contacts.GetHeadPosition();
    for (int i = 0; i < 4; ++i)
        message.m_Contacts.GetNext(position);
    const CDovContact* star = message.m_Contacts.GetNext(position);
    EXPECT_TRUE(star->m_bUnreadable);
    EXPECT_STREQ(star->m_cRawText.GetString(), "*");
    EXPECT_TRUE(message.HasUnreadableContact());
    uint32_t expires = 0;
    EXPECT_TRUE(message.GetContactExpires(expires));
    EXPECT_EQ(expires, 20u);
    CDovSIPURL first;
    message.GetContactURL(first);
    EXPECT_STREQ(first.ToString().GetString(), "sip:e@h");

    // An entry that cannot be read is kept, marked, as the only one; it names no target.
    for (const char* value : {"*", "<sip:a@h", "<sip:a@ex%61mple.com>", ""}) {
        CDovSIPMessage none(Request(std::string("Contact: ") + value).c_str());
        EXPECT_EQ(none.m_Contacts.GetCount(), *value != 0 ? 1u : 0u) << value;
        EXPECT_EQ(none.HasUnreadableContact(), *value != 0) << value;
        if (*value != 0) {
            EXPECT_STREQ(none.m_Contacts.GetHead()->m_cRawText.GetString(), value);
            EXPECT_STREQ(none.m_Contacts.GetHead()->ToString().GetString(), value);
        }
        EXPECT_FALSE(none.GetContactExpires(expires));
        none.GetContactURL(first);
        EXPECT_TRUE(first.IsEmpty());
    }
}

TEST(SipParse, RoutesKeepTheirOrder) {
    CDovSIPMessage message(Request("Record-Route: <sip:p1;lr>,<sip:p2;lr>\nRoute: "
                                   "<sip:r1;lr>\nRecord-Route: <sip:p3;lr;ftag=x>")
                               .c_str());
    CKoList<CDovContact> routes;
    message.GetRecordRoutes(routes);
    std::vector<std::string> uris;
    for (const CDovContact& route : routes)
        uris.push_back(route.m_URL.ToString().GetString());
    EXPECT_EQ(uris, (std::vector<std::string>{"sip:p1;lr", "sip:p2;lr", "sip:p3;lr;ftag=x"}));
    message.GetRoutes(routes);
    ASSERT_EQ(routes.GetCount(), 1u);
    message.AddRoutes(routes);
    EXPECT_EQ(message.m_Routes.GetCount(), 2u);
}

TEST(SipParse, ViasKeepTheirTextAndParameters) {
    CDovSIPMessage message(
        BareRequest("Via: SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bKa;rport;received=1.2.3.4, SIP / "
                    "2.0 / TCP proxy.example.com ; branch = z9hG4bKb\n"
                    "v: SIP/2.0/TLS h3;branch=z9hG4bKc\nVia: HTTP/1.1 nonsense, SIP/2.0/UDP "
                    "kept\nVia: SIP/2.0/ junk" +
                    sipfixture::Required("", "INVITE"))
            .c_str());
    ASSERT_TRUE(message.IsValid());
    ASSERT_EQ(message.m_Vias.GetCount(), 6u);
    EXPECT_FALSE(message.IsTopViaUnreadable());
    EXPECT_TRUE(message.HasUnreadableVia());
    CDovSIPURL top;
    message.GetTopVia(top);
    EXPECT_STREQ(top.m_cHost.GetString(), "10.0.0.1");
    EXPECT_STREQ(top.m_cPort.GetString(), "5062");
    EXPECT_STREQ(top.GetParameter("branch").GetString(), "z9hG4bKa");
    EXPECT_TRUE(top.HasParameter("rport", true));
    EXPECT_STREQ(top.GetParameter("received").GetString(), "1.2.3.4");
    EXPECT_STREQ(top.GetPart(CDovSIPURL::ePartTransport).GetString(), "UDP");
    EXPECT_STREQ(top.GetViaOrigin().m_cText.GetString(),
                 "SIP/2.0/UDP 10.0.0.1:5062;branch=z9hG4bKa;rport;received=1.2.3.4");
    CDovSIPMessage::TURLList vias;
    message.GetVias(vias);
    auto position = vias.GetHeadPosition();
    vias.GetNext(position);
    const CDovSIPURL& second = vias.GetNext(position);
    EXPECT_STREQ(second.m_cHost.GetString(), "proxy.example.com");
    EXPECT_STREQ(second.GetParameter("branch").GetString(), "z9hG4bKb");
    EXPECT_STREQ(second.GetPart(CDovSIPURL::ePartTransport).GetString(), "TCP");
    EXPECT_STREQ(second.GetViaOrigin().m_cText.GetString(),
                 "SIP / 2.0 / TCP proxy.example.com ; branch = z9hG4bKb");
    const CDovSIPURL& third = vias.GetNext(position);
    EXPECT_STREQ(third.GetPart(CDovSIPURL::ePartTransport).GetString(), "TLS");
    // Entries that cannot be read keep their place and text.
    const char* const rest[][2] = {
        {"HTTP/1.1 nonsense", "1"}, {"SIP/2.0/UDP kept", ""}, {"SIP/2.0/ junk", "1"}};
    for (const auto& entry : rest) {
        const CDovSIPURL& via = vias.GetNext(position);
        EXPECT_STREQ(via.GetViaOrigin().m_cText.GetString(), entry[0]);
        EXPECT_EQ(via.GetViaOrigin().m_bUnreadable, *entry[1] != 0) << entry[0];
        EXPECT_EQ(via.m_cHost.IsEmpty(), *entry[1] != 0) << entry[0];
    }
    EXPECT_TRUE(message.HasVia());
}

TEST(SipParse, DigestChallenges) {
    CDovSIPMessage message(
        Crlf(
            "SIP/2.0 401 Unauthorized\n"
            "WWW-Authenticate: Digest realm=\"r \\\"1\\\"\", nonce=\"n1\",opaque=\"o\", stale=TRUE,"
            " qop=\"auth,auth-int\", algorithm=MD5, domain=\"sip:a sip:b\", x=y\n"
            "Proxy-Authenticate: Basic realm=\"basic\"" +
            sipfixture::Required("", "INVITE") + "\nVia: SIP/2.0/UDP h\n\n")
            .c_str());
    ASSERT_TRUE(message.IsValid());
    CKoString realm, domain, nonce, opaque, algorithm, qop;
    bool stalePresent = false, stale = false;
    ASSERT_TRUE(message.GetWWWAuthenticate(realm, domain, nonce, opaque, stalePresent, stale,
                                           algorithm, qop));
    EXPECT_STREQ(realm.GetString(), "r \"1\"");
    EXPECT_STREQ(nonce.GetString(), "n1");
    EXPECT_STREQ(opaque.GetString(), "o");
    EXPECT_STREQ(domain.GetString(), "sip:a sip:b");
    EXPECT_STREQ(algorithm.GetString(), "MD5");
    EXPECT_STREQ(qop.GetString(), "auth,auth-int");
    EXPECT_TRUE(stalePresent);
    EXPECT_TRUE(stale);
    // A lone challenge of another scheme fills the record; the scheme is kept beside it.
    ASSERT_TRUE(message.GetProxyAuthenticate(realm, domain, nonce, opaque, stalePresent, stale,
                                             algorithm, qop));
    EXPECT_STREQ(realm.GetString(), "basic");
    EXPECT_STREQ(message.m_ProxyAuthenticate.m_cScheme.GetString(), "Basic");
    EXPECT_FALSE(stalePresent);

    CDovSIPMessage none(Crlf("SIP/2.0 401 Unauthorized\nWWW-Authenticate: Digest\n\n").c_str());
    EXPECT_FALSE(
        none.GetWWWAuthenticate(realm, domain, nonce, opaque, stalePresent, stale, algorithm, qop));
}

TEST(SipParse, OfSeveralChallengesTheFirstMD5OneIsKept) {
    struct TCase {
        const char* headers;
        const char* nonce;
    };
    const TCase cases[] = {
        {"WWW-Authenticate: Digest nonce=\"sha\", algorithm=SHA-256\n"
         "WWW-Authenticate: Digest nonce=\"md5\", algorithm=md5\n",
         "md5"},
        {"WWW-Authenticate: Digest nonce=\"plain\"\n"
         "WWW-Authenticate: Digest nonce=\"md5\", algorithm=MD5\n",
         "plain"},
        {"WWW-Authenticate: Digest nonce=\"sha\", algorithm=SHA-256\n"
         "WWW-Authenticate: Digest nonce=\"sha512\", algorithm=SHA-512-256\n",
         "sha"},
        {"WWW-Authenticate: Basic realm=\"b\"\n"
         "WWW-Authenticate: Digest nonce=\"d\"\n",
         "d"},
        {"WWW-Authenticate: Digest nonce=\"md5-sess\", algorithm=MD5-sess\n"
         "WWW-Authenticate: Digest nonce=\"second\", algorithm=MD5\n"
         "WWW-Authenticate: Digest nonce=\"third\"\n",
         "second"},
    };
    for (const auto& c : cases) {
        CDovSIPMessage message(
            Crlf(std::string("SIP/2.0 401 Unauthorized\n") + c.headers + "\n").c_str());
        EXPECT_STREQ(message.m_WWWAuthenticate.m_cNonce.GetString(), c.nonce) << c.headers;
    }
}

TEST(SipParse, SubscriptionStateReplacesAndReferTo) {
    CDovSIPMessage message(
        Request("Subscription-State: terminated;reason=noresource; retry-after=30\n"
                "Replaces: 12345@192.0.2.30;to-tag=1234;from-tag=5678\n"
                "Refer-To: <sip:carol@h?Replaces=abc%40h%3Bto-tag%3D1%3Bfrom-tag%3D2>")
            .c_str());
    bool present = false;
    CKoString state, expiresText, reason, retryText;
    uint32_t expires = 1, retry = 0;
    message.GetSubscriptionState(present, state, expires, expiresText, reason, retry, retryText);
    EXPECT_TRUE(present);
    EXPECT_STREQ(state.GetString(), "terminated");
    EXPECT_STREQ(reason.GetString(), "noresource");
    EXPECT_EQ(expires, 0u);
    EXPECT_EQ(retry, 30u);
    EXPECT_STREQ(retryText.GetString(), "30");
    EXPECT_STREQ(message.m_Replaces.m_cUser.GetString(), "12345");
    EXPECT_STREQ(message.m_Replaces.m_cHost.GetString(), "192.0.2.30");
    EXPECT_STREQ(message.m_Replaces.GetParameter("to-tag").GetString(), "1234");
    EXPECT_STREQ(message.m_Replaces.GetParameter("from-tag").GetString(), "5678");
    CDovContact referTo;
    message.GetReferTo(referTo);
    EXPECT_STREQ(referTo.m_URL.GetHeader("replaces").GetString(), "abc@h;to-tag=1;from-tag=2");

    CDovSIPMessage active(
        Request("Subscription-State: active ; expires=60\nSubscription-State: ;x").c_str());
    EXPECT_STREQ(active.m_SubscriptionState.m_cState.GetString(), "active");
    EXPECT_EQ(active.m_SubscriptionState.m_dwExpires, 60u);
}

TEST(SipParse, SingleContactHeaders) {
    CDovSIPMessage message(
        Request("From: \"Alice\" <sip:alice@h>;tag=1\nTo: sip:bob@h;tag=2;user=phone\n"
                "Referred-By: <sip:r@h>")
            .c_str());
    CDovContact from, to, missing;
    message.GetFrom(from);
    message.GetTo(to);
    message.GetReferTo(missing);
    EXPECT_STREQ(from.ToString().GetString(), "\"Alice\" <sip:alice@h>;tag=1");
    EXPECT_STREQ(to.m_cTag.GetString(), "2");
    EXPECT_STREQ(to.m_URL.ToString().GetString(), "sip:bob@h");
    EXPECT_TRUE(missing.m_URL.IsEmpty());
    EXPECT_TRUE(message.HasFrom());
    to.m_cTag = "3";
    message.SetTo(to);
    EXPECT_STREQ(message.m_pTo->m_cTag.GetString(), "3");
}

TEST(SipParse, ANulByteInsideTheDatagram) {
    std::string text = Crlf("INVITE sip:bob@example.com SIP/2.0\nVia: SIP/2.0/UDP h\n"
                            "From: <sip:alice@h>;tag=1\nCSeq: 1 INVITE\nTo: \"a\\\n\n");
    const char tail[] = "\0b\" <sip:a@h>\r\nCall-ID: af\0ter";
    text.insert(text.size() - 4, tail, sizeof tail - 1);
    CDovSIPMessage message;
    message.Parse(text.data(), text.size());
    ASSERT_TRUE(message.IsValid());
    ASSERT_TRUE(message.HasTo());
    EXPECT_STREQ(message.m_pTo->m_cDisplayName.GetString(), "ab"); // the NUL is dropped
    EXPECT_STREQ(message.GetCallID().GetString(), "after");
    message.Parse(text.c_str()); // as text, the message ends at the NUL: no To, no Call-ID
    EXPECT_FALSE(message.IsValid());
    EXPECT_FALSE(message.HasTo());
}

TEST(SipParse, AMessageCanBeReusedAndCleared) {
    CDovSIPMessage message(Request("Call-ID: one\nContact: <sip:a@h>", "x").c_str());
    message.Parse(Response("SIP/2.0 180 Ringing", "").c_str());
    EXPECT_TRUE(message.IsValid());
    EXPECT_FALSE(message.m_bIsRequest);
    EXPECT_STREQ(message.GetCallID().GetString(), "c1@h");
    EXPECT_TRUE(message.m_Contacts.IsEmpty());
    EXPECT_STREQ(message.m_cBody.GetString(), "");
    EXPECT_EQ(message.GetNormalizedStatus(), 180u);
    message.Clear();
    EXPECT_FALSE(message.IsValid());
    EXPECT_FALSE(message.HasVia());
    EXPECT_TRUE(message.m_bIsRequest);
    message.Parse(nullptr, 0);
    EXPECT_FALSE(message.IsValid());
}

TEST(SipTables, MethodsAndReasons) {
    EXPECT_STREQ(DovSIPMethodName(0).GetString(), "UNKNOWN");
    EXPECT_STREQ(DovSIPMethodName(9).GetString(), "NOTIFY");
    EXPECT_STREQ(DovSIPMethodName(12).GetString(), "INCALL");
    EXPECT_STREQ(DovSIPMethodName(13).GetString(), "");
    EXPECT_EQ(DovSIPMethodFromName(CKoString("SUBSCRIBE")),
              static_cast<uint32_t>(eSIPMethodSubscribe));
    EXPECT_EQ(DovSIPMethodFromName(CKoString("subscribe")), 0u); // methods are case-sensitive
    EXPECT_EQ(DovSIPMethodFromName(CKoString("UNKNOWN")), 0u);
    const std::pair<uint32_t, const char*> reasons[] = {{183, "Session Progess"},
                                                        {200, "Ok"},
                                                        {414, "Entity too large"},
                                                        {413, ""},
                                                        {420, "Bad extension"},
                                                        {487, "Request Terminated"},
                                                        {488, ""},
                                                        {606, "Service not acceptable"}};
    for (const auto& r : reasons)
        EXPECT_STREQ(DovSIPReasonPhrase(r.first).GetString(), r.second) << r.first;
    const std::pair<uint32_t, uint32_t> normal[] = {{200, 200}, {488, 499}, {413, 499}, {199, 199},
                                                    {250, 299}, {699, 699}, {650, 699}, {99, 0},
                                                    {700, 0},   {0, 0}};
    for (const auto& n : normal)
        EXPECT_EQ(DovNormalizeSIPStatus(n.first), n.second) << n.first;
}

} // namespace
