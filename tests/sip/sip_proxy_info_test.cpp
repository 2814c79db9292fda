// Account records: the cleaning rules of the setters, validity, the change flag, the dial
// prefixes and the load of one account from the settings.
#include "../shell/settings/SettingsFixture.h"
#include "DovProxyInfo.h"
#include "DovSettings.h"
#include "PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

namespace {

struct THostCase {
    const char* text;
    bool keepPort;
    const char* result; // "!" for the fallback
};

TEST(SipProxyInfo, CleanHostName) {
    const THostCase cases[] = {
        {"sip.example.com", true, "sip.example.com"},
        {" sip.example.com:5070 ", true, "sip.example.com:5070"},
        {"sip.example.com:5070", false, "sip.example.com"},
        {"a..b", true, "!"},
        {"a.-b", true, "!"},
        {"a-.b", true, "!"},
        {"a--b", true, "a--b"},
        {"-a", true, "!"},
        {".a", true, "!"},
        {"a.", true, "!"},
        {"a:50x", true, "!"},
        {"host/path", true, "host"},
        {"h o s t", true, "host"},
        {"", true, ""},
    };
    for (const auto& c : cases) {
        CKoString text = c.text;
        CDovProxyInfo::CleanHostName(text, CKoString("!"), c.keepPort);
        EXPECT_STREQ(text.GetString(), c.result) << c.text;
    }
}

TEST(SipProxyInfo, CleanUsernameAndDisplayName) {
    const std::pair<const char*, const char*> names[] = {{"alice", "alice"},
                                                         {" al ice ", "alice"},
                                                         {"a/b", "old"},
                                                         {"a\"b", "old"},
                                                         {"100#x", "100#x"}};
    for (const auto& [text, result] : names) {
        CKoString value = text;
        CDovProxyInfo::CleanUsername(value, CKoString("old"));
        EXPECT_STREQ(value.GetString(), result) << text;
    }
    const std::pair<const char*, const char*> displays[] = {
        {"Alice  Smith", "Alice Smith"}, {"  A\tB\r\n", "A B"}, {" single ", " single "}};
    for (const auto& [text, result] : displays) {
        CKoString value = text;
        CDovProxyInfo::CleanDisplayName(value);
        EXPECT_STREQ(value.GetString(), result) << text;
    }
}

TEST(SipProxyInfo, SetterRules) {
    CDovProxyInfo record;
    EXPECT_TRUE(record.SetUsername(" u100 , U200 , u100 , u200 "));
    EXPECT_STREQ(record.GetUsernames().GetString(), "u100,U200");
    EXPECT_TRUE(record.SetUsername("u100,a/b,x"));
    EXPECT_STREQ(record.GetUsernames().GetString(), "u100,U200,x"); // the old entry at its place

    EXPECT_FALSE(record.SetProxyServer("a..b")); // a new record has no old value to keep
    EXPECT_TRUE(record.SetProxyServer("proxy.example.com:5070"));
    EXPECT_TRUE(record.SetProxyServer("a..b"));
    EXPECT_STREQ(record.GetProxyServer().GetString(), "proxy.example.com:5070");
    EXPECT_TRUE(record.SetDomain("example.com:5080"));
    EXPECT_STREQ(record.GetDomain().GetString(), "example.com");

    EXPECT_TRUE(record.SetVoiceMailServer("vm@example.com"));
    EXPECT_STREQ(record.GetVoiceMailServer().ToString().GetString(), "sip:vm@example.com");
    // RFC 3261 19.1.4: the scheme is case-blind.
    EXPECT_TRUE(record.SetVoiceMailServer("SIP:vm2@example.com"));
    EXPECT_STREQ(record.GetVoiceMailServer().ToString().GetString(), "sip:vm2@example.com");

    record.SetChanged(false);
    record.SetAuthorizationUsername("auth1");
    EXPECT_TRUE(record.IsChanged());
    record.SetChanged(false);
    record.SetAuthorizationUsername(" auth1 ");
    EXPECT_FALSE(record.IsChanged());
}

TEST(SipProxyInfo, DialPrefixes) {
    CKoString text = "a,b,c;d";
    const char* fields[] = {"a", "b", "c", "d", "", ""};
    bool skip = true;
    for (int i = 0; i < 6; ++i) {
        EXPECT_STREQ(DovTakeDialPrefixField(text, ";", skip).GetString(), fields[i]) << i;
        skip = (i % 3) == 2;
    }
    CDovProxyInfo record;
    EXPECT_TRUE(record.SetDialPrefixes(" #1 ; 00, x ,y ;;z"));
    EXPECT_STREQ(record.GetDialPrefixesText().GetString(), "#1,,;00,x,y");
}

TEST(SipProxyInfo, ValidityAndDirectDial) {
    CDovProxyInfo record;
    EXPECT_FALSE(record.IsValid());
    record.SetDisplayName("Me");
    record.SetDirectDialIP(true);
    EXPECT_TRUE(record.IsValid());
    EXPECT_FALSE(record.ShouldRegister());
    EXPECT_FALSE(record.HasProxyAddress());
    record.SetDirectDialIP(false);
    EXPECT_FALSE(record.IsValid());
    record.SetUsername("alice");
    record.SetDomain("example.com");
    EXPECT_TRUE(record.IsValid());
    EXPECT_TRUE(record.ShouldRegister());
}

// The proxy's address is resolved once; a new domain or server empties the cache.
TEST(SipProxyInfo, AddressCache) {
    CDovProxyInfo record;
    record.SetProxyServer("192.0.2.1:5070");
    CKoList<CKoIPAddress> out(10);
    record.ResolveBySRV(out, true);
    ASSERT_EQ(out.GetCount(), 1u);
    EXPECT_STREQ(out.GetHead().ToString(true).GetString(), "192.0.2.1:5070");
    record.SetProxyServer("192.0.2.2");
    record.ResolveBySRV(out, true);
    EXPECT_STREQ(out.GetHead().ToString(true).GetString(), "192.0.2.2:5060");
}

TEST(SipProxyInfo, ContactAndLocalURL) {
    CDovProxyInfo record;
    record.SetUsername("alice");
    record.SetDisplayName("Alice");
    record.SetDomain("example.com");
    CKoIPAddress local;
    local.SetAddress(0xC0A80002, 5062);
    CKoIPAddress none;
    // The address of record: the domain, without the phone's port.
    CDovContact contact = record.BuildAccountContact(0, none, local);
    EXPECT_STREQ(contact.ToString().GetString(), "Alice <sip:alice@example.com>");
    // Without a domain (direct dial) the phone's own address and port stand for it.
    CDovProxyInfo direct;
    direct.SetUsername("alice");
    direct.SetDisplayName("Alice");
    direct.SetDirectDialIP(true);
    EXPECT_STREQ(direct.BuildAccountContact(0, none, local).ToString().GetString(),
                 "Alice <sip:alice@192.168.0.2:5062>");
    CKoIPAddress server;
    server.SetAddress(0xC0A80001, 5060); // a private server: the local address is sent
    CDovSIPURL url = record.BuildLocalURL(0, none, none, local, true, server, 0);
    EXPECT_STREQ(url.ToString().GetString(), "sip:alice@192.168.0.2:5062;rport");
}

class SipProxyInfoLoad : public SettingsFixture {
protected:
    void Load(const char* text) { SettingsFixture::Load(text, true); }
};

TEST_F(SipProxyInfoLoad, AccountKeysCarryTheirNumber) {
    Load("[general]\nUsername=zero\nDisplayName=Zero\nDomain=zero.example.com\n"
         "Username3=three\nDisplayName3=Three\nDomain3=three.example.com\nProxyServer3=p3.example."
         "com:5070\n"
         "DialPrefixes3=#3\n");
    DovSetPasswordSetting(CKoString("general:Password3"), CKoString("secret"), false);
    CDovProxyInfo record;
    bool changed = false;
    ASSERT_TRUE(DovLoadProxyInfo(3, record, false, &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(record.IsChanged());
    EXPECT_STREQ(record.GetUsername().GetString(), "three");
    EXPECT_STREQ(record.GetProxyServer().GetString(), "p3.example.com:5070");
    EXPECT_STREQ(record.GetPassword().GetString(), "secret");
    EXPECT_STREQ(record.GetDialPrefixesText().GetString(), "#3,,");
    ASSERT_TRUE(DovLoadProxyInfo(3, record, false, &changed));
    EXPECT_FALSE(changed);
    ASSERT_TRUE(DovLoadProxyInfo(0, record, false, &changed));
    EXPECT_STREQ(record.GetUsername().GetString(), "zero");
}

TEST_F(SipProxyInfoLoad, StrictLoadRefusesBadValues) {
    Load("[general]\nUsername=a/b\nDisplayName=X\nDomain=example.com\n");
    CDovProxyInfo record;
    bool changed = false;
    EXPECT_FALSE(DovLoadProxyInfo(0, record, false, &changed));
    EXPECT_TRUE(record.GetDomain().IsEmpty());
    EXPECT_TRUE(DovLoadProxyInfo(0, record, true, &changed)); // lenient keeps what it can
    EXPECT_STREQ(record.GetDomain().GetString(), "example.com");
    Load("[general]\nUsername=alice\nDomain=example.com\n"); // no display name: not valid
    EXPECT_FALSE(DovLoadProxyInfo(0, record, false, &changed));
}

} // namespace
