// CDovContact parse and write tables, and the quoting of header values.
#include "DovContact.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct TContactCase {
    const char* text;
    bool ok;
    bool taken;
    const char* display;
    const char* uri;
    double q;
    const char* tag;
    const char* written; // the contact's text when taken
};

const TContactCase kContactCases[] = {
    {"\"Alice\" <sip:alice@example.org>;tag=123", true, true, "Alice", "sip:alice@example.org", 0.5,
     "123", "\"Alice\" <sip:alice@example.org>;tag=123"},
    // An addr-spec's parameters are the header's (RFC 3261 section 20).
    {"sip:bob@example.com;tag=9;user=phone", true, true, "", "sip:bob@example.com", 0.5, "9",
     "<sip:bob@example.com>;tag=9"},
    {"sip:bob@example.com", true, true, "", "sip:bob@example.com", 0.5, "", "sip:bob@example.com"},
    {"SIP:Bob@Example.com ;tag=1", true, true, "", "sip:Bob@Example.com", 0.5, "1",
     "<sip:Bob@Example.com>;tag=1"},
    {"Bob <sip:bob@b.com>", true, true, "Bob", "sip:bob@b.com", 0.5, "", "Bob <sip:bob@b.com>"},
    {"caller<sip:caller@example.com>;tag=323", true, true, "caller", "sip:caller@example.com", 0.5,
     "323", "caller <sip:caller@example.com>;tag=323"},
    {"  Bob \t  Smith  <sip:b@c>", true, true, "Bob Smith", "sip:b@c", 0.5, "",
     "Bob Smith <sip:b@c>"},
    {"\"J Rosenberg \\\\\\\"\"  <sip:jdrosen@example.com>;tag=98asjd8", true, true,
     "J Rosenberg \\\"", "sip:jdrosen@example.com", 0.5, "98asjd8",
     "\"J Rosenberg \\\\\\\"\" <sip:jdrosen@example.com>;tag=98asjd8"},
    {"<sip:a@b>;q=0.8;action=redirect;expires=60;tag=x", true, true, "", "sip:a@b", 0.8, "x",
     "<sip:a@b>;q=0.800000;action=redirect;expires=60;tag=x"},
    // Blanks around ";" and "=", and a parameter without a value (RFC 3261 generic-param).
    {"<sip:a@b> ; newparam = newvalue ; secondparam ; q = 0.33", true, true, "", "sip:a@b", 0.33,
     "", "<sip:a@b>;q=0.330000"},
    {"<sip:a@b>;q=7", true, true, "", "sip:a@b", 1.0, "", "<sip:a@b>;q=1.000000"},
    {"<sip:a@b>;q=-1", true, true, "", "sip:a@b", 0.0, "", "<sip:a@b>;q=0.000000"},
    {"<sip:a@b>;q=nan", true, true, "", "sip:a@b", 0.0, "", "<sip:a@b>;q=0.000000"},
    {"<sip:a@b>;q=1e999", true, true, "", "sip:a@b", 1.0, "", "<sip:a@b>;q=1.000000"},
    {"<sip:a@b>;action=proxy;expires=0", true, true, "", "sip:a@b", 0.5, "",
     "<sip:a@b>;action=proxy;expires=0"},
    {"<sip:a@b;lr>;x=\"quoted, value\";tag=t", true, true, "", "sip:a@b;lr", 0.5, "t",
     "<sip:a@b;lr>;tag=t"},
    {"<sip:a@b>;received=\"sip:1.2.3.4:5060\";ip=[2001:db8::1]", true, true, "", "sip:a@b", 0.5, "",
     "<sip:a@b>"},
    {"\"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=43", true, true, "Bell, Alexander",
     "sip:a.g.bell@example.com", 0.5, "43",
     "\"Bell, Alexander\" <sip:a.g.bell@example.com>;tag=43"},
    {"Bell, Alexander <sip:a@b>", true, true, "Bell, Alexander", "sip:a@b", 0.5, "",
     "\"Bell, Alexander\" <sip:a@b>"},
    {"\"Watson, Thomas\" < sip:t.watson@example.org >", true, true, "Watson, Thomas",
     "sip:t.watson@example.org", 0.5, "", "\"Watson, Thomas\" <sip:t.watson@example.org>"},
    // Other schemes are kept with their text (RFC 3261 section 19.1.6; RFC 4475 unksm2).
    {"<tel:+123>", true, true, "", "tel:+123", 0.5, "", "<tel:+123>"},
    {"tel:+1-555;phone-context=x", true, true, "", "tel:+1-555", 0.5, "", "tel:+1-555"},
    {"<TEL:+1-555;phone-context=x>;tag=2", true, true, "", "tel:+1-555;phone-context=x", 0.5, "2",
     "<tel:+1-555;phone-context=x>;tag=2"},
    {"<http://www.example.com>;tag=3234233", true, true, "", "http://www.example.com", 0.5,
     "3234233", "<http://www.example.com>;tag=3234233"},
    {"isbn:2983792873", true, true, "", "isbn:2983792873", 0.5, "", "isbn:2983792873"},
    {"\"S\" <sips:bob@b.com;transport=tls>", true, true, "S", "sips:bob@b.com;transport=tls", 0.5,
     "", "\"S\" <sips:bob@b.com;transport=tls>"},
    // A URI that cannot be read, or stops short of its ">", is refused, never kept cut.
    {"<sip:a@b", false, false, "", "", 0.5, "", ""},
    {"<sip:alice@ex%61mple.com>", false, false, "", "", 0.5, "", ""},
    {"<sip:a@b;lr>x", true, true, "", "sip:a@b;lr", 0.5, "", "<sip:a@b;lr>"},
    {"<sip:a@b x>", false, false, "", "", 0.5, "", ""},
    {"sip:alice@ex%61mple.com", false, false, "", "", 0.5, "", ""},
    {"<sip:a..b>", false, false, "", "", 0.5, "", ""},
    {"<name:>", false, false, "", "", 0.5, "", ""},
    {"sip:a..b", true, false, "", "", 0.5, "", ""},
    {"<sip:a@b>;=x", true, false, "", "sip:a@b", 0.5, "", ""},
    {"<sip:a@b>;tag=", true, false, "", "sip:a@b", 0.5, "", ""},
    {"*", false, false, "", "", 0.5, "", ""},
    {"", false, false, "", "", 0.5, "", ""},
    {"\"unterminated <sip:a@b>", false, false, "", "", 0.5, "", ""},
    {"\"line\r\nbreak\" <sip:a@b>", false, false, "", "", 0.5, "", ""},
    {"<sip:a@b>;tag=\"bad\r\"", false, false, "", "", 0.5, "", ""},
};

