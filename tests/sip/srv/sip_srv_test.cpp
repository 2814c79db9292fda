// Where SIP requests go, through a DNS server on 127.0.0.1: SRV records of an account's
// domain and of URIs without a port, direct lookups of named ports, and the fall-back to the
// name's own address when a domain publishes no SRV records (RFC 3263 section 4.2).
#include "../../KoNet/KoNetTestDns.h"
#include "../../KoNet/srv/KoNetTestDnsServer.h"
#include "DovProxyInfo.h"
#include "DovSIPDestinations.h"
#include "DovSIPURL.h"
#include "KoDns.h"
#include "PlatformResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace {

using konet_test::A;
using konet_test::DnsQuery;
using konet_test::DnsReply;
using konet_test::Response;
using konet_test::Srv;

// Names the fake system resolver knows: every other name does not resolve.
bool FakeLookup(const char* host, std::vector<uint32_t>* out) {
    std::string name = host;
    if (name == "example.com") out->push_back(0x0900007F);       // 127.0.0.9
    if (name == "nosrv.example.com") out->push_back(0x0800007F); // 127.0.0.8
    return !out->empty();
}

class SipSrv : public ::testing::Test {
protected:
    void SetUp() override {
        platform::SetHostLookup(FakeLookup);
        server = std::make_unique<konet_test::TestDnsServer>(&sequence);
        server->SetResponder([](const DnsQuery& q) {
            Response r;
            r.id = q.id;
            r.qname = q.name;
            if (q.name == "_sip._udp.example.com") {
                r.answers = {Srv{q.name, 300, 10, 0, 5080, "sip1.example.com"},
                             Srv{q.name, 300, 20, 0, 5082, "sip2.example.com"}};
                r.additional = {A{"sip1.example.com", 300, 0x7F000005},
                                A{"sip2.example.com", 300, 0x7F000006}};
            } else if (q.name == "_outboundsip._udp.example.com") {
                r.answers = {Srv{q.name, 300, 10, 0, 5090, "out.example.com"}};
                r.additional = {A{"out.example.com", 300, 0x7F000007}};
            } else {
                r.flags = 0x8183; // no such name
            }
            return std::vector<DnsReply>{DnsReply{r.Build(), false}};
        });
        CKoList<CKoIPAddress> servers(10);
        servers.AddTail(server->Address());
        DovSetSIPDNSServers(&servers);
    }
    void TearDown() override {
        DovSetSIPDNSServers(nullptr);
        server.reset();
        for (const char* name :
             {"_sip._udp.example.com", "_outboundsip._udp.example.com",
              "_sip._udp.nosrv.example.com", "_outboundsip._udp.nosrv.example.com",
              "_sip._udp.unknown.example.com"})
            KoNetGetDNSSRVCache()->Insert(CKoString(name), 0, CKoList<CKoIPAddress>(10));
        platform::SetHostLookup(nullptr);
    }
    static std::vector<std::string> Texts(const CKoList<CKoIPAddress>& list) {
        std::vector<std::string> out;
        for (const CKoIPAddress& address : list)
            out.push_back(address.ToString(true).GetString());
        return out;
    }
    size_t SrvQueries() { return server->Queries().size(); }

    std::atomic<int> sequence{0};
    std::unique_ptr<konet_test::TestDnsServer> server;
};

TEST_F(SipSrv, AccountDomainBySRVKeepsTheRecordsPorts) {
    CDovProxyInfo record;
    record.SetDomain("example.com");
    CKoList<CKoIPAddress> out(10);
    record.ResolveBySRV(out, true);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"127.0.0.5:5080", "127.0.0.6:5082"}));
    record.ResolveOutboundBySRV(out, true);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"127.0.0.7:5090"}));
    EXPECT_TRUE(record.ShouldUseOutboundProxy(2));
    EXPECT_FALSE(record.ShouldUseOutboundProxy(0));
    size_t queries = SrvQueries();
    record.ResolveBySRV(out, true); // the cache answers
    EXPECT_EQ(SrvQueries(), queries);
}

TEST_F(SipSrv, DomainWithoutSRVStillResolves) {
    CDovProxyInfo record;
    record.SetDomain("nosrv.example.com");
    CKoList<CKoIPAddress> out(10);
    record.ResolveBySRV(out, false);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"127.0.0.8:5060"}));
    // No outbound service published: the domain's own address is no outbound proxy.
    record.ResolveOutboundBySRV(out, false);
    EXPECT_TRUE(out.IsEmpty());
}

struct TURICase {
    const char* uri;
    const char* address;
    bool srv; // an SRV query was made
};

TEST_F(SipSrv, URIResolution) {
    const TURICase cases[] = {
        {"sip:bob@example.com", "127.0.0.5:5080", true},
        {"sip:bob@example.com:5070", "127.0.0.9:5070", false},
        {"sip:bob@example.com:5060", "127.0.0.9:5060", false}, // a named port, even 5060
        {"sip:bob@nosrv.example.com", "127.0.0.8:5060", true},
        {"sip:bob@127.0.0.3", "127.0.0.3:5060", false},
        {"sip:bob@unknown.example.com", "0.0.0.0", true},
    };
    CKoList<CKoIPAddress> servers = DovGetSIPDNSServers();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uri);
        TearDown();
        SetUp();
        servers = DovGetSIPDNSServers();
        CDovSIPURL url(c.uri);
        EXPECT_STREQ(url.Resolve(servers).ToString(true).GetString(), c.address);
        EXPECT_EQ(SrvQueries() > 0, c.srv);
    }
}

TEST_F(SipSrv, ServerTextWithAndWithoutPort) {
    CKoList<CKoIPAddress> servers = DovGetSIPDNSServers();
    CKoList<CKoIPAddress> out(10);
    DovResolveSIPServerText(CKoString("example.com"), "_sip._udp.", servers, out);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"127.0.0.5:5080", "127.0.0.6:5082"}));
    out.RemoveAll();
    DovResolveSIPServerText(CKoString("example.com:5072"), "_sip._udp.", servers, out);
    EXPECT_EQ(Texts(out), (std::vector<std::string>{"127.0.0.9:5072"}));
}

} // namespace
