// ConfigureNetwork over fixture settings, a fixture resolver configuration and an injected
// interface list; the address probe against TCP listeners on 127.0.0.1.
#include "DovNetworkConfig.h"
#include "KoDns.h"
#include "PlatformResolver.h"
#include "PlatformSocket.h"
#include "ResourceTable.h"
#include "ServicesFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using services_test::Hosts;
using services_test::ServicesFixture;

std::vector<std::string>& Interfaces() {
    static std::vector<std::string> list;
    return list;
}

void InjectedInterfaces(CKoList<CKoIPAddress>* out) {
    out->RemoveAll();
    for (const std::string& text : Interfaces()) {
        CKoIPAddress a;
        uint32_t netOrder = 0;
        if (platform::ParseIPv4Literal(text.c_str(), &netOrder))
            a.GetSockAddr()->address = netOrder;
        out->AddTail(a);
    }
}

std::string Text(const CKoIPAddress& a) {
    return std::string(a.ToString(false).GetString()) + ":" + std::to_string(a.GetPort());
}

std::vector<std::string> Texts(const CKoList<CKoIPAddress>& list) {
    std::vector<std::string> out;
    for (const CKoIPAddress& a : list)
        out.push_back(Text(a));
    return out;
}

// A TCP listener on 127.0.0.1 that counts the connections made to it.
class Listener {
public:
    Listener() {
        m_socket = platform::SocketCreate(false);
        platform::SockAddrIn local;
        local.address = 0x0100007F;
        platform::SocketBind(m_socket, &local);
        platform::SocketListen(m_socket, 8);
        platform::SocketGetName(m_socket, &m_address);
    }
    ~Listener() { platform::SocketClose(m_socket); }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    std::string HostPort() const {
        return "127.0.0.1:" + std::to_string((m_address.port >> 8 | m_address.port << 8) & 0xFFFF);
    }
    // Connections waiting to be accepted (each accepted and closed on the way).
    int Accepted() {
        int n = 0;
        while (platform::SocketWaitRead(m_socket, 0) == 1) {
            platform::SocketHandle s = platform::SocketAccept(m_socket, nullptr);
            if (s == platform::kInvalidSocket) break;
            platform::SocketClose(s);
            ++n;
        }
        return n;
    }

private:
    platform::SocketHandle m_socket = platform::kInvalidSocket;
    platform::SockAddrIn m_address;
};

// A loopback port on which nothing listens.
std::string ClosedPort() {
    Listener gone;
    return gone.HostPort();
}

class NetworkConfig : public ServicesFixture {
protected:
    void SetUp() override {
        ServicesFixture::SetUp();
        Interfaces() = {"127.0.0.1"};
        m_config.SetLocalAddressSource(InjectedInterfaces);
    }
    void Configure() { ASSERT_TRUE(m_config.ConfigureNetwork()); }
    std::string Sip() { return Text(m_config.GetListenSIPAddress()); }
    std::string Rtp() { return Text(m_config.GetListenRTPAddress()); }
    std::string Nat() { return Text(m_config.GetNATFirewallAddress()); }

    CDovNetworkConfiguration m_config;
};

TEST_F(NetworkConfig, EmptyUntilConfigured) {
    EXPECT_EQ(Sip(), "0.0.0.0:0");
    EXPECT_EQ(Rtp(), "0.0.0.0:0");
    EXPECT_EQ(Nat(), "0.0.0.0:0");
    EXPECT_EQ(m_config.GetDNSServers().GetCount(), 0u);
}

TEST_F(NetworkConfig, OnePublicAddressIsTakenWithoutAProbe) {
    Listener probe;
    Load(("[STUN]\nDiscoverLocalIPServer=" + probe.HostPort() + "\n").c_str());
    Interfaces() = {"127.0.0.1", "169.254.3.3", "10.1.2.3", "203.0.113.7"};
    Configure();
    EXPECT_EQ(Sip(), "203.0.113.7:5060");
    EXPECT_EQ(Rtp(), "203.0.113.7:6000");
    EXPECT_EQ(Nat(), "203.0.113.7:5060");
    EXPECT_EQ(probe.Accepted(), 0);
}

