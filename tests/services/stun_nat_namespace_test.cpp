// The NAT discovery through real NATs: the test builds three network namespaces (client,
// router, server with two addresses; documentation ranges only), runs stund in the server's,
// gives the router nftables rules for each kind of NAT or firewall, and runs the engine over
// real sockets in the client's. The port-lifetime probe meets a conntrack timeout set in the
// router. Skipped, with a message, where namespaces, nft or stund are not available.
#include "../shell/services/ServicesFixture.h"
#include "../support/NatNamespaces.h"
#include "../support/StundPeer.h"
#include "DovDiscoverFirewallType.h"
#include "KoAlloc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using stun_test::CUdpSocket;
using stun_test::HostAddress;

using test_support::InNamespace;
const char* const kClientAddress = test_support::kNatClientAddress;

// The engine's owner in the client namespace: two real sockets and the real clock.
class CRealSink final : public IDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUNSink {
public:
    explicit CRealSink(uint16_t port)
        : sockets{CUdpSocket("0.0.0.0", port), CUdpSocket("0.0.0.0", uint16_t(port + 1))} {}
    void NotifyFirewallType(DWORD mode, const CKoIPAddress&) override { modes.push_back(mode); }
    void RequestTimer(DWORD periodMs) override {
        period = periodMs == 0 || periodMs > 5000 ? 5000 : periodMs;
    }
    void RequestSendTo(const CKoIPAddress& to, BYTE* buffer, DWORD length,
                       bool fromSecond) override {
        sockets[fromSecond ? 1 : 0].SendTo(to.GetAddress(), to.GetPort(), buffer, length);
        KoFree(&buffer);
    }
    void NotifyPortOpenDurationOkay(DWORD milliseconds) override {
        durations.push_back(milliseconds);
    }
    void NotifyExternalAddressChanged() override {}

    CUdpSocket sockets[2];
    DWORD period = 5000;
    std::vector<DWORD> modes;
    std::vector<DWORD> durations;
};

class CClientEngine final : public CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN {
public:
    using CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN::
        CDovDiscoverFirewallTypeAndPortOpenDurationUsingSTUN;

protected:
    CKoList<CKoIPAddress> GetDNSServers() override { return CKoList<CKoIPAddress>(10); }
    void GetLocalAddresses(CKoList<CKoIPAddress>* out) override {
        out->AddTail(CKoIPAddress(HostAddress(kClientAddress), 0));
    }
};

struct TOutcome {
    std::vector<DWORD> modes;
    std::vector<DWORD> durations;
    DWORD step = 99;
};

uint64_t NowMs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// One discovery from the client's ports port and port + 1, until done says so or limitMs.
TOutcome Discover(const test_support::CNatTopology& net, uint16_t port, uint64_t limitMs,
                  const std::function<bool(const CRealSink&, const CClientEngine&)>& done) {
    TOutcome outcome;
    InNamespace(net.client, [&] {
        CRealSink sink(port);
        CClientEngine engine(&sink);
        engine.ReadSettings();
        engine.Start();
        const uint64_t end = NowMs() + limitMs;
        uint64_t nextTick = 0;
        while (NowMs() < end && !done(sink, engine)) {
            uint64_t now = NowMs();
            if (now >= nextTick) {
                engine.OnTimer(now);
                nextTick = now + sink.period;
            }
            for (int i = 0; i < 2; ++i) {
                std::vector<uint8_t> data;
                uint32_t address = 0;
                uint16_t from = 0;
                while (sink.sockets[i].Receive(&data, &address, &from, i == 0 ? 5 : 0)) {
                    const CKoIPAddress source(address, from);
                    if (engine.IsServerAddress(source))
                        engine.OnResponse(
                            CKoIPAddress(HostAddress(kClientAddress), uint16_t(port + i)),
                            data.data(), DWORD(data.size()), NowMs());
                }
            }
        }
        outcome.modes = sink.modes;
        outcome.durations = sink.durations;
        outcome.step = engine.GetStep();
    });
    return outcome;
}

