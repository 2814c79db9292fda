// Received messages that would bend a field: Via entries that cannot be read, Via
// parameters, URIs of other schemes, URIs cut short, bodies with NUL bytes, numbers and
// headers that refuse a message; and the writer written twice over what it read.
#include "DovSIPMessage.h"
#include "SipFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

std::string Crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// An INVITE with the given headers and the required ones they lack (a Via is not added).
std::string Request(const std::string& headers, const std::string& body = "") {
    return Crlf("INVITE sip:bob@example.com SIP/2.0\n" + sipfixture::WithRequired(headers) +
                "\n\n") +
           body;
}

// A 200 to an INVITE with the given headers and the required ones they lack.
std::string Response(const std::string& headers) {
    return Crlf("SIP/2.0 200 OK\n" + sipfixture::WithRequired(headers) + "\n\n");
}

std::string Bytes(const CDovSIPMessage& message) {
    return sipfixture::Wire(message);
}

CDovSIPMessage* Parse(const std::string& text) {
    auto* message = new CDovSIPMessage();
    message->Parse(text.data(), text.size());
    return message;
}

struct TViaCase {
    const char* value; // the Via header value
    bool topReadable;
    const char* host;   // of the top entry: its sent-by, kept when that could be read
    const char* branch; // of the top entry when readable
};

