// CKoIPAddress: storage, equality, address classes, text forms and host:port parsing.
#include "KoIpAddress.h"
#include "PlatformResolver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The port goes through the constructor, which takes host order, but the address is written
// straight into the socket address because ParseIPv4Literal already delivers network order.
// Passing net to the constructor instead would reverse the bytes on a little-endian machine.
CKoIPAddress Parse(const char* dotted, uint16_t port = 0) {
    uint32_t net = 0;
    EXPECT_TRUE(platform::ParseIPv4Literal(dotted, &net)) << dotted;
    CKoIPAddress a(0, port);
    a.GetSockAddr()->address = net;
    return a;
}

} // namespace

// The constructor takes host order and GetAddress and GetPort return it, while the structure
// behind GetSockAddr holds network order. The test looks at raw bytes so that the result doesn't
// depend on the machine's byte order.
TEST(KoIPAddress, ConstructionStoresNetworkOrder) {
    CKoIPAddress a(0x01020304, 5060);
    EXPECT_EQ(a.GetAddress(), 0x01020304u);
    EXPECT_EQ(a.GetPort(), 5060);
    const auto* sa = a.GetSockAddr();
    // 2 is the value of AF_INET.
    EXPECT_EQ(sa->family, 2);
    const auto* bytes = reinterpret_cast<const uint8_t*>(sa);
    EXPECT_EQ(bytes[2], 0x13); // 5060 = 0x13C4, big-endian
    EXPECT_EQ(bytes[3], 0xC4);
    EXPECT_EQ(bytes[4], 1);
    EXPECT_EQ(bytes[7], 4);
    // Bytes 8 to 15 are the padding of the 16-byte IPv4 socket address and must be zero.
    for (int i = 8; i < 16; ++i)
        EXPECT_EQ(bytes[i], 0);
    EXPECT_TRUE(a.GetHostName().IsEmpty());
}

TEST(KoIPAddress, NullEmptyAndEquality) {
    CKoIPAddress any(0, 5060);
    EXPECT_TRUE(any.IsNull());
    EXPECT_FALSE(any.IsEmpty());
    EXPECT_TRUE(CKoIPAddress().IsEmpty());
    EXPECT_NE(CKoIPAddress(0x01020304, 0), CKoIPAddress(0x01020304, 5060));
    CKoIPAddress named(0x01020304, 5060);
    named.SetHostNameText("sipproxy");
    EXPECT_EQ(named, CKoIPAddress(0x01020304, 5060));
}

// In SetAddress a port of 0 means "keep the present one", so 5060 survives the first call and 5070
// replaces it in the second. SetPort has no such rule and stores 0. The host text stays through an
// address change and goes only with Clear.
TEST(KoIPAddress, SetAddressKeepsPortForZero) {
    CKoIPAddress a(0x01020304, 5060);
    a.SetHostNameText("host");
    a.SetAddress(0x05060708, 0);
    EXPECT_EQ(a.GetAddress(), 0x05060708u);
    EXPECT_EQ(a.GetPort(), 5060);
    EXPECT_EQ(a.GetHostName(), "host");
    a.SetAddress(0x05060708, 5070);
    EXPECT_EQ(a.GetPort(), 5070);
    a.SetPort(0);
    EXPECT_EQ(a.GetPort(), 0);
    a.Clear();
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_TRUE(a.GetHostName().IsEmpty());
}

TEST(KoIPAddress, Classes) {
    struct Row {
        const char* address;
        bool loopback, linkLocal, isPrivate;
    };
    const Row rows[] = {
        {"10.1.2.3", false, false, true},         {"172.16.0.1", false, false, true},
        {"172.31.255.255", false, false, true},   {"192.168.0.1", false, false, true},
        {"90.0.0.1", false, false, true},         {"90.0.255.255", false, false, true},
        {"172.32.0.1", false, false, false},      {"172.15.255.255", false, false, false},
        {"90.1.0.0", false, false, false},        {"192.169.0.1", false, false, false},
        {"127.0.0.1", true, false, false},        {"127.255.0.1", true, false, false},
        {"169.254.1.1", false, true, false},      {"169.254.0.0", false, true, false},
        {"169.255.0.0", false, false, false},     {"10.0.0.0", false, false, true},
        {"62.1.2.3", false, false, false},        {"0.0.0.0", false, false, false},
        {"255.255.255.254", false, false, false},
    };
    for (const Row& r : rows) {
        CKoIPAddress a = Parse(r.address);
        EXPECT_EQ(a.IsLoopback(), r.loopback) << r.address;
        EXPECT_EQ(a.IsLinkLocal(), r.linkLocal) << r.address;
        EXPECT_EQ(a.IsPrivate(), r.isPrivate) << r.address;
    }
    CKoIPAddress broadcast(0xFFFFFFFF, 0);
    EXPECT_FALSE(broadcast.IsLoopback());
    EXPECT_TRUE(CKoIPAddress().IsNull());
}

TEST(KoIPAddress, TextForms) {
    struct Row {
        uint32_t address;
        uint16_t port;
        const char* host;
        const char* plain;
        const char* withPort;
        const char* hostPlain;
        const char* hostWithPort;
    };
    const Row rows[] = {
        {0x01020304, 0, "", "1.2.3.4", "1.2.3.4", "1.2.3.4", "1.2.3.4"},
        {0x01020304, 5060, "", "1.2.3.4", "1.2.3.4:5060", "1.2.3.4", "1.2.3.4:5060"},
        {0x0A000009, 5070, "sipproxy", "10.0.0.9", "10.0.0.9:5070", "sipproxy", "sipproxy:5070"},
        {0, 0, "", "0.0.0.0", "0.0.0.0", "0.0.0.0", "0.0.0.0"},
        {0xFFFFFFFF, 65535, "", "255.255.255.255", "255.255.255.255:65535", "255.255.255.255",
         "255.255.255.255:65535"},
    };
    for (const Row& r : rows) {
        CKoIPAddress a(r.address, r.port);
        // An empty text counts as no host name, so the host forms fall back to the dotted address.
        a.SetHostNameText(r.host);
        EXPECT_EQ(a.ToString(false), r.plain);
        EXPECT_EQ(a.ToString(true), r.withPort);
        EXPECT_EQ(a.ToHostString(false), r.hostPlain);
        EXPECT_EQ(a.ToHostString(true), r.hostWithPort);
    }
}