class STUNNatNamespaces : public services_test::ServicesFixture {
protected:
    static void SetUpTestSuite() { s_net = test_support::BuildSuiteNat(true, &s_why); }
    static void TearDownTestSuite() { s_net.reset(); }
    void SetUp() override {
        services_test::ServicesFixture::SetUp();
        if (s_net == nullptr) GTEST_SKIP() << "NAT namespaces not available: " << s_why;
        // Short steps: a request every 50 ms, four per step.
        Load("[STUN]\nPrimarySTUNServer=198.51.100.10:3478\n"
             "ResendSTUNMessagesFrequencyInMilliseconds=50\nMaxSTUNMessageRetries=4\n");
    }

    static inline std::unique_ptr<test_support::CNatTopology> s_net;
    static inline std::string s_why;
};

struct TKind {
    const char* name;
    const char* pre;
    const char* post;
    const char* forward;
    DWORD mode;
};

TEST_F(STUNNatNamespaces, EachKindOfNATGivesItsMode) {
    const TKind kinds[] = {
        {"no NAT, no filter", "", "", "", 0},
        {"full cone: every source reaches the mapping",
         R"(iif "r1" ip daddr 198.51.100.1 dnat to 192.0.2.2)", R"(oif "r1" snat to 198.51.100.1)",
         "", 1},
        {"restricted cone: sources from contacted addresses",
         R"(iif "r1" ip daddr 198.51.100.1 ip saddr @contacted dnat to 192.0.2.2)",
         R"(oif "r1" snat to 198.51.100.1)", R"(iif "r0" oif "r1" update @contacted { ip daddr })",
         2},
        {"port-restricted cone: conntrack only", "", R"(oif "r1" snat to 198.51.100.1)", "", 3},
        {"symmetric: a random port per destination", "",
         R"(oif "r1" meta l4proto udp snat to 198.51.100.1:20000-30000 fully-random)", "", 4},
        {"restricted firewall: answers only", "", "",
         R"(iif "r1" ct state established,related accept; iif "r1" drop)", 5},
        {"symmetric firewall: the address kept, a random port per destination", "",
         R"(oif "r1" meta l4proto udp snat to 192.0.2.2:20000-30000 fully-random)", "", 6},
        {"UDP blocked", "", "", R"(iif "r0" oif "r1" meta l4proto udp drop)", 7},
    };
    uint16_t port = 11000;
    for (const TKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        ASSERT_TRUE(s_net->Rules(kind.pre, kind.post, kind.forward));
        // Fresh ports for every kind: connections of the kind before stay in conntrack.
        port = uint16_t(port + 10);
        const TOutcome outcome = Discover(
            *s_net, port, 5000, [](const CRealSink& sink, auto&) { return !sink.modes.empty(); });
        EXPECT_EQ(outcome.modes, std::vector<DWORD>{kind.mode});
    }
}

// The router forgets an idle UDP mapping after 3 s: a 1 s interval is proven, a 5 s one is not
// and the cycle stops.
TEST_F(STUNNatNamespaces, PortLifetimeMeetsTheConntrackTimeout) {
    ASSERT_TRUE(s_net->Rules("", R"(oif "r1" snat to 198.51.100.1)", ""));
    ASSERT_TRUE(s_net->RouterSysctl("net.netfilter.nf_conntrack_udp_timeout=3"));
    ASSERT_TRUE(s_net->RouterSysctl("net.netfilter.nf_conntrack_udp_timeout_stream=3"));

    Load("[settings]\nFrequencySendUDPKeepAliveMessagesToProxy=1000\n");
    TOutcome proven = Discover(
        *s_net, 12000, 6000, [](const CRealSink& sink, auto&) { return !sink.durations.empty(); });
    EXPECT_EQ(proven.modes, std::vector<DWORD>{3});
    EXPECT_EQ(proven.durations, std::vector<DWORD>{1000});

    Load("[settings]\nFrequencySendUDPKeepAliveMessagesToProxy=5000\n");
    TOutcome lapsed = Discover(*s_net, 12010, 12000, [](const CRealSink& sink, auto& engine) {
        return !sink.modes.empty() && engine.GetStep() == 0;
    });
    EXPECT_EQ(lapsed.modes, std::vector<DWORD>{3});
    EXPECT_TRUE(lapsed.durations.empty());
    EXPECT_EQ(lapsed.step, 0u);
}

} // namespace
