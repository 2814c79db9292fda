// CDovSIPURL: parse and write tables, indexed parts, parameters (as read and as changed),
// Via parameters and headers.
#include "DovSIPURL.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct TURLCase {
    const char* text;
    const char* user;
    const char* password;
    const char* host;
    const char* port;
    bool forcePort;
    const char* parameters; // part 10
    const char* headers;    // part 11
    const char* written;
    int stop; // offset where parsing stopped; -1: the end of the text
};

const TURLCase kURLCases[] = {
    {"sip:100@host", "100", "", "host", "5060", false, "", "", "sip:100@host", -1},
    {"sip:100@host:5060", "100", "", "host", "5060", true, "", "", "sip:100@host:5060", -1},
    {"sip:host:5070;transport=tcp", "", "", "host", "5070", true, ";transport=tcp", "",
     "sip:host:5070;transport=tcp", -1},
    {"sip:host:", "", "", "host", "5060", true, "", "", "sip:host:5060", -1},
    {"sip:a--b", "", "", "a--b", "5060", false, "", "", "sip:a--b", -1},
    {"sip:host>rest", "", "", "host", "5060", false, "", "", "sip:host", 8},
    {"sip:1.2.3.4", "", "", "1.2.3.4", "5060", false, "", "", "sip:1.2.3.4", -1},
    {"sip:alice:secret@host", "alice", "secret", "host", "5060", false, "", "",
     "sip:alice:secret@host", -1},
    {"sip::pw@host", "", "pw", "host", "5060", false, "", "", "sip:guest:pw@host", -1},
    // Schemes compare ignoring case; the writer writes "sip:".
    {"SIP:Alice@Example.COM", "Alice", "", "Example.COM", "5060", false, "", "",
     "sip:Alice@Example.COM", -1},
    {"sip:host;p=%41x", "", "", "host", "5060", false, ";p=Ax", "", "sip:host;p=Ax", -1},
    {"sip:host;lr;ttl=1", "", "", "host", "5060", false, ";lr", "", "sip:host;lr", -1},
    {"sip:host;ttl=2", "", "", "host", "5060", false, ";ttl=2", "", "sip:host;ttl=2", -1},
    {"sip:host ;lr", "", "", "host", "5060", false, ";lr", "", "sip:host;lr", -1},
    {"sip:host;transport=TCP;Transport=udp", "", "", "host", "5060", false, ";transport=udp", "",
     "sip:host;transport=udp", -1},
    {"sip:host?a=&b=2", "", "", "host", "5060", false, "", "?a=&b=2", "sip:host?a=&b=2", -1},
    {"sip:host?", "", "", "host", "5060", false, "", "", "sip:host", -1},
    {"sip:u@h?Replaces=a%40b%3Bto-tag%3D1", "u", "", "h", "5060", false, "",
     "?Replaces=a%40b%3bto%2dtag%3d1", "sip:u@h?Replaces=a%40b%3bto%2dtag%3d1", -1},
    // RFC 3261 user grammar: ";", "?" and "/" belong to the user when an "@" follows.
    {"sip:user;par=u%40example.net@example.com", "user;par=u@example.net", "", "example.com",
     "5060", false, "", "", "sip:user;par=u%40example.net@example.com", -1},
    {"sip:+1-212-555;phone-context=x.com@gw;user=phone", "+1-212-555;phone-context=x.com", "", "gw",
     "5060", false, ";user=phone", "", "sip:+1-212-555;phone-context=x.com@gw;user=phone", -1},
    {"sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too."
     "(doesn't-it)@example.com",
     "1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*",
     "&it+has=1,weird!*pas$wo~d_too.(doesn't-it)", "example.com", "5060", false, "", "",
     "sip:1_unusual.URI~(to-be!sure)&isn't+it$/crazy?,/;;*:&it+has=1,weird!*pas$wo~d_too."
     "(doesn't-it)@example.com",
     -1},
    {"sip:sips%3Auser%40example.com@example.net", "sips:user@example.com", "", "example.net",
     "5060", false, "", "", "sip:sips%3auser%40example.com@example.net", -1},
    {"sip:cal%6Cer@host5.example.net;%6C%72;n%61me=v%61lue%25%34%31", "caller", "",
     "host5.example.net", "5060", false, ";lr;name=value%2541", "",
     "sip:caller@host5.example.net;lr;name=value%2541", -1},
    // A name holding a quote or a backslash is written as the writer writes values, and
    // reads back to itself.
    {"sip:h;%5C%22x=%5C", "", "", "h", "5060", false, ";\\\"x=\\", "", "sip:h;\\\"x=\\", -1},
    // A user holding an escaped NUL is kept escaped: dropping the NUL would make it another
    // user.
    {"sip:%00@host", "%00", "", "host", "5060", false, "", "", "sip:%00@host", -1},
    {"sip:a%00%41b@host", "a%00%41b", "", "host", "5060", false, "", "", "sip:a%00%41b@host", -1},
    // IPv6 references (RFC 5118), with and without a port.
    {"sip:[::1]", "", "", "[::1]", "5060", false, "", "", "sip:[::1]", -1},
    {"sip:alice@[2001:db8::5]:5070;lr", "alice", "", "[2001:db8::5]", "5070", true, ";lr", "",
     "sip:alice@[2001:db8::5]:5070;lr", -1},
    {"sip:[2001:db8:0:0:0:0:0:1];transport=udp", "", "", "[2001:db8:0:0:0:0:0:1]", "5060", false,
     ";transport=udp", "", "sip:[2001:db8:0:0:0:0:0:1];transport=udp", -1},
    {"sip:[::ffff:192.0.2.1]:5060", "", "", "[::ffff:192.0.2.1]", "5060", true, "", "",
     "sip:[::ffff:192.0.2.1]:5060", -1},
    {"sip:a b@c", "", "", "a", "5060", false, "", "", "sip:a", 5},
    {"sip:a@b@c", "a", "", "b", "5060", false, "", "", "sip:a@b", 7},
};

