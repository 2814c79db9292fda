// The probe servers of the local-address probe: tunnel SRV targets from a DNS server the test
// runs on 127.0.0.1, the fallback to the tunnel host itself, then the configured probe server.
#include "../../KoNet/KoNetTestDns.h"
#include "../../KoNet/srv/KoNetTestDnsServer.h"
#include "DovNetworkConfig.h"
#include "KoDns.h"
#include "ServicesFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

using konet_test::A;
using konet_test::DnsQuery;
using konet_test::DnsReply;
using konet_test::Response;
using konet_test::Srv;
using konet_test::TestDnsServer;
using services_test::Hosts;
using services_test::ServicesFixture;

std::vector<std::string> Texts(const CKoList<CKoIPAddress>& list) {
    std::vector<std::string> out;
    for (const CKoIPAddress& a : list)
        out.push_back(std::string(a.ToString(false).GetString()) + ":" +
                      std::to_string(a.GetPort()));
    return out;
}

class ProbeServers : public ServicesFixture {
protected:
    std::atomic<int> m_sequence{0};
};

TEST_F(ProbeServers, NothingConfiguredGivesNoServers) {
    CKoList<CKoIPAddress> dns(10);
    CKoList<CKoIPAddress> out(10);
    out.AddTail(CKoIPAddress(1, 1));
    DovCollectLocalIPProbeAddresses(dns, &out);
    EXPECT_EQ(out.GetCount(), 0u);
}

TEST_F(ProbeServers, TunnelSrvTargetsThenTheHostThenTheProbeServer) {
    TestDnsServer server(&m_sequence);
    server.SetResponder([](const DnsQuery& q) {
        Response r;
        r.id = q.id;
        r.qname = q.name;
        if (q.name == "_burrow._tcp.tunnel.example") {
            r.answers = {Srv{q.name, 300, 10, 0, 4000, "t1.tunnel.example"}};
            r.additional = {A{"t1.tunnel.example", 300, 0xC000020A}}; // 192.0.2.10
        } else {
            r.flags = 0x8183; // no such name
        }
        return std::vector<DnsReply>{DnsReply{r.Build(), false}};
    });
    Hosts()["tunnel.example"] = {"192.0.2.20"};
    Hosts()["probe.example"] = {"192.0.2.30"};
    Load("[burrow]\nBurrowHost=tunnel.example\n[STUN]\nDiscoverLocalIPServer=probe.example\n");

    CKoList<CKoIPAddress> dns(10);
    dns.AddTail(server.Address());
    CKoList<CKoIPAddress> out(10);
    DovCollectLocalIPProbeAddresses(dns, &out);
    EXPECT_EQ(Texts(out),
              (std::vector<std::string>{"192.0.2.10:4000", "192.0.2.20:13838", "192.0.2.30:80"}));

    std::vector<std::string> asked;
    for (const DnsQuery& q : server.Queries())
        asked.push_back(q.name);
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(asked.front(), "_burrow._tcp.tunnel.example");
    EXPECT_EQ(asked.back(), "_sealwire._tcp.tunnel.example");
    for (const DnsQuery& q : server.Queries())
        EXPECT_EQ(q.type, 33); // SRV only
}

TEST_F(ProbeServers, GivenPortsAreKept) {
    Hosts()["probe.example"] = {"192.0.2.30"};
    Load("[burrow]\nBurrowHost=192.0.2.40:443\n[STUN]\nDiscoverLocalIPServer=probe.example:8080\n");
    CKoList<CKoIPAddress> dns(10);
    CKoList<CKoIPAddress> out(10);
    DovCollectLocalIPProbeAddresses(dns, &out);
    EXPECT_EQ(Texts(out),
              (std::vector<std::string>{"192.0.2.40:443", "192.0.2.40:443", "192.0.2.30:8080"}));
}

} // namespace