// Three outcomes for the port: a valid number is stored, even 0; a missing number takes the
// default, unless that is 0, which keeps the old port; a number that doesn't parse or exceeds
// 65535 keeps the old port and ignores the default. The host part is stored in each case.
TEST(KoIPAddress, SetHostNameParsesHostAndPort) {
    struct Row {
        const char* text;
        uint16_t defaultPort;
        const char* host;
        uint16_t port; // the port before was 1000
    };
    const Row rows[] = {
        {"host:abc", 5060, "host", 1000}, // does not parse: unchanged, no default
        {"host:", 5060, "host", 5060},
        {"host", 5060, "host", 5060},
        {"host", 0, "host", 1000},
        {"host:5070", 5060, "host", 5070},
        {"host:65536", 5060, "host", 1000},
        {"host:0", 5060, "host", 0},
        {"1.2.3.4:5080", 0, "1.2.3.4", 5080},
        {"a:b:5090", 0, "a:b", 5090}, // no IPv6: split at the last colon
        {":5060", 0, "", 5060},
        {"host: 5070 ", 0, "host", 5070}, // blanks around the number
        {"host:0x13C4", 0, "host", 5060}, // hexadecimal
        {"host:-1", 5060, "host", 1000},  // no sign
        {"", 5060, "", 5060},
    };
    for (const Row& r : rows) {
        // The starting port 1000 differs from the defaults and from the ports in the texts, so a
        // kept port can be told from a default or a parsed one.
        CKoIPAddress a(0x01020304, 1000);
        a.SetHostName(r.text, r.defaultPort);
        EXPECT_EQ(a.GetHostName(), r.host) << r.text;
        EXPECT_EQ(a.GetPort(), r.port) << r.text;
        // SetHostName only stores text and port; it looks nothing up, so the address must stay.
        EXPECT_EQ(a.GetAddress(), 0x01020304u) << r.text;
    }
    CKoIPAddress n;
    // A null text is accepted and still applies the default port, like the empty text in the last
    // row.
    n.SetHostName(nullptr, 5060);
    EXPECT_EQ(n.GetPort(), 5060);
}

TEST(KoIPAddress, CopiesDoNotShareTheHostText) {
    CKoIPAddress a(0x01020304, 5060);
    a.SetHostNameText("sipproxy.example.com");
    CKoIPAddress b(a);
    CKoIPAddress c;
    c = a;
    EXPECT_EQ(b.GetHostName(), "sipproxy.example.com");
    EXPECT_EQ(c.GetHostName(), "sipproxy.example.com");
    // These compare the pointers, not the characters: each copy must own its buffer, or changing
    // or destroying one address could affect another.
    EXPECT_NE(b.GetHostName().GetString(), a.GetHostName().GetString());
    EXPECT_NE(c.GetHostName().GetString(), a.GetHostName().GetString());
    EXPECT_EQ(c, a);
    const CKoIPAddress& self = c;
    // The reference names c itself, so an assignment that released its text before copying would
    // lose the name.
    c = self; // self-assignment keeps everything
    EXPECT_EQ(c.GetHostName(), "sipproxy.example.com");
}

namespace {
// Knows one host and fails for the others, so a Resolve that succeeds for a different text can't
// have got its address from here.
bool FakeLookup(const char* host, std::vector<uint32_t>* out) {
    if (std::string(host) != "sipproxy") return false;
    out->push_back(0x0900000A); // 10.0.0.9, network order
    return true;
}
} // namespace

TEST(KoIPAddress, ResolveKeepsTheFirstResult) {
    platform::SetHostLookup(FakeLookup);
    CKoIPAddress a(0x01010101, 1);
    // The port in the text wins over the default, and the host text is stored without it.
    ASSERT_TRUE(a.Resolve("sipproxy:5070", 5060));
    EXPECT_EQ(a.ToString(true), "10.0.0.9:5070");
    EXPECT_EQ(a.ToHostString(true), "sipproxy:5070");
    // Without a port in the text the default applies, not the 5070 left by the call before.
    ASSERT_TRUE(a.Resolve("sipproxy", 5060));
    EXPECT_EQ(a.GetPort(), 5060);
    ASSERT_TRUE(a.Resolve("sipproxy:0", 0));
    EXPECT_EQ(a.GetPort(), 0);
    ASSERT_TRUE(a.Resolve("10.0.0.5:x", 5060));
    EXPECT_EQ(a.ToHostString(true), "10.0.0.5:5060");

    CKoIPAddress b(0x01010101, 1);
    EXPECT_FALSE(b.Resolve("nosuchhost:5060", 5060));
    // A failed lookup wipes the old address and port, so no stale target remains, but keeps the
    // host text without its port.
    EXPECT_EQ(b.GetAddress(), 0u);
    EXPECT_EQ(b.GetPort(), 0);
    EXPECT_EQ(b.GetHostName(), "nosuchhost");
    // The lookup is shared by the whole process; null takes the fake out again, so that tests run
    // later don't meet it.
    platform::SetHostLookup(nullptr);
}