TEST(SipURL, ParseAndWriteTable) {
    for (const auto& c : kURLCases) {
        SCOPED_TRACE(c.text);
        CDovSIPURL url;
        const char* stop = url.ParseSIPURL(c.text);
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartUser).GetString(), c.user);
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartPassword).GetString(), c.password);
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartHost).GetString(), c.host);
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartPort).GetString(), c.port);
        EXPECT_EQ(url.m_bForcePort, c.forcePort);
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartParameters).GetString(), c.parameters);
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartHeaders).GetString(), c.headers);
        EXPECT_STREQ(url.ToString().GetString(), c.written);
        int expectedStop = c.stop < 0 ? static_cast<int>(std::strlen(c.text)) : c.stop;
        EXPECT_EQ(stop - c.text, expectedStop);
        // What the writer produces reads back to the same text.
        CDovSIPURL again(url.ToString().GetString());
        EXPECT_STREQ(again.ToString().GetString(), c.written);
    }
}

TEST(SipURL, MalformedTextsGiveAnEmptyURIWithDefaults) {
    const char* const texts[] = {"sip:a..b",       "sip:a.-b",
                                 "sip:a-.b",       "sip:-a",
                                 "sip:a.",         "sip:a-",
                                 "sip:",           "sip:h;=x",
                                 "sip:[::1",       "sip:h?=x",
                                 "sip:a:b:c@h",    "sip:[1::2::3]",
                                 "sip:[g::1]",     "sip:[1:2:3:4:5:6:7]",
                                 "sip:[12345::1]", "sip:[::1.2.3.256]",
                                 "sip:[1:]"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        CDovSIPURL url;
        EXPECT_EQ(url.ParseSIPURL(text), text);
        EXPECT_TRUE(url.IsEmpty());
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartPort).GetString(), "5060");
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartTTL).GetString(), "1");
        EXPECT_STREQ(url.ToString().GetString(), "");
    }
}

TEST(SipURL, OtherSchemesLeaveTheURIWithoutDefaults) {
    for (const char* text : {"sips:a@b", "tel:+1234", "isbn:2983792873", "", "si"}) {
        CDovSIPURL url(text);
        EXPECT_TRUE(url.IsEmpty()) << text;
        EXPECT_STREQ(url.GetPart(CDovSIPURL::ePartPort).GetString(), "") << text;
        EXPECT_EQ(url.ParseSIPURL(text), text);
    }
    CDovSIPURL none(nullptr);
    EXPECT_TRUE(none.IsEmpty());
}