TEST_F(NetworkConfig, OnePrivateAddressIsTakenWithoutAProbe) {
    Listener probe;
    Load(("[STUN]\nDiscoverLocalIPServer=" + probe.HostPort() +
          "\n"
          "[hosts]\nListenSIPPort=5070\nListenRTTPBasePort=7000\n")
             .c_str());
    Interfaces() = {"127.0.0.1", "192.168.7.20"};
    Configure();
    EXPECT_EQ(Sip(), "192.168.7.20:5070");
    EXPECT_EQ(Rtp(), "192.168.7.20:7000");
    EXPECT_EQ(Nat(), "192.168.7.20:5070");
    EXPECT_EQ(probe.Accepted(), 0);
}

TEST_F(NetworkConfig, OnlyLoopbackAndNoProbeServerLeavesTheAddressEmpty) {
    Configure();
    EXPECT_EQ(Sip(), "0.0.0.0:5060");
    EXPECT_EQ(Rtp(), "0.0.0.0:6000");
    EXPECT_EQ(Nat(), "0.0.0.0:5060");
}

TEST_F(NetworkConfig, OnlyLoopbackProbesTheServersInOrder) {
    Listener probe;
    std::string closed = ClosedPort();
    // The tunnel host is tried first (SRV is not asked for an address literal) and refuses.
    Load(("[burrow]\nBurrowHost=" + closed + "\n[STUN]\nDiscoverLocalIPServer=" + probe.HostPort() +
          "\n")
             .c_str());
    Configure();
    EXPECT_EQ(probe.Accepted(), 1);
    EXPECT_EQ(Sip(), "127.0.0.1:5060");
    EXPECT_EQ(Rtp(), "127.0.0.1:6000");
    EXPECT_EQ(Nat(), "127.0.0.1:5060");
}

TEST_F(NetworkConfig, TwoPrivateAddressesAskTheProbeWhichOneIsUsed) {
    Listener probe;
    Load(("[STUN]\nDiscoverLocalIPServer=" + probe.HostPort() + "\n").c_str());
    Interfaces() = {"10.0.0.1", "192.168.1.2"};
    Configure();
    EXPECT_EQ(probe.Accepted(), 1);
    EXPECT_EQ(Sip(), "127.0.0.1:5060"); // the address the probe's connection left from
}

struct ManualCase {
    const char* name;
    const char* settings;
    const char* sip;
    const char* rtp;
    const char* nat;
};

TEST_F(NetworkConfig, ManualAddressesAndPorts) {
    Hosts()["pbx.lan"] = {"10.9.9.9"};
    const ManualCase cases[] = {
        {"address with its port", "ListenSIPAddress=10.0.0.5:5070\n", "10.0.0.5:5070",
         "10.0.0.5:6000", "10.0.0.5:5070"},
        {"port setting 0", "ListenSIPAddress=10.0.0.5\nListenSIPPort=0\n", "10.0.0.5:5060",
         "10.0.0.5:6000", "10.0.0.5:5060"},
        {"port setting wins", "ListenSIPAddress=10.0.0.5:5070\nListenSIPPort=7000\n",
         "10.0.0.5:7000", "10.0.0.5:6000", "10.0.0.5:7000"},
        {"own RTP address and port",
         "ListenSIPAddress=10.0.0.5\nListenRTTPAddress=10.0.0.6:9000\nListenRTTPBasePort=8000\n",
         "10.0.0.5:5060", "10.0.0.6:8000", "10.0.0.5:5060"},
        {"RTP port from its address",
         "ListenSIPAddress=10.0.0.5\nListenRTTPAddress=10.0.0.6:9000\n", "10.0.0.5:5060",
         "10.0.0.6:9000", "10.0.0.5:5060"},
        {"NAT address given", "ListenSIPAddress=10.0.0.5\nNATFirewallAddress=198.51.100.9\n",
         "10.0.0.5:5060", "10.0.0.5:6000", "198.51.100.9:0"},
        {"host names resolve", "ListenSIPAddress=pbx.lan:5090\n", "10.9.9.9:5090", "10.9.9.9:6000",
         "10.9.9.9:5090"},
        {"unresolvable name detects", "ListenSIPAddress=nowhere.lan\n", "203.0.113.1:5060",
         "203.0.113.1:6000", "203.0.113.1:5060"},
    };
    Interfaces() = {"203.0.113.1"};
    for (const ManualCase& c : cases) {
        SCOPED_TRACE(c.name);
        CDovSettingsStore store;
        DovSetSettingsStore(&store);
        // On top of the built-in configuration, as the program loads them.
        const SoftdialResource* builtin = FindResource("INI", 130);
        ASSERT_NE(builtin, nullptr);
        store.LoadINIText(reinterpret_cast<const char*>(builtin->data), builtin->size, true, false);
        std::string text = std::string("[hosts]\nAutoDetectNetworkSettings=0\n") + c.settings;
        store.LoadINIText(text.c_str(), text.size(), false, false);
        CDovNetworkConfiguration config;
        config.SetLocalAddressSource(InjectedInterfaces);
        EXPECT_TRUE(config.ConfigureNetwork());
        EXPECT_EQ(Text(config.GetListenSIPAddress()), c.sip);
        EXPECT_EQ(Text(config.GetListenRTPAddress()), c.rtp);
        EXPECT_EQ(Text(config.GetNATFirewallAddress()), c.nat);
        DovSetSettingsStore(m_store.get());
    }
}

