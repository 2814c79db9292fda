// CKoDns host resolution: host texts to lists, refreshing an address, the choice of this
// machine's address and the system's DNS servers.
#include "KoDns.h"
#include "PlatformResolver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Names the tests resolve, so that no query leaves the machine.
bool FakeLookup(const char* host, std::vector<uint32_t>* out) {
    // The copy into a std::string makes the comparisons below compare text, not pointers.
    const std::string h = host;
    if (h == "multi") {
        // Addresses are in network order, so the last octet sits in the top byte: for last = 2 the
        // value is 0x0200000A, stored as 0A 00 00 02 on a little-endian machine.
        for (uint32_t last = 1; last <= 4; ++last)
            out->push_back(0x0000000A | (last << 24)); // 10.0.0.n
        return true;
    }
    if (h == "sipproxy") {
        out->push_back(0x0900000A); // 10.0.0.9
        return true;
    }
    return false;
}

class KoDnsResolve : public ::testing::Test {
protected:
    // The lookup hook and the resolver path are process-wide, so TearDown clears both. That also
    // covers a test that stops early at a fatal assertion.
    void SetUp() override { platform::SetHostLookup(FakeLookup); }
    void TearDown() override {
        platform::SetHostLookup(nullptr);
        platform::SetResolverConfigPath(nullptr);
    }
};

std::vector<std::string> Texts(const CKoList<CKoIPAddress>& list) {
    std::vector<std::string> out;
    for (const CKoIPAddress& a : list)
        out.push_back(std::string(a.ToString(true).GetString()) + "/" +
                      a.GetHostName().GetString());
    return out;
}

CKoList<CKoIPAddress> List(const std::vector<const char*>& dotted) {
    CKoList<CKoIPAddress> list(10);
    for (const char* d : dotted) {
        CKoList<CKoIPAddress> one(10);
        CKoDns::Resolve(d, &one, 0, false);
        EXPECT_EQ(one.GetCount(), 1u) << d;
        list.AddTail(one.GetHead());
    }
    return list;
}

} // namespace

TEST_F(KoDnsResolve, HostTextsToLists) {
    struct Row {
        const char* text;
        uint16_t defaultPort;
        std::vector<std::string> expected;
    };
    // A number after the colon beats the default port. An empty or non-numeric port falls back to
    // the default, and a default of 0 leaves the address without a port. The host name keeps the
    // text before the colon, and a name with several addresses gives one entry per address in
    // lookup order.
    const Row rows[] = {
        {"10.0.0.5:5070", 5060, {"10.0.0.5:5070/10.0.0.5"}},
        {"10.0.0.5:x", 5060, {"10.0.0.5:5060/10.0.0.5"}},
        {"10.0.0.5", 0, {"10.0.0.5/10.0.0.5"}},
        {"10.0.0.5:", 5060, {"10.0.0.5:5060/10.0.0.5"}},
        {"sipproxy:5080", 5060, {"10.0.0.9:5080/sipproxy"}},
        {"multi",
         5060,
         {"10.0.0.1:5060/multi", "10.0.0.2:5060/multi", "10.0.0.3:5060/multi",
          "10.0.0.4:5060/multi"}},
        {"nosuchhost", 5060, {}},
        {"255.255.255.255", 5060, {}}, // not taken as a literal, and no such name
    };
    for (const Row& r : rows) {
        CKoList<CKoIPAddress> out(10);
        out.AddTail(CKoIPAddress(1, 1)); // emptied first
        CKoDns::Resolve(r.text, &out, r.defaultPort, false);
        EXPECT_EQ(Texts(out), r.expected) << r.text;
    }
}

TEST_F(KoDnsResolve, ShuffleKeepsTheSetAndMixesTheOrder) {
    bool sawOtherOrder = false;
    for (int run = 0; run < 64; ++run) {
        CKoList<CKoIPAddress> out(10);
        CKoDns::Resolve("multi", &out, 0, true);
        std::vector<std::string> t = Texts(out);
        // Fatal on a wrong size, because t[0] is read below.
        ASSERT_EQ(t.size(), 4u);
        std::vector<std::string> sorted = t;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, (std::vector<std::string>{"10.0.0.1/multi", "10.0.0.2/multi",
                                                    "10.0.0.3/multi", "10.0.0.4/multi"}));
        sawOtherOrder = sawOtherOrder || t[0] != "10.0.0.1/multi";
    }
    EXPECT_TRUE(sawOtherOrder);
}

TEST_F(KoDnsResolve, EmptyTextListsThisMachine) {
    CKoList<CKoIPAddress> out(10);
    // The host part before the colon is empty, which asks for this machine's own addresses. The
    // port comes from the text although the default is 0, and the entries carry no host name.
    CKoDns::Resolve(":5060", &out, 0, false);
    bool loopback = false;
    for (const CKoIPAddress& a : out) {
        loopback = loopback || a.IsLoopback();
        EXPECT_EQ(a.GetPort(), 5060);
        EXPECT_TRUE(a.GetHostName().IsEmpty());
    }
    EXPECT_TRUE(loopback);
}