TEST(SipURL, ParsingStopsAtTheGivenEnd) {
    const char text[] = "sip:alice@example.com;lr>junk";
    CDovSIPURL url;
    const char* stop = url.ParseSIPURL(text, text + 17); // "sip:alice@example"
    EXPECT_STREQ(url.ToString().GetString(), "sip:alice@example");
    EXPECT_EQ(stop, text + 17);
    // An addr-spec ends after host and port: what follows belongs to the header.
    stop = url.ParseSIPURL(text, text + std::strlen(text), true);
    EXPECT_STREQ(url.ToString().GetString(), "sip:alice@example.com");
    EXPECT_EQ(*stop, ';');
}

TEST(SipURL, IndexedParts) {
    CDovSIPURL url(
        "sip:bob@example.org;transport=udp;user=phone;method=INVITE;tag=7;maddr=1.2.3.4");
    const char* const expected[] = {"bob",   "",       "example.org", "5060", "udp",
                                    "phone", "INVITE", "1",           "7",    "1.2.3.4"};
    for (int i = 0; i < 10; ++i)
        EXPECT_STREQ(url.GetPart(i).GetString(), expected[i]) << i;
    EXPECT_STREQ(url.GetPart(12).GetString(), "");
    EXPECT_STREQ(url.GetPart(-1).GetString(), "");

    url.SetPart(CDovSIPURL::ePartPort, CKoString("5060"));
    EXPECT_FALSE(url.m_bForcePort);
    url.SetPart(CDovSIPURL::ePartTransport, CKoString()); // an empty text removes it
    url.ClearPart(CDovSIPURL::ePartMAddr);
    url.SetPart(CDovSIPURL::ePartTTL, CKoString("4"));
    url.SetPart(CDovSIPURL::ePartParameters, CKoString(";x=y")); // read only
    EXPECT_STREQ(url.ToString().GetString(),
                 "sip:bob@example.org;user=phone;method=INVITE;tag=7;ttl=4");
    url.SetPart(CDovSIPURL::ePartPort, CKoString("5070"));
    EXPECT_STREQ(url.ToString().GetString(),
                 "sip:bob@example.org:5070;user=phone;method=INVITE;tag=7;ttl=4");
}

TEST(SipURL, ParametersAndHeadersIgnoreCaseAndKeepOrder) {
    CDovSIPURL url("sip:h");
    url.SetParameter("Branch", CKoString("z9hG4bK1"));
    url.SetParameter("rport", CKoString(), true); // a bare parameter
    url.SetParameter("BRANCH", CKoString("z9hG4bK2"));
    url.SetParameter("", CKoString("ignored"));
    EXPECT_TRUE(url.HasParameter("rport", true));
    EXPECT_FALSE(url.HasParameter("rport"));
    EXPECT_STREQ(url.GetParameter("branch").GetString(), "z9hG4bK2");
    EXPECT_STREQ(url.ToString().GetString(), "sip:h;Branch=z9hG4bK2;rport");
    url.SetParameter("rport", CKoString()); // empty without keepEmpty removes
    EXPECT_FALSE(url.HasParameter("rport", true));
    url.SetHeader("Subject", CKoString());
    url.SetHeader("Priority", CKoString("urgent"));
    url.SetHeader("subject", CKoString("hi there"));
    EXPECT_STREQ(url.GetHeader("SUBJECT").GetString(), "hi there");
    EXPECT_STREQ(url.ToString().GetString(),
                 "sip:h;Branch=z9hG4bK2?Subject=hi%20there&Priority=urgent");
    url.ClearHeaders();
    url.ClearParameters();
    EXPECT_STREQ(url.ToString().GetString(), "sip:h");
}