TEST(SipContact, ParseAndWriteTable) {
    for (const auto& c : kContactCases) {
        SCOPED_TRACE(c.text);
        CDovContact contact;
        const char* p = c.text;
        bool taken = true;
        EXPECT_EQ(contact.Parse(p, c.text + std::strlen(c.text), taken), c.ok);
        EXPECT_EQ(taken, c.taken);
        EXPECT_EQ(p, c.text + std::strlen(c.text));
        if (!c.ok) {
            EXPECT_TRUE(contact.m_URL.IsEmpty());
            continue;
        }
        EXPECT_STREQ(contact.m_cDisplayName.GetString(), c.display);
        EXPECT_STREQ(contact.m_URL.ToString().GetString(), c.uri);
        EXPECT_DOUBLE_EQ(contact.m_dQ, c.q);
        EXPECT_STREQ(contact.m_cTag.GetString(), c.tag);
        if (!c.taken) continue;
        EXPECT_STREQ(contact.ToString().GetString(), c.written);
        // The written text reads back to itself.
        CDovContact again;
        std::string text = contact.ToString().GetString();
        const char* q = text.c_str();
        EXPECT_TRUE(again.Parse(q, q + text.size(), taken));
        EXPECT_TRUE(taken);
        EXPECT_STREQ(again.ToString().GetString(), c.written);
    }
}

TEST(SipContact, ParametersAreRead) {
    const char* text = "<sip:a@b>;expires=3600;action=ReDiReCt;q=0.25;tag=\"a\\\"b\"";
    CDovContact contact;
    bool taken = false;
    ASSERT_TRUE(contact.Parse(text, text + std::strlen(text), taken));
    EXPECT_TRUE(contact.m_bHasExpires);
    EXPECT_EQ(contact.m_dwExpires, 3600u);
    EXPECT_STREQ(contact.m_cExpires.GetString(), "3600");
    EXPECT_TRUE(contact.m_bHasAction);
    EXPECT_EQ(contact.m_dwAction, static_cast<uint32_t>(CDovContact::eActionRedirect));
    EXPECT_STREQ(contact.m_cTag.GetString(), "a\"b");
    EXPECT_STREQ(contact.ToString().GetString(),
                 "<sip:a@b>;q=0.250000;action=redirect;expires=3600;tag=\"a\\\"b\"");

    const char* date = "<sip:a@b>;expires=\"Thu, 01 Dec 1994 16:00:00 GMT\"";
    ASSERT_TRUE(contact.Parse(date, date + std::strlen(date), taken));
    EXPECT_TRUE(contact.m_bHasExpires);
    EXPECT_EQ(contact.m_dwExpires, 0u);
    EXPECT_STREQ(contact.ToString().GetString(),
                 "<sip:a@b>;expires=\"Thu, 01 Dec 1994 16:00:00 GMT\"");
}