TEST(SipHostile, ViaEntriesThatCannotBeReadKeepTheirPlace) {
    const TViaCase cases[] = {
        {"SIP/2.0/UDP h:5062 ; branch = z9hG4bK`%x", true, "h", "z9hG4bK`%x"},
        {"SIP/2.0/UDP h;branch=z9hG4bK%41%zz", true, "h", "z9hG4bK%41%zz"}, // not %-decoded
        {"SIP/2.0/UDP h;branch=\"z9hG4bK q\"", true, "h", "z9hG4bK q"},
        {"SIP / 2.0 / UDP 192.0.2.1:5060;branch=z9hG4bK1", true, "192.0.2.1", "z9hG4bK1"},
        // RFC 5118 IPv6 references, and a fully qualified name (RFC 3261 section 25.1).
        {"SIP/2.0/UDP [2001:db8::1]:5060;branch=z9hG4bK1", true, "[2001:db8::1]", "z9hG4bK1"},
        {"SIP/2.0/UDP [2001:db8::9:1];branch=z9hG4bK1", true, "[2001:db8::9:1]", "z9hG4bK1"},
        {"SIP/2.0/UDP [::ffff:192.0.2.1]", true, "[::ffff:192.0.2.1]", ""},
        {"SIP/2.0/UDP host.example.com.;branch=z9hG4bK1", true, "host.example.com.", "z9hG4bK1"},
        {"SIP/2.0/UDP [2001:db8::1;branch=z9hG4bK1", false, "", ""},
        {"SIP/2.0/UDP [2001:db8:::1];branch=z9hG4bK1", false, "", ""},
        {"SIP/2.0/UDP [1:2:3:4:5:6:7:8:9];branch=z9hG4bK1", false, "", ""},
        {"SIP/2.0/UDP host..com;branch=z9hG4bK1", false, "", ""},
        {"SIP/2.0/UDP h;;branch=z9hG4bK1", false, "h", ""},
        {"SIP/2.0/UDP h;branch=", false, "h", ""},
        {"SIP/2.0/UDP h;branch", true, "h", ""},
        {"SIP/2.0/UDP h:99999;branch=z9hG4bK1", false, "", ""},
        {"SIP/2.0/UDP h:;branch=z9hG4bK1", false, "", ""},
        {"SIP/2.0/UDP h junk", false, "h", ""},
        {"SIP/2.0/UDPh", false, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string value = std::string(c.value) + ", SIP/2.0/UDP next.example.com;branch=z9hG4bK2";
        std::unique_ptr<CDovSIPMessage> response(Parse(Response("Via: " + value)));
        // A response whose top Via cannot be read is not ours to match: it is dropped.
        EXPECT_EQ(response->IsValid(), c.topReadable);
        EXPECT_EQ(response->GetRefusalStatus(), 0u);
        ASSERT_EQ(response->m_Vias.GetCount(), 2u);
        EXPECT_EQ(response->IsTopViaUnreadable(), !c.topReadable);
        CDovSIPURL top;
        response->GetTopVia(top);
        EXPECT_STREQ(top.GetViaOrigin().m_cText.GetString(), c.value);
        EXPECT_STREQ(top.m_cHost.GetString(), c.host);
        EXPECT_STREQ(top.GetParameter("branch").GetString(), c.branch);
        // Written back byte-equal, readable or not.
        EXPECT_NE(Bytes(*response).find("Via: " + std::string(c.value) + "\r\n"),
                  std::string::npos);

        std::unique_ptr<CDovSIPMessage> request(Parse(Request("Via: " + value + "\nCall-ID: x")));
        EXPECT_EQ(request->IsValid(), c.topReadable);
        EXPECT_EQ(request->GetRefusal(), c.topReadable ? eSIPRefusalNone : eSIPRefusalVia);
        EXPECT_EQ(request->m_Vias.GetCount(), 2u); // kept, so nothing answers the wrong hop
        // Answered 400 where the sent-by names the hop the request came from.
        EXPECT_EQ(request->GetRefusalStatus(), !c.topReadable && *c.host != 0 ? 400u : 0u);
    }
    std::unique_ptr<CDovSIPMessage> none(Parse(Request("Call-ID: x")));
    EXPECT_EQ(none->GetRefusal(), eSIPRefusalMissing);
    EXPECT_STREQ(none->GetRefusalReason().GetString(), "Missing Via");
    EXPECT_EQ(none->GetRefusalStatus(), 0u);
}

TEST(SipHostile, ViaParametersAreHeaderParameters) {
    std::unique_ptr<CDovSIPMessage> message(Parse(
        Request("Via: SIP/2.0/TCP h;received=192.0.2.1;rport=5070;maddr=224.2.0.1;ttl=16;x=\"a;b\";"
                "branch=z9hG4bK~!'*%7E")));
    ASSERT_TRUE(message->IsValid());
    CDovSIPURL via;
    message->GetTopVia(via);
    EXPECT_STREQ(via.GetParameter("received").GetString(), "192.0.2.1");
    EXPECT_STREQ(via.GetParameter("rport").GetString(), "5070");
    EXPECT_STREQ(via.GetParameter("maddr").GetString(), "224.2.0.1");
    EXPECT_STREQ(via.GetParameter("ttl").GetString(), "16");
    EXPECT_STREQ(via.GetParameter("x").GetString(), "a;b");
    EXPECT_STREQ(via.GetParameter("branch").GetString(), "z9hG4bK~!'*%7E");
    EXPECT_STREQ(via.GetPart(CDovSIPURL::ePartTransport).GetString(), "TCP");
}

struct TURICase {
    const char* header; // a header line naming one URI
    const char* uri;    // the URI kept, as written back
    const char* scheme;
};

TEST(SipHostile, URIsOfOtherSchemesAreKept) {
    const TURICase cases[] = {
        {"From: <tel:+1-201-555-0123;phone-context=example.com>;tag=9",
         "tel:+1-201-555-0123;phone-context=example.com", "tel"},
        {"To: tel:+12015550123;tag=9", "tel:+12015550123", "tel"},
        {"To: \"Secure\" <sips:bob@example.com>", "sips:bob@example.com", "sips"},
        {"Contact: <urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6>",
         "urn:uuid:f81d4fae-7dec-11d0-a765-00a0c91e6bf6", "urn"},
        {"Record-Route: <sips:proxy.example.com;lr>", "sips:proxy.example.com;lr", "sips"},
        {"Route: <sip:proxy.example.com;lr>", "sip:proxy.example.com;lr", "sip"},
        {"Refer-To: <tel:+12015550123>", "tel:+12015550123", "tel"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::string text = Request(std::string("Via: SIP/2.0/UDP h\n") + c.header);
        std::unique_ptr<CDovSIPMessage> message(Parse(text));
        ASSERT_TRUE(message->IsValid());
        CDovContact contact;
        std::string header = c.header;
        if (header.rfind("From", 0) == 0)
            message->GetFrom(contact);
        else if (header.rfind("To", 0) == 0)
            message->GetTo(contact);
        else if (header.rfind("Refer-To", 0) == 0)
            message->GetReferTo(contact);
        else if (header.rfind("Contact", 0) == 0)
            contact = *message->m_Contacts.GetHead();
        else if (header.rfind("Record-Route", 0) == 0)
            contact = *message->m_RecordRoutes.GetHead();
        else
            contact = *message->m_Routes.GetHead();
        EXPECT_STREQ(contact.m_URL.ToString().GetString(), c.uri);
        EXPECT_STREQ(contact.m_URL.GetScheme().GetString(), c.scheme);
        std::string written = Bytes(*message);
        EXPECT_NE(written.find(c.uri), std::string::npos) << written;
    }
    // A request to another scheme is read, so it can be answered 416.
    std::unique_ptr<CDovSIPMessage> tel(
        Parse(Crlf("INVITE tel:+12015550123 SIP/2.0\nVia: SIP/2.0/UDP h\n" +
                   sipfixture::WithRequired("") + "\n\n")));
    ASSERT_TRUE(tel->IsValid());
    EXPECT_STREQ(tel->m_RequestURI.GetScheme().GetString(), "tel");
    EXPECT_EQ(Bytes(*tel).rfind("INVITE tel:+12015550123 SIP/2.0\r\n", 0), 0u);
}

TEST(SipHostile, URIsCutShortAreRefused) {
    std::unique_ptr<CDovSIPMessage> message(
        Parse(Request("Via: SIP/2.0/UDP h\nFrom: <sip:alice@ex%61mple.com>;tag=1\nTo: <sip:bob@h\n"
                      "Contact: <sip:a@h>, <sip:b@ex%61mple.com>\nRoute: <sip:p1;lr>junk>")));
    // A From or To that cannot be read leaves the request without one: refused with 400.
    EXPECT_FALSE(message->IsValid());
    EXPECT_STREQ(message->GetRefusalReason().GetString(), "Bad From");
    EXPECT_EQ(message->GetRefusalStatus(), 400u);
    EXPECT_FALSE(message->HasFrom()); // never the host "ex"
    EXPECT_FALSE(message->HasTo());
    // List entries are kept in their place as they stand, never cut short.
    ASSERT_EQ(message->m_Contacts.GetCount(), 2u);
    EXPECT_STREQ(message->m_Contacts.GetHead()->m_URL.ToString().GetString(), "sip:a@h");
    EXPECT_TRUE(message->m_Contacts.GetTail()->m_bUnreadable);
    EXPECT_STREQ(message->m_Contacts.GetTail()->m_cRawText.GetString(), "<sip:b@ex%61mple.com>");
    ASSERT_EQ(message->m_Routes.GetCount(), 1u);
    EXPECT_STREQ(message->m_Routes.GetHead()->ToString().GetString(), "<sip:p1;lr>junk>");
    EXPECT_TRUE(message->HasUnreadableRoute());
    EXPECT_TRUE(message->HasUnreadableContact());
    EXPECT_FALSE(message->HasUnreadableRecordRoute());
}

struct TListCase {
    const char* header;               // one Record-Route, Route or Contact line
    std::vector<std::string> entries; // each entry as written back, in order
    std::vector<bool> unreadable;     // which of them could not be read
};

// Route sets and bindings are never shortened: every entry keeps its place, an IPv6
// reference is read (RFC 5118), and one that cannot be read is kept as it stands and marks
// the message.
TEST(SipHostile, RouteSetsAndBindingsAreNeverShortened) {
    const TListCase cases[] = {
        {"Record-Route: <sip:p1.example.net;lr>, <sip:[2001:db8::1];lr>, <sip:p3.example.net;lr>",
         {"<sip:p1.example.net;lr>", "<sip:[2001:db8::1];lr>", "<sip:p3.example.net;lr>"},
         {false, false, false}},
        {"Record-Route: <sip:p1.example.net;lr>, <sip:p2..example.net;lr>, <sip:p3.example.net;lr>",
         {"<sip:p1.example.net;lr>", "<sip:p2..example.net;lr>", "<sip:p3.example.net;lr>"},
         {false, true, false}},
        {"Route: <sip:[2001:db8::1]:5070;lr>,<sip:[2001:db8::1;lr>,<sip:p3;lr>",
         {"<sip:[2001:db8::1]:5070;lr>", "<sip:[2001:db8::1;lr>", "<sip:p3;lr>"},
         {false, true, false}},
        {"Contact: <sip:alice@[2001:db8::5]>;expires=60, <sip:alice@192.0.2.5>;expires=60",
         {"<sip:alice@[2001:db8::5]>;expires=60", "<sip:alice@192.0.2.5>;expires=60"},
         {false, false}},
        {"Contact: <sip:alice@[2001:db8::5>;expires=60, <sip:alice@192.0.2.5>;expires=60",
         {"<sip:alice@[2001:db8::5>;expires=60", "<sip:alice@192.0.2.5>;expires=60"},
         {true, false}},
        {"Contact: <sip:a@h>;;, \"x, y\" <sip:b@h>, Bad, Name <sip:c@h>",
         {"<sip:a@h>;;", "\"x, y\" <sip:b@h>", "Bad", "Name <sip:c@h>"},
         {true, false, true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        std::string text = Response(std::string("Via: SIP/2.0/UDP h;branch=z9hG4bK1\n") + c.header);
        std::unique_ptr<CDovSIPMessage> message(Parse(text));
        ASSERT_TRUE(message->IsValid());
        std::string header = c.header;
        const CDovSIPMessage::TContactList& list =
            header.rfind("Record-Route", 0) == 0
                ? message->m_RecordRoutes
                : (header.rfind("Route", 0) == 0 ? message->m_Routes : message->m_Contacts);
        std::vector<std::string> entries;
        std::vector<bool> unreadable;
        for (const CDovContact* entry : list) {
            entries.push_back(entry->ToString().GetString());
            unreadable.push_back(entry->m_bUnreadable);
        }
        EXPECT_EQ(entries, c.entries);
        EXPECT_EQ(unreadable, c.unreadable);
        bool any = std::find(c.unreadable.begin(), c.unreadable.end(), true) != c.unreadable.end();
        EXPECT_EQ(message->HasUnreadableRecordRoute() || message->HasUnreadableRoute() ||
                      message->HasUnreadableContact(),
                  any);
        // Each readable binding keeps its own expires.
        for (const CDovContact* entry : list) {
            if (!entry->m_bUnreadable && header.rfind("Contact", 0) == 0 &&
                header.find("expires") != std::string::npos) {
                EXPECT_EQ(entry->m_dwExpires, 60u);
            }
        }
        std::string once = Bytes(*message);
        std::unique_ptr<CDovSIPMessage> again(Parse(once));
        EXPECT_EQ(Bytes(*again), once);
    }
}

TEST(SipHostile, BodiesAreBytes) {
    const std::string body("--b\r\n\0\x01\xFF\0tail", 13);
    std::string text = Request("Via: SIP/2.0/UDP h\nContent-Type: multipart/mixed;boundary=b\n"
                               "Content-Length: 13",
                               body + "extra");
    std::unique_ptr<CDovSIPMessage> message(Parse(text));
    ASSERT_TRUE(message->IsValid());
    ASSERT_EQ(message->m_cBody.GetLength(), 13);
    EXPECT_EQ(std::string(message->m_cBody.GetString(), 13), body);
    std::string written = Bytes(*message);
    EXPECT_NE(written.find("Content-Length: 13\r\n\r\n"), std::string::npos);
    EXPECT_EQ(written.substr(written.size() - 13), body);
    EXPECT_EQ(message->ToString().GetLength(),
              static_cast<int>(written.find('\0'))); // text ends there
    // Without a Content-Length (UDP) the rest of the datagram is the body, NULs and all.
    std::unique_ptr<CDovSIPMessage> rest(Parse(Request("Via: SIP/2.0/UDP h", body)));
    EXPECT_EQ(rest->m_cBody.GetLength(), 13);
}

struct TRefusalCase {
    const char* headers; // after a readable Via
    ESIPRefusal refusal;
    const char* reason;
};

TEST(SipHostile, NumbersAndDoubledHeadersRefuseTheMessage) {
    const TRefusalCase cases[] = {
        {"Content-Length: -999", eSIPRefusalContentLength, "Bad Content-Length"},
        {"Content-Length: 0x2", eSIPRefusalContentLength, "Bad Content-Length"},
        {"Content-Length: 4294967296", eSIPRefusalContentLength, "Bad Content-Length"},
        {"l: 1 2", eSIPRefusalContentLength, "Bad Content-Length"},
        {"Content-Length:", eSIPRefusalContentLength, "Bad Content-Length"},
        {"CSeq: -1 INVITE", eSIPRefusalCSeq, "Bad CSeq"},
        {"CSeq: 2147483648 INVITE", eSIPRefusalCSeq, "Bad CSeq"},
        {"CSeq: 36893488147419103232 INVITE", eSIPRefusalCSeq, "Bad CSeq"},
        {"CSeq: 7", eSIPRefusalCSeq, "Bad CSeq"},
        {"CSeq: 7INVITE", eSIPRefusalCSeq, "Bad CSeq"},
        {"CSeq: 7 INVITE junk", eSIPRefusalCSeq, "Bad CSeq"},
        {"Call-ID: a\ni: b", eSIPRefusalDuplicate, "Duplicate Call-ID"},
        {"From: <sip:a@h>;tag=1\nf: <sip:a@h>;tag=2", eSIPRefusalDuplicate, "Duplicate From"},
        {"To: <sip:b@h>\nTo: <sip:c@h>", eSIPRefusalDuplicate, "Duplicate To"},
        {"CSeq: 1 INVITE\nCSeq: 2 INVITE", eSIPRefusalDuplicate, "Duplicate CSeq"},
        {"Max-Forwards: 70\nMax-Forwards: 69", eSIPRefusalDuplicate, "Duplicate Max-Forwards"},
        {"Content-Length: 0\nl: 0", eSIPRefusalDuplicate, "Duplicate Content-Length"},
        // Sound forms stay accepted.
        {"CSeq: 2147483647  INVITE\nContent-Length: 0004\nCall-ID: a", eSIPRefusalNone, ""},
        {"Contact: <sip:a@h>\nContact: <sip:b@h>\nRoute: <sip:p;lr>\nRoute: <sip:q;lr>",
         eSIPRefusalNone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.headers);
        std::unique_ptr<CDovSIPMessage> message(
            Parse(Request(std::string("Via: SIP/2.0/UDP h\n") + c.headers, "abcd")));
        EXPECT_EQ(message->GetRefusal(), c.refusal);
        EXPECT_EQ(message->IsValid(), c.refusal == eSIPRefusalNone);
        EXPECT_STREQ(message->GetRefusalReason().GetString(), c.reason);
        EXPECT_EQ(message->GetRefusalStatus(), c.refusal == eSIPRefusalNone ? 0u : 400u);
        EXPECT_TRUE(message->HasVia()); // kept, so the 400 can be sent
    }
}

TEST(SipHostile, OnlySIP20IsRead) {
    const std::pair<const char*, ESIPRefusal> cases[] = {
        {"INVITE sip:a@h SIP/2.1", eSIPRefusalVersion},
        {"INVITE sip:a@h SIP/20.0", eSIPRefusalVersion},
        {"INVITE sip:a@h SIP/2.00", eSIPRefusalVersion},
        {"SIP/3.0 200 OK", eSIPRefusalVersion},
        {"INVITE sip:a@h SIP/2.", eSIPRefusalStartLine},
        {"INVITE sip:a@h SIP/2.0", eSIPRefusalNone},
        {"INVITE sip:a@h sip/2.0", eSIPRefusalNone}, // case-blind, as every protocol token
        {"SIP/2.0 200 OK", eSIPRefusalNone},
        {"Sip/2.0 200 OK", eSIPRefusalNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::unique_ptr<CDovSIPMessage> message(
            Parse(Crlf(std::string(c.first) + "\nVia: SIP/2.0/UDP h\n" +
                       sipfixture::WithRequired("Call-ID: c") + "\n\n")));
        EXPECT_EQ(message->GetRefusal(), c.second);
        if (c.second != eSIPRefusalVersion) continue;
        // A response is never answered; a request gets its 505.
        EXPECT_EQ(message->GetRefusalStatus(), message->m_bIsRequest ? 505u : 0u);
        EXPECT_STREQ(message->GetCallID().GetString(), "c"); // read on for the answer
    }
}

TEST(SipHostile, ReceivedAndRportAreWrittenOnce) {
    const char* const origins[] = {"SIP/2.0/UDP h;rport;received=192.0.2.1;branch=z9hG4bK1",
                                   "SIP/2.0/UDP h;received=192.0.2.1;rport;branch=z9hG4bK1",
                                   "SIP/2.0/UDP h;branch=z9hG4bK1;rport"};
    for (const char* origin : origins) {
        SCOPED_TRACE(origin);
        std::unique_ptr<CDovSIPMessage> message(
            Parse(Crlf(std::string("SIP/2.0 200 OK\nVia: ") + origin + "\n\n")));
        ASSERT_EQ(message->m_Vias.GetCount(), 1u);
        CDovSIPURL& via = message->m_Vias.GetAt(message->m_Vias.GetHeadPosition());
        via.SetParameter("received", CKoString("203.0.113.7"));
        via.SetParameter("rport", CKoString("40123"));
        std::string written = Bytes(*message);
        size_t at = written.find("Via: ");
        std::string line = written.substr(at, written.find("\r\n", at) - at);
        EXPECT_EQ(line.find("received="), line.rfind("received=")) << line;
        EXPECT_EQ(line.find("rport="), line.rfind("rport=")) << line;
        EXPECT_NE(line.find(";received=203.0.113.7"), std::string::npos) << line;
        EXPECT_NE(line.find(";rport=40123"), std::string::npos) << line;
        EXPECT_NE(line.find(";branch=z9hG4bK1"), std::string::npos) << line;
    }
}

// parse -> write -> parse -> write gives the same bytes, for a message that parsed.
void ExpectIdempotent(const std::string& input) {
    std::unique_ptr<CDovSIPMessage> first(Parse(input));
    if (!first->IsValid()) return;
    std::string once = Bytes(*first);
    std::unique_ptr<CDovSIPMessage> second(Parse(once));
    ASSERT_TRUE(second->IsValid()) << once;
    EXPECT_EQ(Bytes(*second), once);
    EXPECT_STREQ(second->GetCallID().GetString(), first->GetCallID().GetString());
    EXPECT_EQ(second->m_dwCSeq, first->m_dwCSeq);
    EXPECT_EQ(second->m_Vias.GetCount(), first->m_Vias.GetCount());
    EXPECT_EQ(second->m_Contacts.GetCount(), first->m_Contacts.GetCount());
    EXPECT_EQ(second->m_cBody.GetLength(), first->m_cBody.GetLength());
}

TEST(SipHostile, WritingWhatWasReadIsIdempotent) {
    const char* const cases[] = {
        "Content-Type: application/sdp\nContent-Type: message/sipfrag",
        "Subject: \"open quote   \nOrganization: \"x\t",
        "Call-ID: \"a  b",
        "Via: SIP/2.0/UDP h;rport;received=1.2.3.4, SIP/2.0/UDP [::1]",
        "Contact: tel:+1;q=0.5, <sips:a@h>;expires=0, <urn:x:y>",
        "Expires: Thu, 01 Dec 2094 16:00:00 GMT\nRetry-After: soon (later)",
    };
    for (const char* headers : cases) {
        SCOPED_TRACE(headers);
        ExpectIdempotent(Request(std::string("Via: SIP/2.0/UDP h\n") + headers, "x"));
    }
}

// The property over every stored message and seeded mutations of each: bytes changed,
// dropped and doubled at spread positions, with the bytes parsers trip on.
TEST(SipHostile, WritingMutatedMessagesIsIdempotent) {
    const char kTricky[] = {'\0', '"',  '\\', '<',  '>', ';', ',', ':',
                            ' ',  '\t', '\r', '\n', '%', '`', '['};
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    std::vector<std::string> inputs;
    for (const auto& [folder, extension] :
         {std::pair{"real", ".sip"}, std::pair{"rfc4475", ".dat"}})
        for (const std::string& name : sipfixture::List(folder, extension))
            inputs.push_back(sipfixture::Load(std::string(folder) + "/" + name));
    for (const std::string& input : inputs) {
        ExpectIdempotent(input);
        for (int i = 0; i < 40; ++i) {
            std::string mutated = input;
            size_t at = next() % mutated.size();
            switch (next() % 3) {
            case 0:
                mutated[at] = kTricky[next() % sizeof kTricky];
                break;
            case 1:
                mutated.erase(at, 1 + next() % 4);
                break;
            default:
                mutated.insert(at, mutated.substr(at, 1 + next() % 16));
                break;
            }
            SCOPED_TRACE(mutated);
            ExpectIdempotent(mutated);
            if (HasFailure()) return;
        }
    }
}

} // namespace