TEST(SipURL, CopiesAreIndependentAndKeepOrder) {
    CDovSIPURL a("sip:alice@h:5080;b=1;a=2?y=1&x=2");
    CDovSIPURL b(a);
    CDovSIPURL c;
    c = a;
    a.SetParameter("b", CKoString("9"));
    EXPECT_STREQ(b.ToString().GetString(), "sip:alice@h:5080;b=1;a=2?y=1&x=2");
    EXPECT_STREQ(c.ToString().GetString(), "sip:alice@h:5080;b=1;a=2?y=1&x=2");
    const CDovSIPURL& self = c;
    c = self; // self-assignment keeps everything
    EXPECT_STREQ(c.ToString().GetString(), "sip:alice@h:5080;b=1;a=2?y=1&x=2");
    c = "sip:other";
    EXPECT_STREQ(c.ToString().GetString(), "sip:other");
    c.Clear();
    EXPECT_STREQ(c.GetPart(CDovSIPURL::ePartPort).GetString(), "");
    c.Reset();
    EXPECT_STREQ(c.GetPart(CDovSIPURL::ePartPort).GetString(), "5060");
    EXPECT_STREQ(c.GetPart(CDovSIPURL::ePartTTL).GetString(), "1");
    EXPECT_TRUE(c.IsEmpty());
}

// A parsed URI answers lookups from the text it read; once written (or changed) it answers
// from its map. Both must give the same for every name, duplicates and escapes included.
TEST(SipURL, ParameterLookupsAreTheSameBeforeAndAfterWriting) {
    const char* const texts[] = {
        "sip:h;lr;ftag=1;LR=on",
        "sip:h;%6C%72;n%61me=v%61lue%25",
        "sip:h;p=%00;x;ttl=",
        "sip:h ;lr ;x=1 ;transport=TCP",
        "sip:h;a=1;A=2;a",
        "sip:h;%00x=1;lr=",
        "sip:u@h:5070;maddr=1.2.3.4;ttl=5?x=1",
    };
    const char* const names[] = {"lr",  "LR",        "ftag", "name",  "p",       "x",
                                 "ttl", "transport", "a",    "maddr", "missing", ""};
    for (const char* text : texts) {
        CDovSIPURL read(text);
        CDovSIPURL written(text);
        CKoString before = written.ToString();
        for (const char* name : names) {
            SCOPED_TRACE(std::string(text) + " " + name);
            EXPECT_STREQ(read.GetParameter(name).GetString(),
                         written.GetParameter(name).GetString());
            EXPECT_EQ(read.HasParameter(name), written.HasParameter(name));
            EXPECT_EQ(read.HasParameter(name, true), written.HasParameter(name, true));
        }
        EXPECT_STREQ(read.ToString().GetString(), before.GetString());
    }
    // A later duplicate gives its value; the first keeps its place and its name's case.
    CDovSIPURL url("sip:h;lr=on;ftag=1;LR=off");
    EXPECT_STREQ(url.GetParameter("Lr").GetString(), "off");
    EXPECT_STREQ(url.ToString().GetString(), "sip:h;lr=off;ftag=1");
    EXPECT_STREQ(CDovSIPURL("sip:h;%6C%72").GetParameter("lr").GetString(), "");
    EXPECT_TRUE(CDovSIPURL("sip:h;%6C%72").HasParameter("LR", true));
    EXPECT_FALSE(CDovSIPURL("sip:h;p=%00").HasParameter("p"));
    // A change to a copy leaves the URI it was copied from as it was read.
    CDovSIPURL copy(url = "sip:h;b=1;a=2");
    copy.SetParameter("a", CKoString("3"));
    EXPECT_STREQ(url.GetParameter("a").GetString(), "2");
    EXPECT_STREQ(copy.ToString().GetString(), "sip:h;b=1;a=3");
    copy.ClearParameters();
    EXPECT_STREQ(url.ToString().GetString(), "sip:h;b=1;a=2");
}

struct TViaCase {
    const char* entry;
    const char* sentBy; // the parameters start right after it
    bool ok;
    const char* received;   // null: none
    const char* rport;      // null: none
    const char* parameters; // part 10, the transport last unless a parameter held its place
};