TEST_F(NetworkConfig, ThePublicAddressSetByTheTunnelSurvivesAReconfiguration) {
    Interfaces() = {"192.168.1.5"};
    Configure();
    EXPECT_EQ(Nat(), "192.168.1.5:5060");
    m_config.SetNATFirewallAddress(CKoIPAddress(0xC6336409, 0)); // 198.51.100.9
    Configure();
    EXPECT_EQ(Nat(), "198.51.100.9:0");

    // Manual mode with no public address configured keeps it too; one configured replaces it.
    Load("[hosts]\nAutoDetectNetworkSettings=0\nListenSIPAddress=10.0.0.5\n");
    Configure();
    EXPECT_EQ(Nat(), "198.51.100.9:0");
    Load("[hosts]\nNATFirewallAddress=203.0.113.50:5080\n");
    Configure();
    EXPECT_EQ(Nat(), "203.0.113.50:5080");
}

TEST_F(NetworkConfig, DnsServersInOrderEachOnceAndNoneNull) {
    WriteResolverConfig("# fixture\nnameserver 192.0.2.53\nnameserver 0.0.0.0\nnameserver ::1\n"
                        "nameserver 192.0.2.54\nnameserver 192.0.2.60\n");
    Hosts()["ns.example"] = {"192.0.2.60"};
    Load("[DNS]\nPrimaryDNSServer=192.0.2.53\nSecondaryDNSServer=ns.example\n"
         "ProviderDNSServer=192.0.2.54:5353\n");
    Interfaces() = {"203.0.113.1"};
    Configure();
    EXPECT_EQ(Texts(m_config.GetDNSServers()),
              (std::vector<std::string>{"192.0.2.53:53", "192.0.2.60:53", "192.0.2.54:53",
                                        "192.0.2.54:5353"}));
}

TEST_F(NetworkConfig, DnsServersFromTheSystemAloneAndReplacedOnEachRun) {
    WriteResolverConfig("nameserver 192.0.2.1\nnameserver 192.0.2.1\n");
    Interfaces() = {"203.0.113.1"};
    Configure();
    EXPECT_EQ(Texts(m_config.GetDNSServers()), (std::vector<std::string>{"192.0.2.1:53"}));
    WriteResolverConfig("nameserver 192.0.2.2\n");
    Configure();
    EXPECT_EQ(Texts(m_config.GetDNSServers()), (std::vector<std::string>{"192.0.2.2:53"}));
}

TEST_F(NetworkConfig, WithoutASettingsStoreTheDefaultsApply) {
    DovSetSettingsStore(nullptr);
    Interfaces() = {"203.0.113.1"};
    Configure();
    EXPECT_EQ(Sip(), "203.0.113.1:5060");
    EXPECT_EQ(Rtp(), "203.0.113.1:6000");
    DovSetSettingsStore(m_store.get());
}

} // namespace