TEST_F(KoDnsResolve, ResolveAddressRefreshesFromTheHostText) {
    CKoIPAddress a(0x01020304, 5070);
    a.SetHostNameText("sipproxy");
    // Port 0 keeps the port the address already has, here 5070; a nonzero argument such as 5090
    // below replaces it.
    EXPECT_TRUE(CKoDns::ResolveAddress(&a, 0));
    EXPECT_EQ(std::string(a.ToString(true).GetString()), "10.0.0.9:5070");
    EXPECT_TRUE(CKoDns::ResolveAddress(&a, 5090));
    EXPECT_EQ(a.GetPort(), 5090);
    CKoIPAddress b(0x01020304, 5070);
    b.SetHostNameText("nosuchhost");
    EXPECT_FALSE(CKoDns::ResolveAddress(&b, 0));
    EXPECT_EQ(b.GetAddress(), 0x01020304u); // left as it was
    CKoIPAddress c(0x01020304, 0);
    EXPECT_TRUE(CKoDns::ResolveAddress(&c, 0)); // the dotted quad resolves to itself
    EXPECT_EQ(c.GetHostName(), "1.2.3.4");
}

TEST_F(KoDnsResolve, LocalAddressChoice) {
    struct Row {
        std::vector<const char*> machine;
        bool wantPublic;
        const char* chosen;
        bool result;
        bool second;
    };
    const Row rows[] = {
        {{"127.0.0.1", "169.254.3.4", "192.168.1.10", "62.1.2.3"}, true, "62.1.2.3", true, false},
        {{"127.0.0.1", "169.254.3.4", "192.168.1.10", "62.1.2.3"},
         false,
         "192.168.1.10",
         true,
         false},
        {{"127.0.0.1"}, false, "127.0.0.1", true, false},
        {{"127.0.0.1"}, true, "0.0.0.0", false, false},
        {{"10.0.0.1", "192.168.0.7"}, false, "10.0.0.1", true, true},
        {{"0.0.0.0", "62.1.2.3", "80.1.1.1"}, true, "62.1.2.3", true, true},
        {{"127.0.0.1", "127.0.0.2", "90.0.1.1"}, false, "90.0.1.1", true, false},
        {{"127.0.0.2", "127.0.0.1"}, false, "127.0.0.2", true, false},
        {{}, false, "0.0.0.0", false, false},
    };
    for (const Row& r : rows) {
        CKoList<CKoIPAddress> machine = List(r.machine);
        CKoIPAddress out(1, 1);
        bool second = !r.second;
        EXPECT_EQ(CKoDns::ChooseLocalAddress(machine, &out, r.wantPublic, &second), r.result);
        EXPECT_EQ(std::string(out.ToString(false).GetString()), r.chosen);
        EXPECT_EQ(second, r.second);
        // The flag pointer is optional, and leaving it out must not change the result.
        EXPECT_TRUE(CKoDns::ChooseLocalAddress(machine, &out, r.wantPublic, nullptr) == r.result);
    }
}

TEST_F(KoDnsResolve, LocalAddressOfThisMachine) {
    CKoIPAddress out;
    bool second = true;
    EXPECT_TRUE(CKoDns::GetLocalPrivateAddress(&out, 5060, &second)); // at least loopback
    EXPECT_EQ(out.GetPort(), 5060);
    CKoIPAddress pub;
    // A machine need not have a public address, so a false result is accepted here; if one is
    // found it must not be loopback.
    if (CKoDns::GetLocalPublicAddress(&pub, 5060, nullptr)) {
        EXPECT_FALSE(pub.IsLoopback());
    }
}

TEST_F(KoDnsResolve, SystemDnsServersAreAppendedOnce) {
    const std::string path = ::testing::TempDir() + "konet_resolv.conf";
    {
        // The enclosing block closes the stream, so the text is flushed to the file before
        // GetDNSServers reads it.
        std::ofstream f(path);
        f << "nameserver 192.0.2.1\nnameserver 198.51.100.7\nnameserver 192.0.2.1\nnameserver "
             "::1\n";
    }
    platform::SetResolverConfigPath(path.c_str());
    CKoList<CKoIPAddress> servers(10);
    CKoList<CKoIPAddress> configured(10);
    CKoDns::Resolve("203.0.113.5", &configured, 53, false);
    servers.AddTail(configured.GetHead());
    EXPECT_TRUE(CKoDns::GetDNSServers(&servers));
    EXPECT_EQ(Texts(servers),
              (std::vector<std::string>{"203.0.113.5:53/203.0.113.5", "192.0.2.1:53/192.0.2.1",
                                        "198.51.100.7:53/198.51.100.7"}));
    // The result tells whether something was added, not whether the list holds servers: it is
    // false here with three entries present.
    EXPECT_FALSE(CKoDns::GetDNSServers(&servers)); // nothing new
    EXPECT_EQ(servers.GetCount(), 3u);

    platform::SetResolverConfigPath((path + ".missing").c_str());
    CKoList<CKoIPAddress> none(10);
    // A configuration file that does not exist counts as no servers: the result is false and the
    // list stays empty.
    EXPECT_FALSE(CKoDns::GetDNSServers(&none));
    EXPECT_EQ(none.GetCount(), 0u);
    std::remove(path.c_str());
}