TEST(SipURL, ViaParametersAreTakenAsTheyStand) {
    const TViaCase cases[] = {
        {"SIP/2.0/UDP h:5060;branch=z9hG4bK1;rport;received=1.2.3.4", "h:5060", true, "1.2.3.4", "",
         ";branch=z9hG4bK1;rport;received=1.2.3.4;transport=UDP"},
        {"SIP/2.0/TCP h;transport=x;branch=a", "h", true, nullptr, nullptr,
         ";transport=TCP;branch=a"},
        {"SIP / 2.0 / tls h ; branch = \"q\\\"x\" ; RPORT=7", "h", true, nullptr, "7",
         ";branch=q\"x;RPORT=7;transport=tls"},
        {"SIP/2.0/UDP h;branch=%41`;received=[::1]", "h", true, "[::1]", nullptr,
         ";branch=%2541%60;received=%5b%3a%3a1%5d;transport=UDP"},
        {"SIP/2.0/UDP h", "h", true, nullptr, nullptr, ";transport=UDP"},
        {"SIP/2.0/UDP h;;branch=1", "h", false, nullptr, nullptr, ""},
        {"SIP/2.0/UDP h;branch=", "h", false, nullptr, nullptr, ""},
        {"SIP/2.0/UDP h;branch=\"open", "h", false, nullptr, nullptr, ""},
        {"SIP/2.0/UDP h x", "h", false, nullptr, nullptr, ""},
        {"SIP/2.0 h;branch=1", "h", false, nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        CDovSIPURL::TViaOrigin origin;
        origin.m_cText = c.entry;
        std::string entry(c.entry);
        int offset = static_cast<int>(entry.find(c.sentBy) + std::strlen(c.sentBy));
        CDovSIPURL via("sip:h;old=1");
        ASSERT_EQ(via.ParseViaParameters(origin, offset), c.ok);
        if (!c.ok) { // nothing changed
            EXPECT_STREQ(via.ToString().GetString(), "sip:h;old=1");
            continue;
        }
        EXPECT_EQ(origin.m_bHadReceived, c.received != nullptr);
        EXPECT_STREQ(origin.m_cReceived.GetString(), c.received ? c.received : "");
        EXPECT_EQ(origin.m_bHadRport, c.rport != nullptr);
        EXPECT_STREQ(origin.m_cRport.GetString(), c.rport ? c.rport : "");
        CDovSIPURL written(via);
        EXPECT_STREQ(written.GetPart(CDovSIPURL::ePartParameters).GetString(), c.parameters);
        for (const char* name : {"branch", "transport", "rport", "received", "old", "x"}) {
            EXPECT_STREQ(via.GetParameter(name).GetString(), written.GetParameter(name).GetString())
                << name;
            EXPECT_EQ(via.HasParameter(name), written.HasParameter(name)) << name;
            EXPECT_EQ(via.HasParameter(name, true), written.HasParameter(name, true)) << name;
        }
    }
    CDovSIPURL::TViaOrigin origin;
    origin.m_cText = "SIP/2.0/UDP h";
    CDovSIPURL via;
    EXPECT_FALSE(via.ParseViaParameters(origin, 14)); // past the end
    EXPECT_FALSE(via.ParseViaParameters(origin, -1));
}

TEST(SipURL, WrittenTextNeverCarriesALineBreak) {
    CDovSIPURL url("sip:h");
    url.m_cUser = "a\r\nVia: x";
    url.SetParameter("p", CKoString("v\r\n"));
    url.SetHeader("h\n", CKoString("\r"));
    EXPECT_STREQ(url.ToString().GetString(), "sip:a%0d%0aVia%3a%20x@h;p=v%0d%0a?h%0a=%0d");
}

} // namespace

namespace {

struct TResolveCase {
    const char* uri;
    uint32_t address;
    uint16_t port;
};

// Only literals and this machine's own name: no query leaves the machine, and an IP
// literal gets no SRV lookup.
TEST(SipURL, ResolveToAUdpAddress) {
    const TResolveCase cases[] = {
        {"sip:192.0.2.7", 0xC0000207, 5060},
        {"sip:alice@192.0.2.7:5070;transport=udp", 0xC0000207, 5070},
        {"sip:bob@localhost:5062", 0x7F000001, 5062},
        {"sip:127.0.0.1;maddr=192.0.2.9", 0xC0000209, 5060},
        {"sip:192.0.2.8:5064;maddr=0.0.0.0", 0xC0000208, 5064}, // maddr gives nothing: the host
        {"sip:192.0.2.7:99999", 0xC0000207, 5060},
        {"", 0, 0},
    };
    CKoList<CKoIPAddress> servers;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        CDovSIPURL url(c.uri);
        CKoIPAddress address = url.Resolve(servers);
        EXPECT_EQ(address.GetAddress(), c.address);
        EXPECT_EQ(address.GetPort(), c.port);
    }
}

} // namespace