TEST(SipContact, ParseMovesToTheNextEntry) {
    const char* text = "<sip:a@h>;q=0.2 , \"x,y\" <sip:b@h>, <tel:1>, <sip:c@h>";
    const char* end = text + std::strlen(text);
    const char* p = text;
    CDovContact contact;
    bool taken = false;
    const char* const uris[] = {"sip:a@h", "sip:b@h", "tel:1", "sip:c@h"};
    for (const char* uri : uris) {
        ASSERT_TRUE(contact.Parse(p, end, taken));
        EXPECT_TRUE(taken);
        EXPECT_STREQ(contact.m_URL.ToString().GetString(), uri);
    }
    EXPECT_EQ(p, end);
    EXPECT_FALSE(contact.Parse(p, end, taken));
}

TEST(SipContact, CopiesAndDefaults) {
    CDovContact contact;
    contact.m_cDisplayName = "A";
    contact.m_URL = "sip:a@h:5070";
    contact.m_dQ = 0.1;
    contact.m_cTag = "t";
    contact.m_bNameAddr = false;
    CDovContact copy(contact);
    contact.Clear();
    EXPECT_STREQ(copy.ToString().GetString(), "A <sip:a@h:5070>;q=0.100000;tag=t");
    EXPECT_STREQ(contact.ToString().GetString(), "<>");
    EXPECT_TRUE(contact.m_bNameAddr);
    copy.ClearURLPort();
    EXPECT_STREQ(copy.m_URL.ToString().GetString(), "sip:a@h");
    CDovSIPURL url;
    copy.GetURL(url);
    EXPECT_STREQ(url.ToString().GetString(), "sip:a@h");
    // A bare addr-spec whose URI holds ";", "?" or "," still goes in brackets.
    CDovContact bare;
    bare.m_bNameAddr = false;
    bare.m_URL = "sip:h;lr";
    EXPECT_STREQ(bare.ToString().GetString(), "<sip:h;lr>");
}

TEST(SipQuote, ValuesAreQuotedOnlyWhenNeeded) {
    const char* const cases[][3] = {
        {"abc", "0", "abc"},           {"", "0", "\"\""},
        {"a b, c;d", "0", "a b, c;d"}, {"a\"b", "0", "\"a\\\"b\""},
        {"a\\b", "0", "\"a\\\\b\""},   {"abc", "1", "\"abc\""},
        {"x\r\ny", "0", "\"x  y\""}, // CR and LF never leave the quotes as line breaks
        {"\x01", "0", "\"\\\x01\""},   {"\xC3\xA9", "0", "\xC3\xA9"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(DovQuoteSIPValue(CKoString(c[0]), c[1][0] == '1').GetString(), c[2]) << c[0];
}

TEST(SipQuote, DigestParametersAndDisplayNames) {
    CKoString text("Digest");
    bool first = true;
    DovWriteSIPAuthParam(text, "realm", CKoString("x"), first, true);
    DovWriteSIPAuthParam(text, "domain", CKoString(), first, true);
    DovWriteSIPAuthParam(text, "qop", CKoString("auth"), first, false);
    DovWriteSIPAuthParam(text, "qop", CKoString("auth,auth-int"), first, true);
    EXPECT_STREQ(text.GetString(), "Digest realm=\"x\",qop=auth,qop=\"auth,auth-int\"");
    EXPECT_FALSE(first);

    EXPECT_FALSE(DovNeedsQuotedDisplayName(CKoString("Bob Smith")));
    EXPECT_FALSE(DovNeedsQuotedDisplayName(CKoString("Bob.Smith~1")));
    EXPECT_FALSE(DovNeedsQuotedDisplayName(CKoString()));
    EXPECT_TRUE(DovNeedsQuotedDisplayName(CKoString("Bob, Smith")));
    EXPECT_TRUE(DovNeedsQuotedDisplayName(CKoString("B<b")));

    CDovContact evil;
    evil.m_cDisplayName = "Eve\r\nVia: SIP/2.0/UDP evil";
    evil.m_URL = "sip:e@h";
    evil.m_cTag = "t\r\nX: y";
    EXPECT_STREQ(evil.ToString().GetString(),
                 "\"Eve  Via: SIP/2.0/UDP evil\" <sip:e@h>;tag=\"t  X: y\"");
}

} // namespace
